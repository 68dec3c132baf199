// The guest utilities' committed load modules: the bytes their sources
// assemble to, read back by a load-module reader written here, and the
// hard-disk driver's relocation list against two assemblies of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "guest/guest_fixture.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using guest_test::Bytes;

const fs::path GUEST = fs::path(PELION_SOURCE_DIR) / "guest";

using pelion_support::have_pasmo;
using pelion_support::read_file;

// An empty folder for one test. The process id keeps test programs running side by side apart, and
// remove_all clears what an earlier process with the same id left behind.
fs::path scratch(const std::string& what) {
  const fs::path p =
      fs::temp_directory_path() / ("pelion_" + what + "_" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// A directory iterator gives no fixed order, so the list is sorted to make runs repeatable.
std::vector<fs::path> modules() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(GUEST)) {
    const std::string ext = e.path().extension().string();
    if (ext == ".cmd" || ext == ".dct") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(GuestPrograms, CommittedModulesAreTheAssembledSources) {
  if (!have_pasmo()) GTEST_SKIP() << "pasmo is not installed; cannot assemble guest/";
  const fs::path out = scratch("guest_cmds");
  const std::string command =
      "sh '" + std::string(PELION_SOURCE_DIR) + "/tools/gen_guest.sh' '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::set<std::string> made, committed;
  // Every name in the folder counts, so the script may leave nothing there but finished modules.
  for (const auto& e : fs::directory_iterator(out)) made.insert(e.path().filename().string());
  for (const fs::path& p : modules()) committed.insert(p.filename().string());
  EXPECT_EQ(made, committed) << "every source has its committed module and no more";
  for (const std::string& name : committed) {
    EXPECT_TRUE(read_file(out / name) == read_file(GUEST / name))
        << name << " is out of date: run tools/gen_guest.sh";
  }
  fs::remove_all(out);
}

// A load module as LS-DOS's loader reads it.
struct Module {
  std::string name;  // of the module-name record
  // Keyed by load address, so the first and last entries are the lowest and highest addresses. An
  // address loaded twice keeps the later byte.
  std::map<int, std::uint8_t> bytes;
  // Stays -1 until a transfer record is read.
  int entry = -1;
  std::string why;  // empty when well-formed
};

// Walks the records, each a type byte, a length byte and its contents, and stops at the first one
// that breaks the format. The caller must look at why before it uses the rest.
Module read_module(const Bytes& f) {
  Module m;
  std::size_t at = 0;
  while (at < f.size() && m.why.empty()) {
    if (at + 2 > f.size()) {
      m.why = "record cut short";
      break;
    }
    const int type = f[at];
    // A length byte of 0 stands for 256.
    const int len = f[at + 1] == 0 ? 256 : f[at + 1];
    if (type == 0x01) {
      // A load record's length includes its two address bytes, so 05 means 3 data bytes. Lengths
      // 0, 1 and 2 stand for 256, 257 and 258, which gives 254, 255 and 256 data bytes. That is
      // why this type is measured before the general length check below.
      const int count = f[at + 1] <= 2 ? f[at + 1] + 254 : f[at + 1] - 2;
      if (at + 4 + count > f.size()) {
        m.why = "load record past the end";
        break;
      }
      // Low byte first: 00 30 is 3000H.
      const int address = f[at + 2] | f[at + 3] << 8;
      for (int i = 0; i < count; i++) m.bytes[address + i] = f[at + 4 + i];
      at += 4 + count;
    } else if (at + 2 + len > f.size()) {
      m.why = "record past the end";
    } else if (type == 0x02) {
      if (len != 2) m.why = "transfer record of the wrong length";
      m.entry = f[at + 2] | f[at + 3] << 8;
      at += 2 + len;
      // The transfer record ends the module, so it has to end the file too.
      if (at != f.size()) m.why = "bytes after the transfer record";
    } else if (type == 0x05) {
      m.name.assign(f.begin() + static_cast<long>(at) + 2,
                    f.begin() + static_cast<long>(at) + 2 + len);
      at += 2 + len;
    } else {
      m.why = "unexpected record type " + std::to_string(type);
    }
  }
  // An earlier reason is kept; this one is only for files whose records were all sound.
  if (m.why.empty() && m.entry < 0) m.why = "no transfer record";
  return m;
}

TEST(GuestPrograms, ModulesLoadIntoTheProgramAreaAndStartInside) {
  const std::vector<fs::path> all = modules();
  ASSERT_EQ(all.size(), 6u) << "import, export, settime, hostdir, hostcd, phard";
  for (const fs::path& p : all) {
    SCOPED_TRACE(p.filename().string());
    const Module m = read_module(read_file(p));
    ASSERT_EQ(m.why, "");
    std::string stem = p.stem().string();
    // toupper is undefined for negative values, hence the cast. The name record must match the
    // file name in capitals: phard.dct holds PHARD.
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(m.name, stem);
    ASSERT_FALSE(m.bytes.empty());
    // LS-DOS 6 programs start at 3000H; the utilities stay well below
    // the memory the DOS keeps for itself at the top.
    EXPECT_EQ(m.bytes.begin()->first, 0x3000);
    EXPECT_LT(m.bytes.rbegin()->first, 0x8000);
    // The map has one entry per address, so its size equals the span only when there is no gap:
    // 3000H to 30FFH needs 256 entries.
    EXPECT_EQ(static_cast<int>(m.bytes.size()),
              m.bytes.rbegin()->first - m.bytes.begin()->first + 1)
        << "one run of bytes";
    EXPECT_TRUE(m.bytes.count(m.entry)) << "the entry point lies in the program";
  }
}

// The driver is copied to wherever LS-DOS has room and every absolute
// address in it moved by its list. Assembled at two origins 100H apart,
// the bytes that differ are the high bytes of exactly those addresses; one
// byte apart, nothing else differs either (no address is used by halves).
TEST(GuestPrograms, DriverRelocationListNamesEveryAddressThatMoves) {
  if (!have_pasmo()) GTEST_SKIP() << "pasmo is not installed; cannot assemble guest/";
  const fs::path dir = scratch("phard_reloc");
  // pasmo runs inside the scratch folder, so the include files are copied next to the sources.
  for (const char* inc : {"lsdos.inc", "hostlib.inc"}) fs::copy_file(GUEST / inc, dir / inc);
  std::ifstream src(GUEST / "phard.asm");
  std::stringstream text;
  text << src.rdbuf();
  const std::string at3000 = text.str();
  const std::string org = "        ORG     3000H";
  // moved() replaces this exact text; if it were not found, replace would throw.
  ASSERT_NE(at3000.find(org), std::string::npos);
  auto moved = [&](const char* origin) {
    std::string t = at3000;
    t.replace(t.find(org), org.size(), std::string("        ORG     ") + origin);
    return t;
  };
  std::map<std::string, int> sym, sym2, sym3;
  // The unnamed stream is closed at the end of the statement, so the source is complete on disk
  // before pasmo reads it.
  std::ofstream(dir / "a.asm") << at3000;
  std::ofstream(dir / "b.asm") << moved("3100H");
  std::ofstream(dir / "c.asm") << moved("3001H");
  // Assembles one source, fills the symbol table from lines of label, EQU and value, and returns
  // the binary. The value's last character, the H of a hexadecimal number, is cut off before the
  // conversion: 3000H is read as 3000 in base 16.
  auto assemble = [&](const char* name, std::map<std::string, int>* s) {
    const std::string cmd = "cd '" + dir.string() + "' && pasmo --bin " + name + ".asm " + name +
                            ".bin " + name + ".sym >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(dir / (std::string(name) + ".sym"));
    std::string label, equ, value;
    while (in >> label >> equ >> value) {
      (*s)[label] = static_cast<int>(std::stol(value.substr(0, value.size() - 1), nullptr, 16));
    }
    return read_file(dir / (std::string(name) + ".bin"));
  };
  const Bytes a = assemble("a", &sym);
  const Bytes b = assemble("b", &sym2);
  ASSERT_EQ(a.size(), b.size());
  // The binary begins at the origin, so an address less 3000H is its offset. Only the part from
  // res_start to res_end is compared.
  const int start = sym.at("res_start") - 0x3000, end = sym.at("res_end") - 0x3000;
  std::set<int> moving;
  for (int i = start; i < end; i++) {
    if (a[i] != b[i]) {
      // Moving the origin by 100H adds one to the high byte alone: 3456H becomes 3556H. The low
      // byte sits one place before it, and that is the place the list has to name.
      EXPECT_EQ(b[i], static_cast<std::uint8_t>(a[i] + 1)) << "at offset " << i;
      moving.insert(0x3000 + i - 1);  // the address's low byte
    }
  }
  std::set<int> listed;
  // The list is a run of words, low byte first, ended by a zero word. It is read from the assembly
  // at 3000H, so its entries compare directly with those in moving.
  for (int at = sym.at("reloc") - 0x3000;; at += 2) {
    const int word = a[at] | a[at + 1] << 8;
    if (word == 0) break;
    listed.insert(word);
  }
  EXPECT_EQ(listed, moving);
  // Two empty sets would also be equal; this makes sure there was something to compare.
  EXPECT_GT(moving.size(), 10u);
  const Bytes c = assemble("c", &sym3);
  ASSERT_EQ(a.size(), c.size());
  for (int i = start; i < end; i++) {
    const int address = 0x3000 + i;
    if (a[i] != c[i]) {
      // One byte further on, the low byte changes, and the high byte too when there is a carry:
      // 30FFH becomes 3100H. A changed byte may therefore be at a listed address or just after
      // one.
      EXPECT_TRUE(listed.count(address) || listed.count(address - 1))
          << "byte " << std::hex << address << " moves but is in no listed address";
    }
  }
  fs::remove_all(dir);
}

}  // namespace
