// The state-file primitives' encodings and the container's checks.
#include "state/trs_state_save.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "trs.h"

namespace {

// Checks the state file at two levels: the bytes that the save and load primitives exchange with a
// stream, and the way whole-file load and save refuse bad input. The primitive tests share one
// temporary stream, so its position matters: helpers rewind after reading or writing, which lets a
// load start at the first saved byte. The primitives report trouble only through a global flag,
// which is cleared around each test. The container tests work on real files in a private directory
// and look at the return value and the text on standard error.
class Primitives : public ::testing::Test {
 protected:
  FILE* file = nullptr;
  void SetUp() override {
    file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    trs_state_load_failed = 0;
  }
  void TearDown() override {
    std::fclose(file);
    trs_state_load_failed = 0;
  }
  // Reads from the start to the end of the file, not just the last save. A loop that rewinds and
  // saves again therefore gets a clean result only while each case encodes to the same number of
  // bytes; a shorter one would leave the tail of its predecessor.
  std::vector<std::uint8_t> written() {
    std::fflush(file);
    std::rewind(file);
    std::vector<std::uint8_t> out;
    // Must be an int: in a char, a data byte of 0xFF could not be told from EOF.
    int c;
    while ((c = std::fgetc(file)) != EOF) out.push_back(static_cast<std::uint8_t>(c));
    std::rewind(file);
    return out;
  }
  // Writes at the current position, so a caller that has already read from the stream must rewind
  // first.
  void put(const std::vector<std::uint8_t>& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
  }
  void put(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
  }
};

using Bytes = std::vector<std::uint8_t>;

TEST_F(Primitives, SignAndMagnitudeInt) {
  struct Case {
    int value;
    Bytes bytes;
    int reads_back;
  };
  // The low 31 bits hold the magnitude and the top bit the sign: -300 is 0x12C with 0x80 set in
  // the last byte, giving 2C 01 00 80. The lowest int has a magnitude of 2^31, which does not fit,
  // so only the sign bit is left and it reads back as 0.
  const Case cases[] = {
      {0, {0, 0, 0, 0}, 0},
      {-1, {0x01, 0, 0, 0x80}, -1},
      {-300, {0x2C, 0x01, 0, 0x80}, -300},
      {300, {0x2C, 0x01, 0, 0}, 300},
      {0x12345678, {0x78, 0x56, 0x34, 0x12}, 0x12345678},
      {2147483647, {0xFF, 0xFF, 0xFF, 0x7F}, 2147483647},
      {-2147483647, {0xFF, 0xFF, 0xFF, 0xFF}, -2147483647},
      {-2147483647 - 1, {0, 0, 0, 0x80}, 0},  // no representation: minus zero
  };
  for (const Case& c : cases) {
    std::rewind(file);
    trs_save_int(file, &c.value, 1);
    EXPECT_EQ(written(), c.bytes) << c.value;
    // A value found in no case, so a load that stores nothing fails the comparison.
    int back = 12345;
    trs_load_int(file, &back, 1);
    EXPECT_EQ(back, c.reads_back) << c.value;
  }
}

TEST_F(Primitives, SignAndMagnitudeShort) {
  struct Case {
    std::int16_t value;
    Bytes bytes;
    std::int16_t reads_back;
  };
  // Here the sign shares a byte with the magnitude: the high byte of 300 is 0x01, and -300 turns
  // it into 0x81.
  const Case cases[] = {
      {-1, {0x01, 0x80}, -1},       {300, {0x2C, 0x01}, 300},  {-300, {0x2C, 0x81}, -300},
      {32767, {0xFF, 0x7F}, 32767}, {-32768, {0x00, 0x80}, 0},
  };
  for (const Case& c : cases) {
    std::rewind(file);
    trs_save_short(file, &c.value, 1);
    EXPECT_EQ(written(), c.bytes) << c.value;
    std::int16_t back = 99;
    trs_load_short(file, &back, 1);
    EXPECT_EQ(back, c.reads_back) << c.value;
  }
}

TEST_F(Primitives, UnsignedArraysAreLittleEndianElementByElement) {
  const std::uint8_t b8[3] = {1, 0xFE, 3};
  const std::uint16_t b16[2] = {0x1234, 0xFFFE};
  const std::uint32_t b32[2] = {3, 0xA1B2C3D4};
  const std::uint64_t b64[1] = {0x0102030405060708ull};
  trs_save_uint8(file, b8, 3);
  trs_save_uint16(file, b16, 2);
  trs_save_uint32(file, b32, 2);
  trs_save_uint64(file, b64, 1);
  // The arrays follow each other without padding or counts: 3 + 4 + 8 + 8 = 23 bytes.
  const Bytes expect = {1,    0xFE, 3,    0x34, 0x12, 0xFE, 0xFF, 3, 0, 0, 0, 0xD4,
                        0xC3, 0xB2, 0xA1, 8,    7,    6,    5,    4, 3, 2, 1};
  EXPECT_EQ(written(), expect);

  std::uint8_t r8[3];
  std::uint16_t r16[2];
  std::uint32_t r32[2];
  std::uint64_t r64[1];
  trs_load_uint8(file, r8, 3);
  trs_load_uint16(file, r16, 2);
  trs_load_uint32(file, r32, 2);
  trs_load_uint64(file, r64, 1);
  EXPECT_EQ(0, std::memcmp(r8, b8, 3));
  EXPECT_EQ(r16[1], 0xFFFE);
  EXPECT_EQ(r32[1], 0xA1B2C3D4u);
  EXPECT_EQ(r64[0], b64[0]);
  EXPECT_EQ(trs_state_load_failed, 0);
}

// An int kept as eight bytes: sign-extended, two's complement.
TEST_F(Primitives, WideIntIsEightBytesOfTwosComplement) {
  const int values[] = {-5, 0x7FFFFFFF, 300};
  trs_save_as<state_encoding::wide>(file, values, 3);
  const Bytes expect = {0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,
                        0,    0,    0,    0,    0x2C, 0x01, 0,    0,    0,    0,    0,    0};
  EXPECT_EQ(written(), expect);
  int back[3] = {};
  trs_load_as<state_encoding::wide>(file, back, 3);
  EXPECT_EQ(back[0], -5);
  EXPECT_EQ(back[1], 0x7FFFFFFF);
  EXPECT_EQ(back[2], 300);
  EXPECT_EQ(trs_state_load_failed, 0);
}

TEST_F(Primitives, WideIntBeyondAnIntMarksTheFile) {
  // In order: 2^31, one above the largest int; 2^32, whose low four bytes are zero and would pass
  // for 0 if the upper half were ignored; and -2^31 - 1, one below the smallest int.
  for (const Bytes& b : {Bytes{0, 0, 0, 0x80, 0, 0, 0, 0}, Bytes{0, 0, 0, 0, 1, 0, 0, 0},
                         Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}}) {
    std::rewind(file);
    put(b);
    // The flag stays set after a failure, so without this the second and third values would pass
    // on the strength of the first.
    trs_state_load_failed = 0;
    int back = 7;
    trs_load_as<state_encoding::wide>(file, &back, 1);
    EXPECT_EQ(trs_state_load_failed, 1);
  }
}

TEST_F(Primitives, FloatIsTwentyColumnsOfText) {
  const float values[] = {1.5f, -0.25f, 1.77408f};
  trs_save_float(file, values, 3);
  const std::string text(reinterpret_cast<const char*>(written().data()), 60);
  EXPECT_EQ(text.substr(0, 20), "            1.500000");
  EXPECT_EQ(text.substr(20, 20), "           -0.250000");
  EXPECT_EQ(text.substr(40, 20), "            1.774080");
  float back[3];
  trs_load_float(file, back, 3);
  EXPECT_FLOAT_EQ(back[0], 1.5f);
  EXPECT_FLOAT_EQ(back[1], -0.25f);
  // Six decimals are kept in the text, so the value may come back off by the rounding.
  EXPECT_NEAR(back[2], 1.77408f, 1e-6);
  EXPECT_EQ(trs_state_load_failed, 0);
}

TEST_F(Primitives, HugeFloatIsCutToTwentyCharacters) {
  // With six decimals this needs 28 characters: 21 digits, the point and the decimals. Uncut, it
  // would push every later field out of its column.
  const float big = 1e20f;
  trs_save_float(file, &big, 1);
  EXPECT_EQ(written().size(), 20u) << "exactly one field, whatever the value";
}

TEST_F(Primitives, FloatFieldThatIsNotANumberMarksTheFile) {
  // Exactly 20 characters, so the failure comes from the text and not from a short read.
  put(std::string("    not a number    "));
  float back = 3.0f;
  trs_load_float(file, &back, 1);
  EXPECT_EQ(back, 0.0f);
  EXPECT_EQ(trs_state_load_failed, 1);
}

TEST_F(Primitives, FileNames) {
  trs_save_filename(file, "");
  trs_save_filename(file, "disk0.dsk");
  // A name is a 16-bit little-endian length followed by its characters, with no terminator; the
  // empty name is the length alone.
  Bytes expect = {0, 0, 9, 0};
  for (char c : std::string("disk0.dsk")) expect.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(written(), expect);
  // Starts non-empty so that loading the empty name has to clear it.
  char name[TRS_PATH_MAX] = "junk";
  trs_load_filename(file, name);
  EXPECT_STREQ(name, "");
  trs_load_filename(file, name);
  EXPECT_STREQ(name, "disk0.dsk");
  EXPECT_EQ(trs_state_load_failed, 0);
}

TEST_F(Primitives, OverlongFileNameCannotOverrunTheBuffer) {
  Bytes b = {0x04, 0x01};  // 260 characters: one more than a buffer holds
  b.insert(b.end(), 260, 'x');
  b.push_back(0x5A);  // the next field
  put(b);
  // Guard bytes around the buffer catch an overrun.
  struct {
    char name[TRS_PATH_MAX];
    char guard[16];
  } buf;
  // Fills the name as well, so the empty string expected below has to come from the load.
  std::memset(&buf, 'G', sizeof buf);
  trs_load_filename(file, buf.name);
  EXPECT_EQ(trs_state_load_failed, 1);
  EXPECT_STREQ(buf.name, "");
  for (char g : buf.guard) ASSERT_EQ(g, 'G');
  std::uint8_t next = 0;
  trs_load_uint8(file, &next, 1);
  EXPECT_EQ(next, 0x5A) << "the name's characters were skipped";
}

TEST_F(Primitives, ShortReadZeroFillsAndMarksTheFile) {
  put(Bytes{0x11, 0x22, 0x33});
  std::uint32_t values[2] = {0xDEADBEEF, 0xDEADBEEF};
  trs_load_uint32(file, values, 2);
  // The three bytes present are kept as the low part and only the missing high byte becomes zero.
  EXPECT_EQ(values[0], 0x00332211u);
  EXPECT_EQ(values[1], 0u);
  EXPECT_EQ(trs_state_load_failed, 1);
}

// --- The container ------------------------------------------------------------------

class StateFile : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/pelion_state_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    std::system(cmd.c_str());
  }
  std::string path(const char* name) { return dir + "/" + name; }
  void write_file(const std::string& p, const Bytes& b) {
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  // The smallest file with a valid start: the banner, then the version as four little-endian
  // bytes, with no state after it.
  Bytes header(std::uint32_t version) {
    Bytes b(stateFileBanner, stateFileBanner + STATE_BANNER_LENGTH);
    for (int i = 0; i < 4; i++) b.push_back(static_cast<std::uint8_t>(version >> (8 * i)));
    return b;
  }
};

TEST_F(StateFile, MissingFileIsReported) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(trs_state_load(path("none.t8s").c_str()), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("failed to load State '" + path("none.t8s") + "': No such file"),
            std::string::npos)
      << err;
}

TEST_F(StateFile, SaveIntoMissingDirectoryIsReported) {
  testing::internal::CaptureStderr();
  std::string p = path("no/such/dir.t8s");
  EXPECT_EQ(trs_state_save(p.c_str()), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("failed to save State '" + p + "'"), std::string::npos) << err;
}

TEST_F(StateFile, FailedSaveLeavesTheEarlierFileAlone) {
  const std::string p = path("keep.t8s");
  // A directory is then put in the way of the temporary name, which blocks opening it for writing
  // even for root, whom permission bits would not stop.
  write_file(p, header(3));
  // The temporary file of the save cannot be created.
  ASSERT_EQ(mkdir((p + ".new").c_str(), 0700), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(trs_state_save(p.c_str()), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("failed to save State"), std::string::npos);
  FILE* f = std::fopen(p.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  // 22 bytes of banner and 4 of version.
  EXPECT_EQ(std::ftell(f), 26) << "the earlier file is untouched";
  std::fclose(f);
}

TEST_F(StateFile, WrongBannerIsRefused) {
  // The first byte, one inside and the last byte of the banner, so a comparison that stops early
  // is noticed.
  for (int pos : {0, 7, 21}) {
    Bytes b = header(3);
    // Flips a single bit; the version stays at 3, so the banner alone is the reason for refusal.
    b[pos] ^= 0x20;
    write_file(path("bad.t8s"), b);
    testing::internal::CaptureStderr();
    EXPECT_EQ(trs_state_load(path("bad.t8s").c_str()), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("failed to get State Banner from '" + path("bad.t8s") + "'"),
              std::string::npos)
        << pos << ": " << err;
  }
  // Ends inside the banner, which must give the same message as a wrong one.
  write_file(path("short.t8s"), Bytes{'p', 'e', 'l'});
  testing::internal::CaptureStderr();
  EXPECT_EQ(trs_state_load(path("short.t8s").c_str()), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("State Banner"), std::string::npos);
}

// Versions 3 and 4 are read; others are not.
TEST_F(StateFile, OtherVersionsAreRefused) {
  // 2 and 5 lie just outside the accepted range. 1000 is stored as E8 03 00 00, so its message is
  // right only if more than the lowest byte is decoded.
  for (std::uint32_t v : {0u, 2u, 5u, 1000u}) {
    write_file(path("v.t8s"), header(v));
    testing::internal::CaptureStderr();
    EXPECT_EQ(trs_state_load(path("v.t8s").c_str()), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("unsupported version " + std::to_string(v) + " of State file"),
              std::string::npos)
        << err;
  }
}

}  // namespace
