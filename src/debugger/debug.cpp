// The console debugger "yam". Commands are read from standard input one
// line at a time and matched by their first word; the arguments are parsed
// with a small scanf-like matcher so that the accepted forms are exactly the
// documented patterns (blanks match any run of white space, %x/%d skip
// leading white space) with no undefined behaviour on odd input.
//
// Traps are checked at instruction boundaries only. With no traps and no
// tracing, `cont` runs the processor in its continuous mode at full speed;
// otherwise it single-steps and looks at the trap map after each
// instruction.
#include "debugger/debug.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/main.h"
#include "core/trs_file.h"
#include "core/trs_interrupt.h"
#include "core/z80.h"
#include "debugger/dis.h"
#include "machine/trs_io.h"
#include "machine/trs_memory.h"
#include "storage/trs_disk.h"
#include "trs.h"

// Reads debugger commands, carries them out on the emulated machine and runs the processor under a
// set of traps. debug_shell_stream shows the instruction at PC, gets a line through read_line and
// hands it to debug_command, which looks up the first word and matches the rest with scan.
// Commands that run at length go through debug_run, while a plain step calls z80_run directly. Two
// views of the traps must agree: traps holds the flag bits for each address, for a quick test at
// PC, and trap_table holds the numbered entries. trs_debug asks a running debug_run to stop
// through stop_signaled.
std::uint8_t* traps = nullptr;
// A trap's number, as typed for delete, is its index here. Entries with valid at 0 are free slots,
// so the valid ones need not be contiguous and loops run over the whole table.
trap_entry trap_table[MAX_TRAPS];
// Must equal the number of valid entries in trap_table: set_trap relies on it to know that a free
// slot exists, and debug_run uses zero as leave for full speed.
std::int32_t num_traps = 0;
// The part of num_traps that is watchpoints. While it is zero, debug_run skips the table scan and
// the memory reads after each instruction.
std::uint32_t num_watchpoints = 0;
// Raised by trs_debug and polled by debug_run after each return from z80_run. It is cleared when a
// run begins and again when it ends, so one request stops one run.
volatile std::int32_t stop_signaled = 0;
// Nonzero makes debug_run list each instruction before executing it, which also rules out the
// continuous mode. It keeps its value from one run to the next, and debug_init leaves it alone.
std::int32_t print_instructions = 0;

namespace {

// Printed when no pattern of a command fits, and by the shell for a line that read_line marked
// bad.
constexpr const char* syntax_message = "Syntax error.  (Type \"h(elp)\" for commands.)\n";

// --- Argument matching ------------------------------------------------------

// One scanf-like conversion result.
struct scan_values {
  // A failed scan may leave values here from the conversions before the mismatch. Callers that try
  // several patterns on one object can do so because each scan fills hex from index 0 again.
  unsigned int hex[2] = {0, 0};
  int dec = 0;
  char word[MAXLINE] = {};
};

// The terminating zero is not a blank, which is what stops skip_blanks and scan_word at the end of
// the string.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

void skip_blanks(const char*& s) {
  while (is_blank(*s)) ++s;
}

// Gives -1 for any other character, the terminating zero included, so digit loops stop at the end
// of the line without a length check.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %x: optional sign, optional 0x, at least one hex digit; wraps at 32 bits.
bool scan_hex(const char*& s, unsigned int& out) {
  skip_blanks(s);
  // Parsing goes on in a copy, and s moves past the number only on success. After a failure s has
  // lost its leading blanks and nothing else, so a lone sign is not consumed.
  const char* p = s;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  // The prefix is skipped only when a digit follows it: \"0x1F\" reads as 1F, while \"0x\" alone
  // reads as 0 and leaves the x. The tests run left to right, so p[2] is looked at only when p[1]
  // is not the end of the string.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(p[2]) >= 0) p += 2;
  if (hex_digit(*p) < 0) return false;
  unsigned int value = 0;
  for (; hex_digit(*p) >= 0; ++p) value = value * 16u + static_cast<unsigned>(hex_digit(*p));
  // Unsigned negation wraps, so \"-1\" gives FFFFFFFF. Callers that want an address mask it to
  // FFFF.
  out = negative ? 0u - value : value;
  s = p;
  return true;
}

// %d: optional sign and decimal digits; saturates far outside any trap number.
bool scan_dec(const char*& s, int& out) {
  skip_blanks(s);
  const char* p = s;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  if (*p < '0' || *p > '9') return false;
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Once value has reached 1000000000, further digits are consumed but not added. The largest
    // possible result is 999999999 * 10 + 9, which fits a long long. \"12345678901\" stops growing
    // at 1234567890 and is then cut to 1000000000, which fits an int.
    if (value < 1000000000LL) value = value * 10 + (*p - '0');
  }
  if (value > 1000000000LL) value = 1000000000LL;
  out = static_cast<int>(negative ? -value : value);
  s = p;
  return true;
}

// %s / %*s: a run of non-blank characters.
bool scan_word(const char*& s, char* out, std::size_t size) {
  skip_blanks(s);
  const char* p = s;
  while (*p != '\0' && !is_blank(*p)) ++p;
  if (p == s) return false;
  // With a null out the word is only skipped, which is how %*s works. Otherwise a word that does
  // not fit is cut to size - 1 characters, though s still moves past all of it.
  if (out != nullptr && size > 0) {
    std::size_t n = static_cast<std::size_t>(p - s);
    if (n >= size) n = size - 1;
    std::memcpy(out, s, n);
    out[n] = '\0';
  }
  s = p;
  return true;
}

// Matches the whole pattern against the start of line; text after the
// pattern is ignored. Conversions: %x (up to two, into hex[]), %d, %s, %*s.
bool scan(const char* line, const char* pattern, scan_values& v) {
  const char* s = line;
  skip_blanks(s);
  int hex_index = 0;
  for (const char* p = pattern; *p != '\0'; ++p) {
    // A blank in the pattern also matches no blank at all, so \"%x , %x\" accepts \"5000,5010\" as
    // well as \"5000 , 5010\". Without a blank in the pattern, a literal must follow directly.
    if (*p == ' ') {
      skip_blanks(s);
    } else if (*p == '%') {
      ++p;
      if (*p == 'x') {
        // The index is tested before use, so a third %x in a pattern fails the match instead of
        // writing past hex[1].
        if (hex_index >= 2 || !scan_hex(s, v.hex[hex_index++])) return false;
      } else if (*p == 'd') {
        if (!scan_dec(s, v.dec)) return false;
      } else if (*p == 's') {
        if (!scan_word(s, v.word, sizeof v.word)) return false;
      } else if (p[0] == '*' && p[1] == 's') {
        ++p;
        if (!scan_word(s, nullptr, 0)) return false;
      } else {
        return false;
      }
    } else {
      // At the end of the line *s is zero and differs from every pattern character, so a line that
      // is too short fails here and s never runs past its end.
      if (*s != *p) return false;
      ++s;
    }
  }
  return true;
}

// --- Traps --------------------------------------------------------------------

const char* trap_name(int flag) {
  switch (flag) {
    case BREAKPOINT_FLAG: return "breakpoint";
    case TRACE_FLAG: return "trace";
    case TRACEON_FLAG: return "traceon";
    case TRACEOFF_FLAG: return "traceoff";
    case BREAK_ONCE_FLAG: return "temporary breakpoint";
    case WATCHPOINT_FLAG: return "watchpoint";
    default: return "unknown trap";
  }
}

// Zero while the map is not allocated, so debug_run works even if no trap was ever set.
std::uint8_t trap_bits(int address) {
  return traps ? traps[address & 0xFFFF] : 0;
}

void allocate_traps() {
  // Called from both debug_init and set_trap. The first call allocates and later ones return here,
  // so traps already set are kept.
  if (traps != nullptr) return;
  traps = static_cast<std::uint8_t*>(std::calloc(ADDRESS_SPACE, 1));
  if (traps == nullptr) fatal("debug_init: failed to allocate traps");
}

// Resets the map, the table and both counters together, since each is derived from the same set of
// traps. It prints nothing, unlike clear_trap.
void clear_all_traps() {
  if (traps) std::memset(traps, 0, ADDRESS_SPACE);
  for (trap_entry& t : trap_table) t = trap_entry{};
  num_traps = 0;
  num_watchpoints = 0;
}

// Deletes every trap at the address whose kind is in mask.
void clear_traps_at(int address, int mask) {
  // Several traps may sit at one address, so the scan goes on after a match. clear_trap leaves the
  // other entries at their index, which makes clearing inside the loop harmless to the scan.
  for (int i = 0; i < MAX_TRAPS; ++i) {
    if (trap_table[i].valid && trap_table[i].address == address && (trap_table[i].flag & mask)) {
      clear_trap(i);
    }
  }
}

// --- Output helpers -------------------------------------------------------------

void print_registers() {
  const z80_state_struct& z = z80_state;
  const int f = z.af.byte.low;
  std::printf("\n       S Z - H - PV N C   IFF1 IFF2 IM\n");
  // The bits of F are printed from 7 down to 0 under the letters above; the two columns headed by
  // a dash are bits 5 and 3. F = 0x41 shows as 0 1 0 0 0  0 0 1, that is Z and C set.
  std::printf("Flags: %d %d %d %d %d  %d %d %d     %d    %d   %d\n\n", (f >> 7) & 1, (f >> 6) & 1,
              (f >> 5) & 1, (f >> 4) & 1, (f >> 3) & 1, (f >> 2) & 1, (f >> 1) & 1, f & 1, z.iff1,
              z.iff2, z.interrupt_mode);
  std::printf("A F: %.2x %.2x    IX: %.4x    AF': %.4x\n", z.af.byte.high, z.af.byte.low, z.ix.word,
              z.af_prime.word);
  std::printf("B C: %.2x %.2x    IY: %.4x    BC': %.4x\n", z.bc.byte.high, z.bc.byte.low, z.iy.word,
              z.bc_prime.word);
  std::printf("D E: %.2x %.2x    PC: %.4x    DE': %.4x\n", z.de.byte.high, z.de.byte.low, z.pc.word,
              z.de_prime.word);
  std::printf("H L: %.2x %.2x    SP: %.4x    HL': %.4x\n", z.hl.byte.high, z.hl.byte.low, z.sp.word,
              z.hl_prime.word);
  // R is kept in two parts: the counter supplies bits 0 to 6 and r7 supplies bit 7. With r = 0x85
  // and r7 = 0 the value shown is 05.
  std::printf("I R: %.2x %.2x\n", z.i, (z.r & 0x7F) | (z.r7 & 0x80));
  std::printf("\nT-state counter: %llu", static_cast<unsigned long long>(z.t_count));
  std::printf("\nZ80 Clock Speed: %.2f MHz\n", static_cast<double>(z.clockMHz));
}

void print_help() {
  std::fputs(
      "(yam) commands:\n"
      "\nRunning:\n"
      "  r(un)                    hard reset, then run\n"
      "  c(ont)                   continue running\n"
      "  s(tep)                   run one instruction, no interrupt after it\n"
      "  s(tep)i(nt)              run one instruction, then take a pending interrupt\n"
      "  n(ext), n(ext)i(nt)      as step / stepint, but run over CALL, RST and\n"
      "                           repeating block instructions\n"
      "  re(set)                  hard reset\n"
      "  s(oft)r(eset)            press the reset button\n"
      "\nPrinting:\n"
      "  dump, p                  print the registers\n"
      "  l(ist)                   disassemble 10 instructions from PC\n"
      "  l(ist) addr              disassemble 10 instructions from addr\n"
      "  l(ist) start , end       disassemble the instructions from start to end\n"
      "  start , end /            print the bytes from start to end - 1\n"
      "  addr / count             print count bytes from addr\n"
      "  addr =                   print the byte at addr\n"
      "  in port                  read an I/O port\n"
      "  st(atus)                 list the traps that are set\n"
      "  yaminfo, i               debugger limits\n"
      "\nTraps:\n"
      "  stop at addr, b(reak) addr   breakpoint at addr (at PC without one)\n"
      "  t(race) addr             print the instruction each time addr is reached\n"
      "  traceon at addr, tr(ace)on addr    switch tracing on when addr is reached\n"
      "  traceoff at addr, tr(ace)off addr  switch tracing off when addr is reached\n"
      "  tr(ace)on, tr(ace)off    switch instruction tracing on or off now\n"
      "  w(atch) addr             stop after an instruction changes the byte at addr\n"
      "  d(elete) n, d(elete) *   delete trap n, or every trap\n"
      "  cl(ear)                  delete the traps at PC\n"
      "\nMiscellaneous:\n"
      "  a(ssign), set $reg = value  set a register: a f b c d e h l i r,\n"
      "                           af bc de hl af' bc' de' hl' ix iy sp pc\n"
      "  a(ssign), set addr = value  set a memory byte\n"
      "  out port = value         write an I/O port\n"
      "  load addr file           read a file into memory from addr on\n"
      "  save start,end file      write memory start to end - 1 to a file\n"
      "  save start / count file  write count bytes from start to a file\n"
      "  timeroff, timeron        stop or restart the real-time clock interrupt\n"
      "  d(isk)d(ump)             print the floppy controller state\n"
      "  diskdebug [flags]        floppy trace: 1 register I/O, 2 commands,\n"
      "                           4 JV3 kludges, 8 gaps, 10 sector sizes,\n"
      "                           20 read-address timing, 40 DMK, 80 ioctl errors\n"
      "  iodebug [flags]          port trace: 1 input, 2 output\n"
      "  h(elp), ?                this text\n"
      "  q(uit)                   leave the debugger and the emulator\n"
      "All numbers are hexadecimal, trap numbers decimal.\n",
      stdout);
}

void print_info() {
  std::printf("yam, the pelion Z80 debugger\n");
  std::printf("Traps set: %d (maximum %d)\n", num_traps, MAX_TRAPS);
  std::printf("Size of address space: 0x%x\n", ADDRESS_SPACE);
  std::printf("Maximum length of command line: %d\n", MAXLINE);
  std::printf("GNU Readline library support disabled.\n");
}

// Listing: every instruction that starts within span bytes of start.
void list_range(int start, int span) {
  int address = start & 0xFFFF;
  // The bound is inclusive, so a span of 0 still lists one instruction, and one starting exactly
  // at the end address is listed too. Progress is counted in bytes instead of comparing addresses,
  // so a range that wraps past FFFF still ends.
  for (int distance = 0; distance <= span;) {
    const int next = disassemble(address);
    // The mask gives the instruction's length across the wrap: from FFFF to 0002 it is 3.
    distance += (next - address) & 0xFFFF;
    address = next;
  }
}

void list_count(int start, int count) {
  int address = start & 0xFFFF;
  for (int k = 0; k < count; ++k) address = disassemble(address);
}

// A count or span of bytes from a start and an end address (end excluded).
int byte_span(unsigned int start, unsigned int end) {
  // An end below the start wraps around: FFF0 to 0010 gives 0x20 bytes. Equal addresses give 0, so
  // the whole address space can be asked for only in the count form.
  return static_cast<int>((end - start) & 0xFFFF);
}

// Counts beyond the address space would only repeat it.
int clamp_count(unsigned int count) {
  // The comparison is made unsigned and before the cast, since a count such as FFFFFFFF would
  // otherwise turn into a negative int and print or save nothing.
  return count > static_cast<unsigned>(ADDRESS_SPACE) ? ADDRESS_SPACE : static_cast<int>(count);
}

// --- Registers ----------------------------------------------------------------

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    // The cast to unsigned char is required: tolower is undefined for negative values other than
    // EOF, which a plain char may hold.
    if (std::tolower(static_cast<unsigned char>(a[k])) !=
        std::tolower(static_cast<unsigned char>(b[k]))) {
      return false;
    }
  }
  return true;
}

// Returns false when the name is not a register.
bool assign_register(std::string_view name, unsigned int value) {
  z80_state_struct& z = z80_state;
  // Excess high bits are dropped: 1FF assigned to a byte register stores FF, and 12345 assigned to
  // a word register stores 2345.
  const auto b = static_cast<std::uint8_t>(value & 0xFF);
  const auto w = static_cast<std::uint16_t>(value & 0xFFFF);
  struct byte_reg {
    const char* name;
    std::uint8_t* reg;
  };
  struct word_reg {
    const char* name;
    std::uint16_t* reg;
  };
  const byte_reg bytes[] = {{"a", &z.af.byte.high}, {"f", &z.af.byte.low},  {"b", &z.bc.byte.high},
                            {"c", &z.bc.byte.low},  {"d", &z.de.byte.high}, {"e", &z.de.byte.low},
                            {"h", &z.hl.byte.high}, {"l", &z.hl.byte.low},  {"i", &z.i}};
  const word_reg words[] = {
      {"sp", &z.sp.word},        {"pc", &z.pc.word},        {"af", &z.af.word},
      {"bc", &z.bc.word},        {"de", &z.de.word},        {"hl", &z.hl.word},
      {"af'", &z.af_prime.word}, {"bc'", &z.bc_prime.word}, {"de'", &z.de_prime.word},
      {"hl'", &z.hl_prime.word}, {"ix", &z.ix.word},        {"iy", &z.iy.word}};
  for (const byte_reg& r : bytes) {
    if (iequals(name, r.name)) {
      *r.reg = b;
      return true;
    }
  }
  for (const word_reg& r : words) {
    if (iequals(name, r.name)) {
      *r.reg = w;
      return true;
    }
  }
  // R is not in the table because one assignment has to set two fields. For 85 the counter gets 85
  // and r7 gets 80, so reading R gives 85 back; setting r alone would keep the old bit 7.
  if (iequals(name, "r")) {
    z.r = b;
    z.r7 = b & 0x80;
    return true;
  }
  return false;
}

// "set $name = value": true when the line has that form (whatever the name).
bool register_assignment(const char* line) {
  const char* s = line;
  if (!scan_word(s, nullptr, 0)) return false;
  skip_blanks(s);
  if (*s != '$') return false;
  ++s;
  const char* name = s;
  while (std::isalpha(static_cast<unsigned char>(*s))) ++s;
  // An empty name is not this form, so the caller goes on to the memory pattern, which rejects the
  // dollar sign and reports a syntax error.
  if (s == name) return false;
  // The apostrophe belongs to the name, so that hl' is looked up as the alternate register and not
  // as hl.
  if (*s == '\'') ++s;
  const std::string_view reg(name, static_cast<std::size_t>(s - name));
  skip_blanks(s);
  if (*s != '=') return false;
  ++s;
  unsigned int value = 0;
  if (!scan_hex(s, value)) return false;
  if (!assign_register(reg, value)) {
    // The name is a slice of the line with no terminator of its own, hence the explicit length.
    // The function still returns true, so the caller does not add a syntax error to this message.
    std::printf("Unrecognized register name '%.*s'.\n", static_cast<int>(reg.size()), reg.data());
  }
  return true;
}

// --- Step over ----------------------------------------------------------------

bool condition_true(int opcode) {
  // Bits 3 to 5 of the opcode choose the condition, in the order NZ, Z, NC, C, PO, PE, P, M. For
  // CC (CALL Z), 0xCC >> 3 is 0x19 and its low three bits are 1, so the zero flag must be set.
  const int f = z80_state.af.byte.low;
  switch ((opcode >> 3) & 7) {
    case 0: return !(f & ZERO_MASK);
    case 1: return (f & ZERO_MASK) != 0;
    case 2: return !(f & CARRY_MASK);
    case 3: return (f & CARRY_MASK) != 0;
    case 4: return !(f & OVERFLOW_MASK);
    case 5: return (f & OVERFLOW_MASK) != 0;
    case 6: return !(f & SIGN_MASK);
    default: return (f & SIGN_MASK) != 0;
  }
}

// with_interrupts matters only when the instruction is single-stepped. A call, restart or block
// instruction goes through debug_run, which accepts interrupts in either case.
void step_over(bool with_interrupts) {
  const int pc = z80_state.pc.word;
  const int opcode = mem_read(pc);
  int resume = -1;
  // CD is the plain CALL, and the mask picks the eight conditional ones, C4 to FC in steps of 8.
  // One whose condition is false goes on at the next instruction anyway, so it is stepped normally
  // and needs no trap. A call is three bytes long, hence pc + 3.
  if (opcode == 0xCD || ((opcode & 0xC7) == 0xC4 && condition_true(opcode))) {
    resume = pc + 3;
  } else if ((opcode & 0xC7) == 0xC7) {
    resume = pc + 1;
  } else if (opcode == 0xED) {
    const int second = mem_read((pc + 1) & 0xFFFF);
    // These are the repeating forms LDIR, CPIR, INIR, OTIR and LDDR, CPDR, INDR, OTDR. Each repeat
    // counts as one instruction, so a single step would do just one round; the trap after the two
    // bytes lets all of them finish.
    if ((second >= 0xB0 && second <= 0xB3) || (second >= 0xB8 && second <= 0xBB)) resume = pc + 2;
  }
  if (resume >= 0) {
    // Without its one-shot breakpoint (trap table full) the run would not
    // stop where the user expects: leave the machine where it is.
    const int before = num_traps;
    // The mask handles an instruction at the top of memory: a call at FFFE has resume = 0x10001
    // and the trap goes to 0001. set_trap returns no result, so success is seen from num_traps.
    set_trap(resume & 0xFFFF, BREAK_ONCE_FLAG);
    if (num_traps > before) debug_run();
  } else {
    z80_run(with_interrupts ? 0 : -1);
  }
}

// --- Memory -------------------------------------------------------------------

// The whole file from address on, wrapping at 0x10000; a longer file than
// the address space would only write over what it loaded, so reading stops
// there.
void load_memory(int address, const char* filename) {
  std::FILE* f = trs_fopen_regular(filename, "rb");
  if (f == nullptr) {
    error("failed to load: '%s': %s", filename, trs_file_error());
    return;
  }
  int c = EOF;
  // The limit is tested before getc, so reaching it leaves the next byte unread. An empty file
  // gives EOF at once and writes nothing.
  for (int n = 0; n < ADDRESS_SPACE && (c = std::getc(f)) != EOF; ++n) {
    mem_write(address, c);
    address = (address + 1) & 0xFFFF;
  }
  // c differs from EOF only if the loop ended at the limit. One more read then tells a file of
  // exactly that size, which gets no message, from a longer one.
  if (c != EOF && std::getc(f) != EOF) {
    error("load: '%s' is longer than 64 kB; its first 65536 bytes were loaded", filename);
  }
  std::fclose(f);
}

// --- Command table --------------------------------------------------------------

enum class cmd {
  help,
  info,
  clear,
  cont,
  dump,
  del,
  list,
  in,
  out,
  next,
  nextint,
  quit,
  reset,
  softreset,
  run,
  status,
  set,
  step,
  stepint,
  stop,
  trace,
  traceon,
  traceoff,
  watch,
  timeroff,
  timeron,
  diskdump,
  diskdebug,
  iodebug,
  load,
  save,
  none
};

// One accepted spelling. Abbreviations are separate rows with the same id, because find_command
// does not match prefixes.
struct command_word {
  const char* word;
  cmd id;
};

// In matching order.
constexpr command_word command_words[] = {
    {"help", cmd::help},       {"h", cmd::help},
    {"?", cmd::help},          {"yaminfo", cmd::info},
    {"i", cmd::info},          {"clear", cmd::clear},
    {"cl", cmd::clear},        {"cont", cmd::cont},
    {"c", cmd::cont},          {"dump", cmd::dump},
    {"p", cmd::dump},          {"delete", cmd::del},
    {"d", cmd::del},           {"list", cmd::list},
    {"l", cmd::list},          {"in", cmd::in},
    {"out", cmd::out},         {"next", cmd::next},
    {"n", cmd::next},          {"nextint", cmd::nextint},
    {"ni", cmd::nextint},      {"quit", cmd::quit},
    {"q", cmd::quit},          {"reset", cmd::reset},
    {"re", cmd::reset},        {"softreset", cmd::softreset},
    {"sr", cmd::softreset},    {"run", cmd::run},
    {"r", cmd::run},           {"status", cmd::status},
    {"st", cmd::status},       {"set", cmd::set},
    {"assign", cmd::set},      {"a", cmd::set},
    {"step", cmd::step},       {"s", cmd::step},
    {"stepint", cmd::stepint}, {"si", cmd::stepint},
    {"stop", cmd::stop},       {"break", cmd::stop},
    {"b", cmd::stop},          {"trace", cmd::trace},
    {"t", cmd::trace},         {"traceon", cmd::traceon},
    {"tron", cmd::traceon},    {"traceoff", cmd::traceoff},
    {"troff", cmd::traceoff},  {"watch", cmd::watch},
    {"w", cmd::watch},         {"timeroff", cmd::timeroff},
    {"timeron", cmd::timeron}, {"diskdump", cmd::diskdump},
    {"dd", cmd::diskdump},     {"diskdebug", cmd::diskdebug},
    {"iodebug", cmd::iodebug}, {"load", cmd::load},
    {"save", cmd::save},
};

cmd find_command(std::string_view word) {
  for (const command_word& c : command_words) {
    // The whole word must be equal, in lower case as in the table. No spelling occurs twice, so
    // the order of the rows does not change the result.
    if (word == c.word) return c.id;
  }
  return cmd::none;
}

// A line whose first word is no command: a memory display request.
void memory_display(const char* line) {
  // A command word wins over an address with the same spelling: \"dd = \" is taken as diskdump,
  // while \"0dd = \" or \"dd=\" gets here because the first word is then in no row of the table.
  scan_values v;
  if (scan(line, "%x , %x / ", v)) {
    print_memory(static_cast<int>(v.hex[0] & 0xFFFF), byte_span(v.hex[0], v.hex[1]));
  } else if (scan(line, "%x / %x ", v)) {
    print_memory(static_cast<int>(v.hex[0] & 0xFFFF), clamp_count(v.hex[1]));
  } else if (scan(line, "%x = ", v)) {
    print_memory(static_cast<int>(v.hex[0] & 0xFFFF), 1);
  } else {
    std::fputs(syntax_message, stdout);
  }
}

int address_of(unsigned int value) {
  return static_cast<int>(value & 0xFFFF);
}

// A trap command: "<word> at %x" (when given), "%*s %x", or at PC.
void trap_command(const char* line, const char* at_pattern, int flag) {
  scan_values v;
  // This form has to be tried first. In \"stop at 5000\" the general pattern would skip \"stop\"
  // and then read the a of \"at\" as the hexadecimal number A.
  if (at_pattern != nullptr && scan(line, at_pattern, v)) {
    set_trap(address_of(v.hex[0]), flag);
  } else if (scan(line, "%*s %x", v)) {
    set_trap(address_of(v.hex[0]), flag);
  } else {
    set_trap(z80_state.pc.word, flag);
  }
}

void tracing_command(const char* line, std::string_view word, const char* long_word,
                     const char* long_pattern, const char* short_pattern, int flag, int enable) {
  scan_values v;
  // The patterns begin with the command word itself, so the word decides which one can apply. A
  // match sets a trap that switches tracing later; a line that does not match switches it at once.
  if ((word == long_word && scan(line, long_pattern, v)) ||
      (word != long_word && scan(line, short_pattern, v))) {
    set_trap(address_of(v.hex[0]), flag);
  } else {
    print_instructions = enable;
    std::puts(enable ? "Tracing enabled." : "Tracing disabled.");
  }
}

// Only printable text and blanks make a command line.
bool line_is_text(const char* line, std::size_t length) {
  // Goes by the length and not by a terminator, so a zero byte inside the line is found and
  // refused instead of silently cutting the command short.
  for (std::size_t k = 0; k < length; ++k) {
    const auto c = static_cast<unsigned char>(line[k]);
    if (c == '\t') continue;
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Reads one line into buf (at most MAXLINE - 1 characters). Returns false at
// the end of input; *bad is set for a line that is too long or not text.
bool read_line(std::FILE* in, char* buf, bool* bad) {
  std::size_t length = 0;
  bool too_long = false;
  // Tells an empty line, which is returned as such, from the end of input. A last line without a
  // newline is still returned, and the next call then reports the end.
  bool any = false;
  int c;
  while ((c = std::getc(in)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (length < static_cast<std::size_t>(MAXLINE - 1)) {
      buf[length++] = static_cast<char>(c);
    } else {
      // Characters beyond the limit are dropped, but reading goes on to the newline; otherwise the
      // tail of a long line would be taken as the next command.
      too_long = true;
    }
  }
  if (!any) return false;
  // Takes off the carriage return of a CR LF line end before the text check, which would refuse it
  // as a control character.
  if (length > 0 && buf[length - 1] == '\r') --length;
  buf[length] = '\0';
  *bad = too_long || !line_is_text(buf, length);
  return true;
}

}  // namespace

// --- Public interface -----------------------------------------------------------

void debug_init() {
  stop_signaled = 0;  // the request that brought the run loop here is honoured
  // The map must exist before clear_all_traps wipes it. On a repeated call the same map is reused
  // and the old traps are gone.
  allocate_traps();
  clear_all_traps();
  std::printf("Type \"h(elp)\" for a list of commands.\n");
}

void trs_debug() {
  stop_signaled = 1;
  // Only a continuous run is lowered. A value of -1 stays, since changing it to 0 would let a step
  // without interrupts accept one.
  if (trs_continuous > 0) trs_continuous = 0;
  // A running processor looks at the stop after its next instruction.
  z80_slice_recompute();
}

void set_trap(int address, int flag) {
  address &= 0xFFFF;
  // Lets a trap be set before debug_init has run; the map is written further down without another
  // check.
  allocate_traps();
  if (num_traps >= MAX_TRAPS) {
    std::printf("Cannot set more than %d traps.\n", MAX_TRAPS);
    return;
  }
  int i = 0;
  while (trap_table[i].valid) ++i;
  trap_table[i].valid = 1;
  trap_table[i].address = address;
  trap_table[i].flag = flag;
  if (flag == WATCHPOINT_FLAG) {
    // The byte as it is now is what debug_run compares against, so the first report needs a real
    // change after this point.
    trap_table[i].byte = static_cast<std::uint8_t>(mem_read(address));
    ++num_watchpoints;
  }
  ++num_traps;
  traps[address] |= static_cast<std::uint8_t>(flag);
  std::printf("Set %s [%d] at %.4x\n", trap_name(flag), i, address);
}

void clear_trap(int i) {
  // The number may come straight from the user. Negative, too large and unused ones all end here,
  // before the table entry is touched.
  if (i < 0 || i >= MAX_TRAPS || !trap_table[i].valid) {
    std::printf("[%d] is not a valid trap.\n", i);
    return;
  }
  trap_entry& t = trap_table[i];
  t.valid = 0;
  traps[t.address] &= static_cast<std::uint8_t>(~t.flag);
  --num_traps;
  if (t.flag == WATCHPOINT_FLAG) --num_watchpoints;
  std::printf("Cleared %s [%d] at %.4x\n", trap_name(t.flag), i, t.address);
}

void print_memory(int address, int count) {
  address &= 0xFFFF;
  // A count of zero or less prints nothing. Otherwise each row covers up to 16 bytes: a count of
  // 20 gives rows of 16 and 4.
  while (count > 0) {
    const int n = count < 16 ? count : 16;
    std::printf("%.4x:\t", address);
    unsigned char chars[16];
    // All 16 columns are written, with blanks where there is no byte, so that the text column
    // lines up on a short last row. The bytes are kept in chars so that the text needs no second
    // read of memory.
    for (int k = 0; k < 16; ++k) {
      if (k < n) {
        chars[k] = static_cast<unsigned char>(mem_read((address + k) & 0xFFFF));
        std::printf("%.2x ", chars[k]);
      } else {
        std::printf("   ");
      }
    }
    std::printf("    ");
    for (int k = 0; k < n; ++k) std::putchar(chars[k] >= 0x20 && chars[k] < 0x7F ? chars[k] : '.');
    std::putchar('\n');
    address = (address + 16) & 0xFFFF;
    count -= n;
  }
}

void save_memory(int address, int count, const char* filename) {
  std::FILE* f = trs_fopen_regular(filename, "wb");
  if (f == nullptr) {
    error("failed to save: '%s': %s", filename, trs_file_error());
    return;
  }
  address &= 0xFFFF;
  for (int k = 0; k < count; ++k) {
    std::putc(mem_read((address + k) & 0xFFFF), f);
  }
  // The error state has to be taken before fclose, after which the stream may not be used.
  const bool failed = std::ferror(f) != 0;
  // fclose comes first in the condition so that the file is closed even after a failed write. It
  // also writes out buffered data, so its own result can be the only sign of a full disk.
  if (std::fclose(f) != 0 || failed) {
    error("failed to save: '%s': %s", filename, std::strerror(errno));
  }
}

void debug_run() {
  stop_signaled = 0;
  for (;;) {
    const int pc = z80_state.pc.word;
    const std::uint8_t t = trap_bits(pc);
    if (t != 0) {
      // The traps at PC that only print or switch tracing act before the instruction runs. They
      // come before the listing below, so a traceon address is itself listed and a traceoff
      // address is not. With both at one address, traceoff is looked at last and wins.
      if (t & TRACE_FLAG) {
        std::printf("Trace: ");
        disassemble(pc);
      }
      if (t & TRACEON_FLAG) print_instructions = 1;
      if (t & TRACEOFF_FLAG) print_instructions = 0;
    }
    if (print_instructions) disassemble(pc);

    // Full speed when nothing has to be looked at between instructions.
    const bool continuous = num_traps == 0 && !print_instructions;
    // With 0 the processor does one instruction and then interrupt acceptance, so interrupts are
    // still served while traps are watched. A result of 1 means the debugger trap instruction
    // ended the run, and the checks below are skipped.
    if (z80_run(continuous ? 1 : 0)) {
      std::printf("emt_debug instruction executed.\n");
      break;
    }

    const int new_pc = z80_state.pc.word;
    const std::uint8_t after = trap_bits(new_pc);
    bool stop = false;
    // Stopping traps are tested only after an instruction has run. A run that starts on a
    // breakpoint therefore moves off it instead of stopping there again at once.
    if (after & BREAKPOINT_FLAG) stop = true;
    if (after & BREAK_ONCE_FLAG) {
      stop = true;
      // Only the one-shot kind is removed; an ordinary breakpoint or watchpoint at the same
      // address stays.
      clear_traps_at(new_pc, BREAK_ONCE_FLAG);
    }
    if (num_watchpoints > 0) {
      // Every watchpoint is compared before the run stops, so one instruction that changes several
      // watched bytes reports them all.
      for (trap_entry& w : trap_table) {
        if (!w.valid || w.flag != WATCHPOINT_FLAG) continue;
        const auto now = static_cast<std::uint8_t>(mem_read(w.address));
        if (now != w.byte) {
          std::printf("Memory location 0x%.4x changed value from 0x%.2x to 0x%.2x.\n", w.address,
                      w.byte, now);
          // The new value becomes the one to compare with, so a change is reported once. A watched
          // byte changed between runs, by set, load or a plain step, is reported after the first
          // instruction of the next run if it still differs.
          w.byte = now;
          stop = true;
        }
      }
    }
    // The hot key stops the run too, after the watchpoints have had their say.
    if (stop || stop_signaled || trs_quit_signal) break;
  }
  // A request to stop is used up by the stop it caused.
  stop_signaled = 0;
  std::printf("Stopped at %.4x\n", z80_state.pc.word);
}

// Returns 1 only for quit, which ends the shell, and 0 for everything else, wrong input included.
// scan_word moves s past the first word, while the patterns below match from the start of line
// again.
int debug_command(const char* line) {
  const char* s = line;
  char word_buf[MAXLINE];
  if (!scan_word(s, word_buf, sizeof word_buf)) return 0;  // empty line
  const std::string_view word(word_buf);
  scan_values v;

  const cmd command = find_command(word);
  // SIGINT while one of these runs the machine brings the user back here.
  const bool runs = command == cmd::cont || command == cmd::run || command == cmd::next ||
                    command == cmd::nextint || command == cmd::step || command == cmd::stepint;
  // Set here and cleared after the switch, so a command that runs the machine must leave its case
  // with break and not with return.
  if (runs) trs_debugger_running = 1;
  switch (command) {
    case cmd::help: print_help(); break;
    case cmd::info: print_info(); break;
    // The mask 0xFF takes in every kind of trap at PC.
    case cmd::clear: clear_traps_at(z80_state.pc.word, 0xFF); break;
    case cmd::cont: debug_run(); break;
    case cmd::dump: print_registers(); break;
    case cmd::del: {
      const char* p = s;
      skip_blanks(p);
      if (*p == '*') {
        clear_all_traps();
      } else if (scan(line, "%*s %d", v)) {
        clear_trap(v.dec);
      } else {
        std::printf("A trap must be specified.\n");
      }
      break;
    }
    case cmd::list:
      // The longer pattern goes first: the single-address one ignores trailing text, so it would
      // also accept a range and drop its end.
      if (scan(line, "%*s %x , %x", v)) {
        list_range(address_of(v.hex[0]), byte_span(v.hex[0], v.hex[1]));
      } else if (scan(line, "%*s %x", v)) {
        list_count(address_of(v.hex[0]), 10);
      } else {
        list_count(z80_state.pc.word, 10);
      }
      break;
    case cmd::in:
      if (scan(line, "in %x", v)) {
        const int port = static_cast<int>(v.hex[0] & 0xFF);
        std::printf("in %x = %x\n", port, z80_in(port));
      } else {
        std::printf("A port must be specified.\n");
      }
      break;
    case cmd::out:
      if (scan(line, "out %x = %x", v)) {
        z80_out(static_cast<int>(v.hex[0] & 0xFF), static_cast<int>(v.hex[1] & 0xFF));
      } else {
        std::printf("A port and a value must be specified.\n");
      }
      break;
    case cmd::next: step_over(false); break;
    case cmd::nextint: step_over(true); break;
    case cmd::quit: return 1;
    case cmd::reset:
      std::printf("Performing hard reset.\n");
      trs_reset(1);
      break;
    case cmd::softreset:
      std::printf("Pressing reset button.\n");
      trs_reset(0);
      break;
    case cmd::run:
      std::printf("Performing hard reset and running.\n");
      trs_reset(1);
      debug_run();
      break;
    case cmd::status:
      if (num_traps == 0) {
        std::printf("No traps are set.\n");
      } else {
        for (int i = 0; i < MAX_TRAPS; ++i) {
          if (trap_table[i].valid) {
            std::printf("[%d] %.4x (%s)\n", i, trap_table[i].address,
                        trap_name(trap_table[i].flag));
          }
        }
      }
      break;
    case cmd::set:
      // True also covers an unknown register name, which has already been reported, so the line is
      // not tried as a memory store as well.
      if (register_assignment(line)) break;
      if (scan(line, "%*s %x = %x", v)) {
        mem_write(address_of(v.hex[0]), static_cast<int>(v.hex[1] & 0xFF));
      } else {
        std::fputs(syntax_message, stdout);
      }
      break;
    // Goes straight to the processor, so traps, watchpoints and instruction tracing are not looked
    // at for this instruction.
    case cmd::step: z80_run(-1); break;
    case cmd::stepint: z80_run(0); break;
    case cmd::stop:
      trap_command(line, word == "stop" ? "stop at %x" : nullptr, BREAKPOINT_FLAG);
      break;
    case cmd::trace: trap_command(line, nullptr, TRACE_FLAG); break;
    case cmd::traceon:
      tracing_command(line, word, "traceon", "traceon at %x", "tron %x", TRACEON_FLAG, 1);
      break;
    case cmd::traceoff:
      tracing_command(line, word, "traceoff", "traceoff at %x", "troff %x", TRACEOFF_FLAG, 0);
      break;
    case cmd::watch:
      if (scan(line, "%*s %x", v)) set_trap(address_of(v.hex[0]), WATCHPOINT_FLAG);
      break;
    case cmd::timeroff: trs_timer_off(); break;
    case cmd::timeron: trs_timer_on(); break;
    case cmd::diskdump: trs_disk_debug(); break;
    case cmd::diskdebug:
      // Without a number the flags become 0, so the bare command switches the whole trace off;
      // iodebug below works the same way.
      trs_disk_debug_flags = scan(line, "diskdebug %x", v) ? static_cast<int>(v.hex[0]) : 0;
      break;
    case cmd::iodebug:
      trs_io_debug_flags = scan(line, "iodebug %x", v) ? static_cast<int>(v.hex[0]) : 0;
      break;
    case cmd::load:
      if (scan(line, "load %x %s", v)) {
        load_memory(address_of(v.hex[0]), v.word);
      } else {
        std::fputs(syntax_message, stdout);
      }
      break;
    case cmd::save:
      // The comma must directly follow the first address here, as the pattern has no blank before
      // it. A failed try may have filled hex[0], but the second pattern writes it again from the
      // same text.
      if (scan(line, "save %x, %x %s", v)) {
        save_memory(address_of(v.hex[0]), byte_span(v.hex[0], v.hex[1]), v.word);
      } else if (scan(line, "save %x / %x %s", v)) {
        save_memory(address_of(v.hex[0]), clamp_count(v.hex[1]), v.word);
      } else {
        std::fputs(syntax_message, stdout);
      }
      break;
    case cmd::none: memory_display(line); break;
  }
  trs_debugger_running = 0;
  return 0;
}

void debug_shell_stream(std::FILE* in) {
  // Has the size read_line assumes: it stores at most MAXLINE - 1 characters and the terminating
  // zero.
  char line[MAXLINE];
  // A termination signal ends the shell (and with it the program) at the
  // prompt; it also breaks off the wait for a line.
  while (trs_quit_signal == 0) {
    std::putchar('\n');
    disassemble(z80_state.pc.word);
    std::printf("(yam) ");
    // The prompt has no newline, so on a line-buffered terminal it might not appear before the
    // wait for input without this flush.
    std::fflush(stdout);
    bool bad = false;
    if (!read_line(in, line, &bad) || trs_quit_signal != 0) break;
    // A bad line is refused as a whole: its stored part may be cut short, and running that could
    // carry out something other than what was typed.
    if (bad) {
      std::fputs(syntax_message, stdout);
      continue;
    }
    if (debug_command(line)) break;
  }
  std::fflush(stdout);
}

void debug_shell() {
  debug_shell_stream(stdin);
}
