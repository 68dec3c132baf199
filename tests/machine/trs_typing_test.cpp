// Typing text into the keyboard matrix: a guest written here scans the
// matrix as a keyboard driver does (shift row first, then rows 0-6, a key
// counts when its bit goes from up to down) and decodes what it sees with
// its own key chart; the typed text must come out of it unchanged.
#include "machine/trs_typing.h"

#include <gtest/gtest.h>

#include <string>

#include "display/trs_screen.h"
#include "machine/trs_sdl_keyboard.h"
#include "support/support.h"
#include "trs.h"

namespace {

constexpr int TICK = 33000;  // T-states between two timer interrupts

class Typing : public ::testing::Test {
 protected:
  void SetUp() override {
    pelion_support::reset_keyboard(4);
    trs_charset = 8;
    trs_kb_bracket(0);
    trs_typing_clear();
    for (int& r : seen) r = 0;
  }
  void TearDown() override {
    trs_typing_clear();
    trs_model = 1;
    trs_charset = 3;
  }

  int seen[8] = {};
  std::string out;

  // One keyboard scan at the current T-state; every key that went down is
  // appended to `out` as the character (or {NAME}) it stands for.
  void scan() {
    static constexpr const char* row_keys[4] = {"@abcdefg", "hijklmno", "pqrstuvw", "xyz[\\]^_"};
    static constexpr const char* digits =
        "01234567"
        "89:;,-./";
    static constexpr const char* shifted_digits =
        "\0!\"#$%&'"
        "()*+<=>?";
    static constexpr const char* row6[8] = {"\n",     "{CLEAR}", "{BREAK}", "{UP}",
                                            "{DOWN}", "{LEFT}",  "{RIGHT}", " "};
    z80_state.t_count += 50;
    int row7 = trs_kb_mem_read(0x80);
    bool shift = (row7 & 3) != 0;
    for (int r = 0; r < 7; r++) {
      z80_state.t_count += 50;
      int v = trs_kb_mem_read(1 << r);
      int down = v & ~seen[r];
      seen[r] = v;
      for (int c = 0; c < 8; c++) {
        if (!(down & (1 << c))) continue;
        if (r < 4) {
          char ch = row_keys[r][c];
          if (shift) {
            ch = (r == 3 && c >= 3) ? "{|}~\x7f"[c - 3]
                 : ch == '@'        ? '`'
                                    : static_cast<char>(ch - 32);
          }
          out += ch;
        } else if (r < 6) {
          int i = (r - 4) * 8 + c;
          out += shift ? shifted_digits[i] : digits[i];
        } else {
          out += shift && c != 7 ? "{SHIFT+" + std::string(row6[c]).substr(1) : row6[c];
        }
      }
    }
    int fkeys = row7 & ~seen[7];
    seen[7] = row7;
    for (int c = 4; c < 7; c++) {
      if (fkeys & (1 << c)) out += "{F" + std::to_string(c - 3) + "}";
    }
  }

  // The guest scans once every `ticks` timer ticks for the given number of
  // ticks, the timer counting the keyboard's heartbeat.
  void run(int total_ticks, int ticks_per_scan = 1) {
    for (int t = 0; t < total_ticks; t++) {
      z80_state.t_count += TICK;
      trs_kb_heartbeat();
      if (t % ticks_per_scan == 0) scan();
    }
  }
};

TEST_F(Typing, TextComesOutOfTheGuestUnchangedIncludingRepeatedKeys) {
  ASSERT_EQ(trs_typing_queue("Hello, World!\\nDIR :1 (ALL)\\n"), 0);
  EXPECT_TRUE(trs_typing_busy());
  run(400);
  EXPECT_EQ(out, "Hello, World!\nDIR :1 (ALL)\n");
  EXPECT_FALSE(trs_typing_busy());
  EXPECT_EQ(force_shift, TK_NEUTRAL);
  for (int r = 0; r < 8; r++) EXPECT_EQ(keystate[r], 0) << "row " << r;
}

TEST_F(Typing, AGuestThatScansOnlyEveryThirdTickStillSeesEveryStroke) {
  // Between its scans the keyboard applies every pending change at once,
  // so a press and its release queued together would never be seen.
  ASSERT_EQ(trs_typing_queue("aab ABBA\\n"), 0);
  run(600, 3);
  EXPECT_EQ(out, "aab ABBA\n");
}

TEST_F(Typing, AKeyStaysDownUntilTheGuestReadsItsRow) {
  // For a while the guest only watches row 6 (BREAK and the arrows), as a
  // program busy with something else does; nothing typed may be lost.
  ASSERT_EQ(trs_typing_queue("go\\n"), 0);
  for (int t = 0; t < 50; t++) {
    z80_state.t_count += TICK;
    trs_kb_heartbeat();
    trs_kb_mem_read(0x40);
  }
  run(200);
  EXPECT_EQ(out, "go\n");
}

TEST_F(Typing, WaitsForRoomInsteadOfOverwritingPendingChanges) {
  // A full queue of host changes (shift overrides that change no key).
  for (int i = 0; i < KEY_QUEUE_SIZE; i++) trs_kb_queue_change(TK_NEUTRAL);
  std::uint64_t before = trs_kb_changes_applied;
  ASSERT_EQ(trs_typing_queue("xy"), 0);
  run(200);
  EXPECT_EQ(out, "xy");
  // All 32 host changes were applied, plus for x and y each the forced
  // no-shift, the press, the release and the end of the override.
  EXPECT_EQ(trs_kb_changes_applied - before, static_cast<std::uint64_t>(KEY_QUEUE_SIZE + 8));
}

TEST_F(Typing, EscapesAndNamedKeys) {
  struct Case {
    const char* text;
    const char* seen;
  };
  const Case cases[] = {
      {"a{ENTER}b\\n", "a\nb\n"},
      {"{BREAK}{CLEAR}", "{BREAK}{CLEAR}"},
      {"{UP}{DOWN}{LEFT}{RIGHT}", "{UP}{DOWN}{LEFT}{RIGHT}"},
      {"{f1}{F2}{F3}", "{F1}{F2}{F3}"},
      {"{SHIFT+UP}{SHIFT+a}{SHIFT+@}", "{SHIFT+UP}A`"},
      {"\\\\\\{}", "\\{}"},
      {"{SHIFT+}}", "}"},
  };
  for (const Case& c : cases) {
    SetUp();
    out.clear();
    ASSERT_EQ(trs_typing_queue(c.text), 0) << c.text;
    run(300);
    EXPECT_EQ(out, c.seen) << c.text;
  }
}

TEST_F(Typing, BadEscapesQueueNothingAndSayWhy) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"ab\\q", "unknown escape \\q"},
      {"{FOO}x", "unknown key {FOO}"},
      {"{SHIFT+NOPE}", "unknown key {SHIFT+NOPE}"},
      {"{x}", "unknown key {x}"},
      {"{ENTER", "no } after {"},
      {"abc\\", "a backslash ends the text"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(trs_typing_check(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(trs_typing_queue(c.text), -1) << c.text;
    EXPECT_EQ(trs_typing_error(), c.error) << c.text;
    EXPECT_FALSE(trs_typing_busy()) << c.text;
  }
}

TEST_F(Typing, CharactersWithoutAKeyAreSkippedAndCounted) {
  // The euro sign and a control character have no key; a malformed UTF-8
  // byte is one skipped character and does not swallow the next.
  EXPECT_EQ(trs_typing_queue("a\xE2\x82\xAC"
                             "b\x01"
                             "c\xFF"
                             "d"),
            3);
  EXPECT_EQ(trs_typing_skipped(), 3);
  // The umlauts are keys of the German clones only.
  EXPECT_EQ(trs_typing_queue("\xC3\xA4"), 1);
  EXPECT_EQ(trs_typing_skipped(), 4);
  run(300);
  EXPECT_EQ(out, "abcd");

  trs_typing_clear();
  EXPECT_EQ(trs_typing_skipped(), 0);
  trs_model = 1;
  trs_charset = 12;
  EXPECT_EQ(trs_typing_queue("\xC3\xA4"), 0);
  EXPECT_TRUE(trs_typing_busy());
}

TEST_F(Typing, PlainTextTypesBracesAndBackslashesAsThemselves) {
  ASSERT_EQ(trs_typing_queue("{ENTER}\\n\r\nx\ry", trs_typing_mode::plain), 0);
  run(400);
  EXPECT_EQ(out, "{ENTER}\\n\nx\ny");
}

TEST_F(Typing, ClearReleasesTheKeyBeingHeld) {
  ASSERT_EQ(trs_typing_queue("Q"), 0);
  for (int t = 0; t < 20 && out.empty(); t++) run(1);
  ASSERT_EQ(out, "Q");
  ASSERT_NE(keystate[2] & 0x02, 0);
  trs_typing_clear();
  run(10);
  EXPECT_EQ(keystate[2], 0);
  EXPECT_EQ(force_shift, TK_NEUTRAL);
  EXPECT_FALSE(trs_typing_busy());
}

}  // namespace
