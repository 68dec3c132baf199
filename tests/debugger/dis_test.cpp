// The disassembler against hand-checked instruction texts, on a Model 4 in
// memory map 3 (all RAM) so every byte the test writes is what mem_read sees.
#include "debugger/dis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/trs_memory.h"
#include "trs.h"

namespace {

// Each test gets a fresh object of this fixture, but the emulated memory behind mem_write and
// disassemble_line belongs to the program and is shared. Tests therefore place the bytes they
// depend on first, then compare both results of the call: the printed text and the returned
// address of the following instruction.
class DisTest : public ::testing::Test {
 protected:
  // Runs before every test, so a test that changes the memory mode, as ReadsThroughTheMemoryMap
  // does, need not put it back. A new test that switches modes can rely on the same reset.
  void SetUp() override {
    trs_model = 4;
    romin = 0;
    mem_remap();
    mem_map(3);
  }

  // Stores bytes at consecutive addresses. The mask is applied to each address rather than to the
  // start only, so a run may cross the top: two bytes put at 0xFFFF land at 0xFFFF and 0x0000.
  void put(int address, const std::vector<int>& bytes) {
    for (int b : bytes) mem_write(address++ & 0xFFFF, b);
  }

  // The printed line for bytes placed at address; *next gets the return.
  std::string line_at(int address, const std::vector<int>& bytes, int* next = nullptr) {
    // Only the given bytes are written. If the instruction is longer than the list, its remaining
    // bytes come from what memory already holds, which WrapsAtTopOfAddressSpace uses on purpose.
    put(address, bytes);
    // The text is copied into the returned std::string before this local buffer goes away.
    char buf[128];
    // The address goes in unmasked, although put masks its own copy, so that the disassembler's
    // handling of an address above 0xFFFF is what gets tested.
    const int n = disassemble_line(address, buf, sizeof buf);
    // Callers interested only in the text leave next out, hence the null check.
    if (next) *next = n;
    return buf;
  }
};

// Expected line: address, the instruction's bytes, padding to four byte
// columns, one blank, the text.
std::string expected_line(int address, const std::vector<int>& bytes, std::size_t length,
                          const std::string& text) {
  char buf[64];
  // Four digits and two blanks make six characters. The address is printed as given, so callers
  // must pass the already wrapped value, below 0x10000.
  std::snprintf(buf, sizeof buf, "%04x  ", address);
  std::string s = buf;
  // Always four rounds, whatever the length, so the text starts in the same column: 6 + 4 * 3 + 1
  // = 19 characters come before it. bytes must hold at least min(length, 4) entries.
  for (std::size_t k = 0; k < 4; ++k) {
    if (k < length) {
      std::snprintf(buf, sizeof buf, "%02x ", bytes[k]);
      s += buf;
    } else {
      // Three blanks, the width of one printed byte with its separator.
      s += "   ";
    }
  }
  return s + " " + text;
}

// length is the number of bytes the instruction takes, not the size of bytes: {0xDD, 0x00} has
// length 1 because the second byte must stay out of the listing. text is compared exactly, tabs
// included.
struct dis_case {
  std::vector<int> bytes;  // the instruction, then filler the listing must not show
  int length;
  const char* text;
};

// All entries are decoded at 0x4000, and the relative jump targets depend on it. The offset is
// signed and counts from the following instruction: 10 05 gives 4002h + 5 = 4007h, and 20 80 gives
// 4002h - 80h = 3f82h. Index displacements are instead shown as the raw byte, so FF reads ix+ffh.
// Sixteen-bit operands are stored low byte first. After DD CB or FD CB the displacement comes
// before the opcode, which is the fourth byte.
const dis_case cases[] = {
    // Unprefixed.
    {{0x00}, 1, "nop"},
    {{0x01, 0x34, 0x12}, 3, "ld\tbc,1234h"},
    {{0x08}, 1, "ex\taf,af'"},
    {{0x10, 0x05}, 2, "djnz\t4007h"},
    {{0x18, 0xFE}, 2, "jr\t4000h"},
    {{0x20, 0x80}, 2, "jr\tnz,3f82h"},
    {{0x38, 0x7F}, 2, "jr\tc,4081h"},
    {{0x22, 0x00, 0x50}, 3, "ld\t(5000h),hl"},
    {{0x2A, 0xCD, 0xAB}, 3, "ld\thl,(abcdh)"},
    {{0x32, 0x01, 0x3C}, 3, "ld\t(3c01h),a"},
    {{0x36, 0x0A}, 2, "ld\t(hl),0ah"},
    {{0x3E, 0xFF}, 2, "ld\ta,ffh"},
    {{0x27}, 1, "daa"},
    {{0x3F}, 1, "ccf"},
    {{0x46}, 1, "ld\tb,(hl)"},
    {{0x76}, 1, "halt"},
    {{0x77}, 1, "ld\t(hl),a"},
    {{0x86}, 1, "add\ta,(hl)"},
    {{0x8F}, 1, "adc\ta,a"},
    {{0x90}, 1, "sub\tb"},
    {{0x9E}, 1, "sbc\ta,(hl)"},
    {{0xA7}, 1, "and\ta"},
    {{0xAF}, 1, "xor\ta"},
    {{0xB1}, 1, "or\tc"},
    {{0xBE}, 1, "cp\t(hl)"},
    {{0xC0}, 1, "ret\tnz"},
    {{0xC2, 0x00, 0x40}, 3, "jp\tnz,4000h"},
    {{0xC3, 0x2D, 0x40}, 3, "jp\t402dh"},
    {{0xC4, 0x10, 0x20}, 3, "call\tnz,2010h"},
    {{0xF5}, 1, "push\taf"},
    {{0xC6, 0x80}, 2, "add\ta,80h"},
    {{0xCE, 0x01}, 2, "adc\ta,01h"},
    {{0xD6, 0x12}, 2, "sub\t12h"},
    {{0xDE, 0x12}, 2, "sbc\ta,12h"},
    {{0xE6, 0x0F}, 2, "and\t0fh"},
    {{0xFE, 0x28}, 2, "cp\t28h"},
    {{0xC7}, 1, "rst\t0"},
    {{0xCF}, 1, "rst\t8"},
    {{0xD7}, 1, "rst\t10h"},
    {{0xDF}, 1, "rst\t18h"},
    {{0xE7}, 1, "rst\t20h"},
    {{0xEF}, 1, "rst\t28h"},
    {{0xF7}, 1, "rst\t30h"},
    {{0xFF}, 1, "rst\t38h"},
    {{0xC9}, 1, "ret"},
    {{0xCD, 0x00, 0x50}, 3, "call\t5000h"},
    {{0xD3, 0xFE}, 2, "out\t(feh),a"},
    {{0xD9}, 1, "exx"},
    {{0xDB, 0x01}, 2, "in\ta,(01h)"},
    {{0xE3}, 1, "ex\t(sp),hl"},
    {{0xE9}, 1, "jp\t(hl)"},
    {{0xEB}, 1, "ex\tde,hl"},
    {{0xF3}, 1, "di"},
    {{0xF9}, 1, "ld\tsp,hl"},
    {{0xFB}, 1, "ei"},
    {{0xFC, 0x34, 0x12}, 3, "call\tm,1234h"},
    // CB.
    {{0xCB, 0x00}, 2, "rlc\tb"},
    {{0xCB, 0x1E}, 2, "rr\t(hl)"},
    {{0xCB, 0x30}, 2, "slia\tb"},
    {{0xCB, 0x37}, 2, "slia\ta"},
    {{0xCB, 0x3F}, 2, "srl\ta"},
    {{0xCB, 0x46}, 2, "bit\t0,(hl)"},
    {{0xCB, 0x7F}, 2, "bit\t7,a"},
    {{0xCB, 0x80}, 2, "res\t0,b"},
    {{0xCB, 0xFE}, 2, "set\t7,(hl)"},
    // DD: documented IX forms.
    {{0xDD, 0x09}, 2, "add\tix,bc"},
    {{0xDD, 0x29}, 2, "add\tix,ix"},
    {{0xDD, 0x21, 0x34, 0x12}, 4, "ld\tix,1234h"},
    {{0xDD, 0x22, 0x34, 0x12}, 4, "ld\t(1234h),ix"},
    {{0xDD, 0x2A, 0x34, 0x12}, 4, "ld\tix,(1234h)"},
    {{0xDD, 0x23}, 2, "inc\tix"},
    {{0xDD, 0x34, 0x05}, 3, "inc\t(ix+05h)"},
    {{0xDD, 0x36, 0x05, 0xAA}, 4, "ld\t(ix+05h),aah"},
    {{0xDD, 0x46, 0x01}, 3, "ld\tb,(ix+01h)"},
    {{0xDD, 0x66, 0x05}, 3, "ld\th,(ix+05h)"},
    {{0xDD, 0x7E, 0xFF}, 3, "ld\ta,(ix+ffh)"},
    {{0xDD, 0x75, 0x02}, 3, "ld\t(ix+02h),l"},
    {{0xDD, 0x86, 0x03}, 3, "add\ta,(ix+03h)"},
    {{0xDD, 0x96, 0x03}, 3, "sub\t(ix+03h)"},
    {{0xDD, 0xBE, 0x80}, 3, "cp\t(ix+80h)"},
    {{0xDD, 0xE1}, 2, "pop\tix"},
    {{0xDD, 0xE3}, 2, "ex\t(sp),ix"},
    {{0xDD, 0xE5}, 2, "push\tix"},
    {{0xDD, 0xE9}, 2, "jp\t(ix)"},
    {{0xDD, 0xF9}, 2, "ld\tsp,ix"},
    // DD: undocumented IXH/IXL forms.
    {{0xDD, 0x24}, 2, "inc\tixh"},
    {{0xDD, 0x2D}, 2, "dec\tixl"},
    {{0xDD, 0x26, 0x12}, 3, "ld\tixh,12h"},
    {{0xDD, 0x2E, 0x34}, 3, "ld\tixl,34h"},
    {{0xDD, 0x44}, 2, "ld\tb,ixh"},
    {{0xDD, 0x7D}, 2, "ld\ta,ixl"},
    {{0xDD, 0x60}, 2, "ld\tixh,b"},
    {{0xDD, 0x65}, 2, "ld\tixh,ixl"},
    {{0xDD, 0x6F}, 2, "ld\tixl,a"},
    {{0xDD, 0x84}, 2, "add\ta,ixh"},
    {{0xDD, 0x8D}, 2, "adc\ta,ixl"},
    {{0xDD, 0x94}, 2, "sub\tixh"},
    {{0xDD, 0x9C}, 2, "sbc\tixh"},
    {{0xDD, 0xA4}, 2, "and\tixh"},
    {{0xDD, 0xAD}, 2, "xor\tixl"},
    {{0xDD, 0xB4}, 2, "or\tixh"},
    {{0xDD, 0xBD}, 2, "cp\tixl"},
    // DD / FD with no instruction: only the prefix byte.
    {{0xDD, 0x00}, 1, "undefined"},
    {{0xDD, 0x40}, 1, "undefined"},
    {{0xDD, 0xDD}, 1, "undefined"},
    {{0xDD, 0xED}, 1, "undefined"},
    {{0xFD, 0x24}, 1, "undefined"},
    {{0xFD, 0x44}, 1, "undefined"},
    {{0xFD, 0x84}, 1, "undefined"},
    {{0xFD, 0x65}, 1, "undefined"},
    // FD: documented IY forms.
    {{0xFD, 0x21, 0x00, 0x80}, 4, "ld\tiy,8000h"},
    {{0xFD, 0x39}, 2, "add\tiy,sp"},
    {{0xFD, 0x35, 0x10}, 3, "dec\t(iy+10h)"},
    {{0xFD, 0x36, 0xFE, 0x01}, 4, "ld\t(iy+feh),01h"},
    {{0xFD, 0x77, 0x00}, 3, "ld\t(iy+00h),a"},
    {{0xFD, 0xE9}, 2, "jp\t(iy)"},
    // DD CB / FD CB.
    {{0xDD, 0xCB, 0x05, 0x06}, 4, "rlc\t(ix+05h)"},
    {{0xDD, 0xCB, 0x05, 0x00}, 4, "ld\tb,rlc (ix+05h)"},
    {{0xDD, 0xCB, 0x05, 0x36}, 4, "slia\t(ix+05h)"},
    {{0xDD, 0xCB, 0x05, 0x37}, 4, "ld\ta,slia (ix+05h)"},
    {{0xDD, 0xCB, 0x05, 0x46}, 4, "bit\t0,(ix+05h)"},
    {{0xDD, 0xCB, 0x05, 0x47}, 4, "bit\t0,(ix+05h)\t;undoc equiv"},
    {{0xDD, 0xCB, 0xFF, 0x7E}, 4, "bit\t7,(ix+ffh)"},
    {{0xDD, 0xCB, 0x05, 0x86}, 4, "res\t0,(ix+05h)"},
    {{0xDD, 0xCB, 0x05, 0x87}, 4, "ld\ta,res 0,(ix+05h)"},
    {{0xDD, 0xCB, 0x05, 0xFE}, 4, "set\t7,(ix+05h)"},
    {{0xDD, 0xCB, 0x05, 0xFF}, 4, "ld\ta,set 7,(ix+05h)"},
    {{0xFD, 0xCB, 0x05, 0x06}, 4, "rlc\t(iy+05h)"},
    {{0xFD, 0xCB, 0x10, 0xC0}, 4, "ld\tb,set 0,(iy+10h)"},
    {{0xFD, 0xCB, 0x10, 0x3D}, 4, "ld\tl,srl (iy+10h)"},
    // ED.
    {{0xED, 0x40}, 2, "in\tb,(c)"},
    {{0xED, 0x70}, 2, "in\t(c)"},
    {{0xED, 0x71}, 2, "out\t(c),0"},
    {{0xED, 0x79}, 2, "out\t(c),a"},
    {{0xED, 0x42}, 2, "sbc\thl,bc"},
    {{0xED, 0x7A}, 2, "adc\thl,sp"},
    {{0xED, 0x43, 0x34, 0x12}, 4, "ld\t(1234h),bc"},
    {{0xED, 0x7B, 0x00, 0xF0}, 4, "ld\tsp,(f000h)"},
    {{0xED, 0x63, 0x34, 0x12}, 4, "ld\t(1234h),hl\t;undoc equiv"},
    {{0xED, 0x6B, 0x34, 0x12}, 4, "ld\thl,(1234h)\t;undoc equiv"},
    {{0xED, 0x44}, 2, "neg"},
    {{0xED, 0x4C}, 2, "neg\t\t\t;undoc equiv"},
    {{0xED, 0x7C}, 2, "neg\t\t\t;undoc equiv"},
    {{0xED, 0x45}, 2, "retn"},
    {{0xED, 0x4D}, 2, "reti"},
    {{0xED, 0x55}, 2, "ret\t\t\t;undoc equiv"},
    {{0xED, 0x7D}, 2, "ret\t\t\t;undoc equiv"},
    {{0xED, 0x46}, 2, "im\t0"},
    {{0xED, 0x56}, 2, "im\t1"},
    {{0xED, 0x5E}, 2, "im\t2"},
    {{0xED, 0x66}, 2, "im\t0\t\t;undoc equiv"},
    {{0xED, 0x76}, 2, "im\t1\t\t;undoc equiv"},
    {{0xED, 0x7E}, 2, "im\t2\t\t;undoc equiv"},
    {{0xED, 0x47}, 2, "ld\ti,a"},
    {{0xED, 0x4F}, 2, "ld\tr,a"},
    {{0xED, 0x57}, 2, "ld\ta,i"},
    {{0xED, 0x5F}, 2, "ld\ta,r"},
    {{0xED, 0x67}, 2, "rrd"},
    {{0xED, 0x6F}, 2, "rld"},
    {{0xED, 0xA0}, 2, "ldi"},
    {{0xED, 0xA1}, 2, "cpi"},
    {{0xED, 0xA2}, 2, "ini"},
    {{0xED, 0xA3}, 2, "outi"},
    {{0xED, 0xA8}, 2, "ldd"},
    {{0xED, 0xAB}, 2, "outd"},
    {{0xED, 0xB0}, 2, "ldir"},
    {{0xED, 0xB1}, 2, "cpir"},
    {{0xED, 0xB2}, 2, "inir"},
    {{0xED, 0xB3}, 2, "otir"},
    {{0xED, 0xB8}, 2, "lddr"},
    {{0xED, 0xB9}, 2, "cpdr"},
    {{0xED, 0xBA}, 2, "indr"},
    {{0xED, 0xBB}, 2, "otdr"},
    // ED codes with no instruction take both bytes.
    {{0xED, 0x00}, 2, "undefined"},
    {{0xED, 0x27}, 2, "undefined"},
    {{0xED, 0x2C}, 2, "undefined"},
    {{0xED, 0x2D}, 2, "undefined"},
    {{0xED, 0x4E}, 2, "undefined"},
    {{0xED, 0x6E}, 2, "undefined"},
    {{0xED, 0x77}, 2, "undefined"},
    {{0xED, 0x7F}, 2, "undefined"},
    {{0xED, 0x80}, 2, "undefined"},
    {{0xED, 0xA4}, 2, "undefined"},
    {{0xED, 0xAF}, 2, "undefined"},
    {{0xED, 0xB7}, 2, "undefined"},
    {{0xED, 0xBC}, 2, "undefined"},
    {{0xED, 0xF5}, 2, "undefined"},
    {{0xED, 0xF7}, 2, "undefined"},
    {{0xED, 0xFF}, 2, "undefined"},
    // The emulator's own ED codes.
    {{0xED, 0x28}, 2, "emt_system"},
    {{0xED, 0x29}, 2, "emt_mouse"},
    {{0xED, 0x2A}, 2, "emt_getdir"},
    {{0xED, 0x2B}, 2, "emt_setdir"},
    {{0xED, 0x2E}, 2, "dmk_sspd"},
    {{0xED, 0x2F}, 2, "emt_debug"},
    {{0xED, 0x30}, 2, "emt_open"},
    {{0xED, 0x31}, 2, "emt_close"},
    {{0xED, 0x32}, 2, "emt_read"},
    {{0xED, 0x33}, 2, "emt_write"},
    {{0xED, 0x34}, 2, "emt_lseek"},
    {{0xED, 0x35}, 2, "emt_strerror"},
    {{0xED, 0x36}, 2, "emt_time"},
    {{0xED, 0x37}, 2, "emt_opendir"},
    {{0xED, 0x38}, 2, "emt_closedir"},
    {{0xED, 0x39}, 2, "emt_readdir"},
    {{0xED, 0x3A}, 2, "emt_chdir"},
    {{0xED, 0x3B}, 2, "emt_getcwd"},
    {{0xED, 0x3C}, 2, "emt_misc"},
    {{0xED, 0x3D}, 2, "emt_ftruncate"},
    {{0xED, 0x3E}, 2, "emt_opendisk"},
    {{0xED, 0x3F}, 2, "emt_closedisk"},
    {{0xED, 0xF6}, 2, "dmk_exit"},
};

TEST_F(DisTest, InstructionTexts) {
  for (const dis_case& c : cases) {
    // A copy, because the table is const and short entries need padding. The zeros also overwrite
    // what the previous case left at the same addresses.
    std::vector<int> bytes = c.bytes;
    while (bytes.size() < 4) bytes.push_back(0x00);
    // One byte beyond the longest instruction, so even a four-byte case is followed by a known
    // value.
    bytes.push_back(0x00);
    int next = -1;
    const std::string got = line_at(0x4000, bytes, &next);
    EXPECT_EQ(got, expected_line(0x4000, bytes, static_cast<std::size_t>(c.length), c.text))
        << "bytes " << std::hex << c.bytes[0] << " " << (c.bytes.size() > 1 ? c.bytes[1] : 0);
    // Checked apart from the text, since a listing can show the right bytes while the returned
    // address is wrong.
    EXPECT_EQ(next, 0x4000 + c.length) << c.text;
  }
}

// The expected lines are written out in full here, so a layout mistake in expected_line cannot
// hide itself by agreeing with the disassembler.
TEST_F(DisTest, ExactColumnLayout) {
  int next = 0;
  // Three bytes leave one empty column: the five blanks after 12 are its separator, the three of
  // the missing byte and the one before the text.
  EXPECT_EQ(line_at(0x4000, {0x21, 0x34, 0x12}, &next), "4000  21 34 12     ld\thl,1234h");
  EXPECT_EQ(next, 0x4003);
  EXPECT_EQ(line_at(0x4000, {0x00}, &next), "4000  00           nop");
  EXPECT_EQ(line_at(0x5000, {0xDD, 0x36, 0x05, 0xAA}, &next),
            "5000  dd 36 05 aa  ld\t(ix+05h),aah");
  EXPECT_EQ(line_at(0x5000, {0xDD, 0xCB, 0x05, 0x06}, &next), "5000  dd cb 05 06  rlc\t(ix+05h)");
  EXPECT_EQ(next, 0x5004);
}

TEST_F(DisTest, PrintsOneLineOnStandardOutput) {
  // disassemble prints by itself and hands back no text, so the bytes are placed directly instead
  // of through line_at.
  put(0x4000, {0x18, 0xFE});
  // Capturing has to start before the call; GetCapturedStdout ends it and returns what was
  // printed.
  testing::internal::CaptureStdout();
  const int next = disassemble(0x4000);
  // The newline is part of what disassemble prints; the lines obtained from disassemble_line have
  // none.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "4000  18 fe        jr\t4000h\n");
  EXPECT_EQ(next, 0x4002);
}

TEST_F(DisTest, UndefinedIndexPrefixLeavesNextByteAsInstruction) {
  int next = 0;
  EXPECT_EQ(line_at(0x4000, {0xDD, 0x00}, &next), "4000  dd           undefined");
  EXPECT_EQ(next, 0x4001);
  // Decoding goes on at the returned address, where the byte after the prefix is listed as an
  // ordinary instruction.
  EXPECT_EQ(line_at(0x4001, {0x00}, &next), "4001  00           nop");
  EXPECT_EQ(line_at(0x4000, {0xFD, 0x24}, &next), "4000  fd           undefined");
  // The 24 that followed FD now reads as plain inc h, with no trace of the prefix.
  EXPECT_EQ(line_at(0x4001, {0x24}, &next), "4001  24           inc\th");
}

TEST_F(DisTest, WrapsAtTopOfAddressSpace) {
  int next = 0;
  put(0xFFFF, {0x21});
  put(0x0000, {0x34, 0x12});
  // line_at rewrites only the opcode at 0xFFFF; the operand bytes 34 12 are the ones put at 0x0000
  // and 0x0001.
  EXPECT_EQ(line_at(0xFFFF, {0x21}, &next), "ffff  21 34 12     ld\thl,1234h");
  // 0xFFFF + 3 = 0x10002, which wraps to 0x0002.
  EXPECT_EQ(next, 0x0002);
  // A relative jump from the top lands past zero.
  put(0xFFFE, {0x18, 0x05});
  // The following instruction would be at 0xFFFE + 2, which wraps to 0, and the offset 5 is added
  // to that.
  EXPECT_EQ(line_at(0xFFFE, {0x18, 0x05}, &next), "fffe  18 05        jr\t0005h");
  EXPECT_EQ(next, 0x0000);
  // The address argument itself is taken modulo 0x10000.
  put(0x4000, {0xC9});
  EXPECT_EQ(line_at(0x14000, {0xC9}, &next), "4000  c9           ret");
  EXPECT_EQ(next, 0x4001);
}

// Every opcode of every table: the listed bytes match the length the call
// returns, the length is 1-4, and no format conversion is left in the text.
TEST_F(DisTest, EveryOpcodeIsConsistent) {
  // The empty prefix stands for the unprefixed opcodes.
  std::vector<std::vector<int>> prefixes = {{}, {0xCB}, {0xDD}, {0xED}, {0xFD}};
  for (const auto& prefix : prefixes) {
    for (int op = 0; op < 256; ++op) {
      std::vector<int> bytes = prefix;
      bytes.push_back(op);
      // Three trailing bytes guarantee four known ones even without a prefix, as many as
      // expected_line can read. Their values differ, so bytes listed in the wrong order would show
      // up.
      bytes.push_back(0x11);
      bytes.push_back(0x22);
      bytes.push_back(0x33);
      int next = 0;
      const std::string got = line_at(0x6000, bytes, &next);
      // The length is taken from the returned address, then used to predict the byte columns,
      // which ties the two results together without a table of lengths.
      const int length = next - 0x6000;
      ASSERT_GE(length, 1);
      ASSERT_LE(length, 4);
      // 19 is the width of everything before the text, exactly what expected_line yields for an
      // empty text.
      EXPECT_EQ(got.substr(0, 19), expected_line(0x6000, bytes, length, "")) << got;
      EXPECT_EQ(got.find('%'), std::string::npos) << got;
      // More than 20 characters means at least two of text after the 19 of layout; the shortest
      // names, such as di and ei, just reach that.
      EXPECT_GT(got.size(), 20u) << got;
    }
  }
  // The loop above meets DD CB and FD CB only with 22 as the final opcode, because its trailing
  // bytes are fixed. Here the fourth byte runs through all 256 values.
  for (int prefix : {0xDD, 0xFD}) {
    for (int op = 0; op < 256; ++op) {
      int next = 0;
      const std::string got = line_at(0x6000, {prefix, 0xCB, 0x7F, op}, &next);
      EXPECT_EQ(next, 0x6004) << got;
      // The operand is searched for anywhere in the line, since its position varies: rlc (ix+05h)
      // may stand alone or follow ld b, as the table shows.
      EXPECT_NE(got.find(prefix == 0xDD ? "(ix+7fh)" : "(iy+7fh)"), std::string::npos) << got;
    }
  }
}

TEST_F(DisTest, ReadsThroughTheMemoryMap) {
  // In a memory mode that maps nothing every read is 0xFF, whatever the RAM
  // holds: the listing shows what the processor would fetch.
  put(0x7000, {0x00, 0x00});
  memory_map = 0;  // no such mode: every read is 0xFF
  // Called after the assignment so that reads follow the new mode. The zeros were stored earlier,
  // while the RAM was still mapped.
  mem_refresh_map();
  int next = 0;
  char buf[64];
  next = disassemble_line(0x7000, buf, sizeof buf);
  // FF is the one-byte rst 38h. Had the stored zeros been read instead, the line would say nop.
  EXPECT_STREQ(buf, "7000  ff           rst\t38h");
  EXPECT_EQ(next, 0x7001);
}

}  // namespace
