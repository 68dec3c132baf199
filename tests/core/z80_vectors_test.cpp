// The per-instruction test vectors of ../shared/testdata/z80-vectors: each
// vector sets up the registers and memory, runs until at least the given
// number of T-states has passed and compares registers, flags, memory and
// T-states with a real Z80. This processor's deliberate differences are
// listed in kDeviations below, each with the fields it may change; any
// other mismatch fails, and so does a listed difference that no longer
// shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/z80_harness.h"

namespace {

// Parses paired input and expected records into Vector objects, runs each on the shared global Z80
// state and collects the differences as tagged mismatches. The test at the end then decides which
// are acceptable by looking up the vector's name among the deviation groups. Keeping the
// comparison apart from the verdict lets one vector fail on one field while another is excused.
// The machine must be reset before a vector's memory and registers go in, since processor, memory
// and port hooks are global and carry over between runs.
struct Registers {
  unsigned af, bc, de, hl, af_, bc_, de_, hl_, ix, iy, sp, pc;
  unsigned i, r, iff1, iff2, im, halted;
  // On the input side this is the T-state count the run must reach; on the expected side it is the
  // final count to compare.
  unsigned long long t;
};

// One test case. The first two data members come from tests.in and the last two from
// tests.expected, joined by name in load_vectors. Memory is kept as runs of a start address and
// its consecutive bytes.
struct Vector {
  std::string name;
  Registers in{};
  std::vector<std::pair<unsigned, std::vector<std::uint8_t>>> memory;
  Registers out{};
  std::vector<std::pair<unsigned, std::vector<std::uint8_t>>> changed;
};

// Consumes exactly two lines, so the stream is left at the first memory line. Returns false if a
// line is missing or a value does not parse.
bool read_registers(std::istream& s, Registers& r) {
  std::string l1, l2;
  if (!std::getline(s, l1) || !std::getline(s, l2)) return false;
  std::istringstream a(l1), b(l2);
  a >> std::hex >> r.af >> r.bc >> r.de >> r.hl >> r.af_ >> r.bc_ >> r.de_ >> r.hl_ >> r.ix >>
      r.iy >> r.sp >> r.pc;
  b >> std::hex >> r.i >> r.r >> std::dec >> r.iff1 >> r.iff2 >> r.im >> r.halted >> r.t;
  // Reading the last value can set the end-of-file bit, so this tests fail() and not good().
  return !a.fail() && !b.fail();
}

// "<address> <byte> ... -1" lines up to a line "-1" (tests.in) or a blank
// line (tests.expected).
void read_memory(std::istream& s, std::vector<std::pair<unsigned, std::vector<std::uint8_t>>>& m) {
  std::string line;
  while (std::getline(s, line)) {
    // The terminating line is consumed, which leaves the stream ready for the next vector's name.
    if (line.empty() || line == "-1") return;
    std::istringstream l(line);
    int address;
    l >> std::hex >> address;
    std::vector<std::uint8_t> bytes;
    std::string word;
    // The end mark must be tested before conversion: stoi would accept "-1" and the cast would
    // store it as 0xFF. A line "1000 3e 01 -1" yields address 0x1000 with the bytes 3E and 01.
    while (l >> word && word != "-1")
      bytes.push_back(static_cast<std::uint8_t>(std::stoi(word, nullptr, 16)));
    m.push_back({static_cast<unsigned>(address), bytes});
  }
}

bool load_vectors(std::vector<Vector>& vectors) {
  std::ifstream in(z80_testdata_path("z80-vectors/tests.in"));
  std::ifstream ex(z80_testdata_path("z80-vectors/tests.expected"));
  if (!in || !ex) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    Vector v;
    v.name = line;
    read_registers(in, v.in);
    read_memory(in, v.memory);
    vectors.push_back(v);
  }
  // The map holds pointers into the vector, so it is built only after the last push_back; a later
  // reallocation would leave them dangling.
  std::map<std::string, Vector*> by_name;
  for (Vector& v : vectors) by_name[v.name] = &v;
  while (std::getline(ex, line)) {
    if (line.empty()) continue;
    // at() throws if an expected record names a vector that tests.in does not have.
    Vector* v = by_name.at(line);
    // Bus events (indented) are not compared.
    std::streampos pos = ex.tellg();
    while (std::getline(ex, line) && !line.empty() && line[0] == ' ') pos = ex.tellg();
    // The loop has already read the first line that is not indented, which is the first register
    // line. Going back to the position saved before it lets read_registers see it.
    ex.seekg(pos);
    read_registers(ex, v->out);
    read_memory(ex, v->changed);
  }
  return !vectors.empty();
}

// IN reads the high byte of the 16-bit port address; OUT goes nowhere.
int port_high_byte(int address) {
  // Port address 0x12FE, for example, reads as 0x12.
  return (address >> 8) & 0xFF;
}
void port_ignore(int, int) {}

// A field of the comparison.
enum Field { kAF, kF, kBC, kDE, kHL, kPC, kR, kT, kHalted, kMemory, kOther };
const char* const kFieldNames[] = {
    "AF", "F", "BC", "DE", "HL", "PC", "R", "T-states", "halted", "memory", "other registers"};

// A group of vectors that show one deliberate difference, and the fields
// it may change. Every group must show its difference at least once.
struct Deviation {
  std::vector<std::string> names;
  std::set<Field> fields;
  const char* reason;
};

// Builds lower-case names with two hex digits, both ends included: "ddcb" with 0x40 to 0x7f gives
// "ddcb40" up to "ddcb7f", 64 names per prefix.
std::vector<std::string> names_with_prefix(std::initializer_list<const char*> prefixes,
                                           unsigned first, unsigned last) {
  std::vector<std::string> names;
  char b[16];
  for (const char* p : prefixes) {
    for (unsigned op = first; op <= last; ++op) {
      std::snprintf(b, sizeof b, "%s%02x", p, op);
      names.push_back(b);
    }
  }
  return names;
}

// This processor's deliberate differences from a real Z80.
std::vector<Deviation> deviations() {
  return {
      {{"db", "db_1", "db_2", "db_3"}, {kT}, "IN A,(n) counts 10 T-states, not 11"},
      {{"ed40", "ed48", "ed50", "ed58", "ed60", "ed68", "ed70", "ed78"},
       {kF, kT},
       "IN r,(C) counts 11 T-states, not 12, and keeps flag bits 5 and 3 instead of copying "
       "them from the value read"},
      {{"eda2",    "eda2_01", "eda2_02", "eda2_03", "edaa",    "edaa_01", "edaa_02",
        "edaa_03", "eda3",    "eda3_01", "eda3_02", "eda3_03", "eda3_04", "eda3_05",
        "eda3_06", "eda3_07", "eda3_08", "eda3_09", "eda3_10", "eda3_11", "edab",
        "edab_01", "edab_02", "edb2",    "edba",    "edb3",    "edbb"},
       {kF, kT, kPC, kR},
       "INI/IND/OUTI/OUTD count 15 T-states (20 while repeating), not 16 (21), and change only "
       "Z and N of the flags; a repeating form that ends one T-state early is followed by one "
       "more instruction (the NOP after it) before the vector's T-states have passed"},
      {{"cb46", "cb4e", "cb56", "cb5e", "cb66", "cb6e", "cb76", "cb7e"},
       {kF},
       "BIT n,(HL) leaves flag bits 5 and 3 clear; a real Z80 takes them from an internal "
       "address register this processor does not keep"},
      {names_with_prefix({"ddcb", "fdcb"}, 0x40, 0x7f),
       {kF},
       "BIT n,(IX+d) / (IY+d) takes flag bits 5 and 3 from the byte read (0 for the documented "
       "encoding with z = 6); a real Z80 takes them from the high byte of IX+d"},
      {{"ed4e", "ed6e"},
       {kT, kOther},
       "ED 4E and ED 6E are not IM 0 here: they are reported as unsupported ED instructions and "
       "count 4 T-states"},
  };
}

std::string hex(unsigned long long v) {
  char b[24];
  std::snprintf(b, sizeof b, "%llx", v);
  return b;
}

struct Mismatch {
  Field field;
  std::string text;
};

// Returns every register mismatch but at most one for memory; an empty result means full
// agreement. Nothing is asserted here, because only the caller knows which fields may differ.
std::vector<Mismatch> run_vector(const Vector& v) {
  z80_test_flat_machine();
  z80_port_in_hook = port_high_byte;
  z80_port_out_hook = port_ignore;
  for (const auto& [address, bytes] : v.memory) z80_test_poke(static_cast<int>(address), bytes);
  // The expected image starts as a copy of memory before the run, with the listed changes laid
  // over it. A stray write to an unlisted address therefore shows up as well. Addresses wrap, so a
  // second byte after 0xFFFF belongs at 0x0000.
  std::vector<std::uint8_t> expected_memory(0x10000);
  for (int a = 0; a < 0x10000; ++a) expected_memory[a] = static_cast<std::uint8_t>(mem_read(a));
  for (const auto& [address, bytes] : v.changed) {
    for (std::size_t k = 0; k < bytes.size(); ++k)
      expected_memory[(address + k) & 0xFFFF] = bytes[k];
  }

  const Registers& in = v.in;
  z80_state.af.word = static_cast<std::uint16_t>(in.af);
  z80_state.bc.word = static_cast<std::uint16_t>(in.bc);
  z80_state.de.word = static_cast<std::uint16_t>(in.de);
  z80_state.hl.word = static_cast<std::uint16_t>(in.hl);
  z80_state.af_prime.word = static_cast<std::uint16_t>(in.af_);
  z80_state.bc_prime.word = static_cast<std::uint16_t>(in.bc_);
  z80_state.de_prime.word = static_cast<std::uint16_t>(in.de_);
  z80_state.hl_prime.word = static_cast<std::uint16_t>(in.hl_);
  z80_state.ix.word = static_cast<std::uint16_t>(in.ix);
  z80_state.iy.word = static_cast<std::uint16_t>(in.iy);
  z80_state.sp.word = static_cast<std::uint16_t>(in.sp);
  z80_state.pc.word = static_cast<std::uint16_t>(in.pc);
  z80_state.i = static_cast<std::uint8_t>(in.i);
  z80_state.r = static_cast<std::uint8_t>(in.r);
  // Bit 7 of R is also held separately, so both parts are set here and the result is read back
  // through z80_r_value().
  z80_state.r7 = static_cast<std::uint8_t>(in.r & 0x80);
  z80_state.iff1 = static_cast<std::uint8_t>(in.iff1);
  z80_state.iff2 = static_cast<std::uint8_t>(in.iff2);
  z80_state.interrupt_mode = static_cast<std::uint8_t>(in.im);

  bool halted = false;
  // The count is checked only between calls, so a run may overshoot. If 16 T-states are asked for
  // and an instruction counts 15, the loop goes round again and a following NOP brings the total
  // to 19.
  while (z80_state.t_count < in.t) {
    const unsigned pc = z80_state.pc.word;
    z80_run(-1);
    // HALT is recognised by its opcode, 0x76, together with a PC that has not moved. The PC alone
    // is not enough, since a jump to itself also leaves it unchanged.
    halted = mem_read(static_cast<int>(pc)) == 0x76 && z80_state.pc.word == pc;
    if (halted) break;
  }

  const Registers& out = v.out;
  std::vector<Mismatch> m;
  auto cmp = [&](Field f, const char* what, unsigned long long got, unsigned long long want) {
    if (got != want)
      m.push_back({f, std::string(what) + " " + hex(got) + ", expected " + hex(want)});
  };
  cmp(kAF, "A", z80_state.af.byte.high, out.af >> 8);
  cmp(kF, "F", z80_state.af.byte.low, out.af & 0xFF);
  cmp(kBC, "BC", z80_state.bc.word, out.bc);
  cmp(kDE, "DE", z80_state.de.word, out.de);
  cmp(kHL, "HL", z80_state.hl.word, out.hl);
  cmp(kOther, "AF'", z80_state.af_prime.word, out.af_);
  cmp(kOther, "BC'", z80_state.bc_prime.word, out.bc_);
  cmp(kOther, "DE'", z80_state.de_prime.word, out.de_);
  cmp(kOther, "HL'", z80_state.hl_prime.word, out.hl_);
  cmp(kOther, "IX", z80_state.ix.word, out.ix);
  cmp(kOther, "IY", z80_state.iy.word, out.iy);
  cmp(kOther, "SP", z80_state.sp.word, out.sp);
  cmp(kPC, "PC", z80_state.pc.word, out.pc);
  cmp(kOther, "I", z80_state.i, out.i);
  cmp(kR, "R", z80_r_value(), out.r);
  cmp(kOther, "IFF1", z80_state.iff1, out.iff1);
  cmp(kOther, "IFF2", z80_state.iff2, out.iff2);
  cmp(kOther, "IM", z80_state.interrupt_mode, out.im);
  cmp(kHalted, "halted", halted ? 1 : 0, out.halted);
  cmp(kT, "T-states", z80_state.t_count, out.t);
  for (int a = 0; a < 0x10000; ++a) {
    const unsigned got = static_cast<unsigned>(mem_read(a));
    if (got != expected_memory[a]) {
      cmp(kMemory, ("memory " + hex(a)).c_str(), got, expected_memory[a]);
      // Stops at the first differing byte, so a run that went astray does not produce thousands of
      // messages.
      break;
    }
  }
  return m;
}

TEST(Z80Vectors, MatchARealZ80ExceptTheListedDeviations) {
  std::vector<Vector> vectors;
  if (!load_vectors(vectors)) {
    GTEST_SKIP() << "test vectors not found in " << z80_testdata_path("z80-vectors");
  }
  const std::vector<Deviation> table = deviations();
  // Maps each listed name to its group's index, which also indexes the shown flags below.
  std::map<std::string, std::size_t> group_of;
  for (std::size_t g = 0; g < table.size(); ++g) {
    for (const std::string& n : table[g].names) group_of[n] = g;
  }
  std::vector<bool> shown(table.size());
  for (const Vector& v : vectors) {
    const std::vector<Mismatch> mismatches = run_vector(v);
    const auto row = group_of.find(v.name);
    for (const Mismatch& mm : mismatches) {
      // Permission is per field: a listed vector still fails when it differs in a field its group
      // does not name.
      const bool allowed = row != group_of.end() && table[row->second].fields.count(mm.field);
      EXPECT_TRUE(allowed) << "vector " << v.name << ": " << mm.text << " ("
                           << kFieldNames[mm.field] << ")";
    }
    // One differing vector is enough to mark its whole group as shown.
    if (row != group_of.end() && !mismatches.empty()) shown[row->second] = true;
  }
  for (std::size_t g = 0; g < table.size(); ++g) {
    EXPECT_TRUE(shown[g]) << "listed deviation no longer shows: " << table[g].reason;
  }
  // The hooks are global, so they are cleared to keep later tests in the same program from
  // inheriting them. The expectations above do not return early, so this point is reached even
  // after mismatches.
  z80_port_in_hook = nullptr;
  z80_port_out_hook = nullptr;
}

}  // namespace
