// What the tests, benchmarks and fuzzers of the machine share: a host clock
// that only moves when the emulator sleeps, the guest loader, and the Z80
// assembler (pasmo) with its symbol table. Nothing here uses GoogleTest, so
// benchmarks and fuzzers link it as the tests do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pelion_support {

using Bytes = std::vector<std::uint8_t>;

// --- The fake host clock ---------------------------------------------------------

// Host milliseconds that only move when the emulator "sleeps".
std::uint32_t fake_ticks();
void fake_delay(std::uint32_t ms);
// Sets the clock to ms.
void set_fake_ticks(std::uint32_t ms);
// Puts the fake clock in the host seams (trs_host_ticks, trs_host_delay).
void use_fake_clock();

// --- Guest programs ----------------------------------------------------------------

// Stores the bytes at address and on through the memory map, as the
// processor's writes would.
void load_guest(int address, const std::uint8_t* bytes, std::size_t n);
void load_guest(int address, const Bytes& bytes);

// n bytes that look random, the same for the same seed.
Bytes random_bytes(std::size_t n, unsigned seed);

// A whole file's bytes (empty when it cannot be read), and a file written
// anew with the bytes (false when it cannot be).
Bytes read_file(const std::string& path);
bool write_file(const std::string& path, const Bytes& bytes);

// --- Files ------------------------------------------------------------------------

// Bytes this process has read from files so far ("rchar" of /proc/self/io): a
// reader that runs on through a huge file shows here.
std::uint64_t bytes_read();

// One Intel hex record (":", count, address, type, data, checksum, newline).
std::string hex_record(int address, int type, const Bytes& data);

// A program file (load module) of one load record per 256 bytes of the code
// at `start`, then the transfer record to `entry`, written here without the
// emulator's or the build's code.
Bytes load_module(const Bytes& code, int start, int entry);

// --- The keyboard ----------------------------------------------------------------

// The keyboard as after power-on for the model: no key down, no forced
// shift, an empty key queue, the default stretch, and the stretch timer
// started at T-state 1000.
void reset_keyboard(int model);

// --- Processes --------------------------------------------------------------------

// For a child process that checks what an unprivileged user meets: when it
// runs as root, it becomes the user nobody. False when root cannot.
bool drop_root_to_nobody();

// --- The assembler ----------------------------------------------------------------

// A guest program kept as an .asm file beside what runs it is assembled at
// build time instead (CMake's pelion_guest_programs): "asm/NAME.h" holds
// guest_NAME::bytes and each label as guest_NAME::LABEL. What follows is for
// sources a test writes as it runs.

// True when the program is on the PATH.
bool have_program(const std::string& name);
// True when pasmo is on the PATH.
bool have_pasmo();

// Assembles the source with pasmo as dir/name.asm into dir/name.bin and
// returns its bytes. With symbols, the program's labels are added to it;
// pasmo's messages go to *log when log is given. A failure returns no
// bytes, with the reason in *log.
Bytes assemble(const std::string& dir, const std::string& name, const std::string& source,
               std::map<std::string, int>* symbols = nullptr, std::string* log = nullptr);
// The same for a source file that is already written; the output goes to
// dir/name.bin.
Bytes assemble_file(const std::string& source_path, const std::string& dir, const std::string& name,
                    std::map<std::string, int>* symbols = nullptr, std::string* log = nullptr);

}  // namespace pelion_support
