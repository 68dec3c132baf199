// Text typed into the emulated keyboard.
//
// Each character becomes a key (and the shift it needs) of the keyboard
// matrix. A key is pressed, held until the guest has read its row with the
// key down, then released, and the next one is pressed only after the guest
// has read the row with the key up, so a program that polls slowly or
// debounces still sees every stroke. The changes go through the keyboard's
// own queue and its pacing; the typing waits while that queue has no room
// rather than overwrite what is pending. Script runs, paste and the program
// injector all type through here.
#pragma once

#include <string>
#include <string_view>

// How text is read. Plain text (paste): every character stands for itself,
// a line end (LF, CR or CR LF) is ENTER and a tab is the tab key. Escaped
// text (scripts, the command line): also "\n" and {ENTER}, {BREAK},
// {CLEAR}, {UP}, {DOWN}, {LEFT}, {RIGHT}, {F1}-{F3}, {SHIFT+x} (x one
// character or one of those names), and "\\", "\{" for the characters.
enum class trs_typing_mode { plain, escaped };

// Checks escaped text without typing it: true when it parses; otherwise
// false with the reason in *error.
bool trs_typing_check(std::string_view text, std::string* error);

// Queues UTF-8 text after what is still being typed. Characters the current
// model's keyboard has no key for are skipped. Returns the number skipped,
// or -1 (nothing queued, reason in trs_typing_error()) when escaped text
// does not parse.
int trs_typing_queue(std::string_view text, trs_typing_mode mode = trs_typing_mode::escaped);
const std::string& trs_typing_error();

// Strokes queued and not yet finished (the last key released and seen up).
bool trs_typing_busy();
int trs_typing_pending();
// Characters skipped since the program started or trs_typing_clear().
int trs_typing_skipped();
// Drops what is still to be typed; a key being held is released.
void trs_typing_clear();

// Called by the keyboard at every read of the matrix, before the read takes
// its queued change: feeds the next change when the guest has seen the last.
void trs_typing_pump();
// Set while there is anything to type, so the keyboard skips the call.
extern bool trs_typing_active;
