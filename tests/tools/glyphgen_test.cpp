// The glyph generator: the drawing format's directives give the bytes they
// describe, and every kind of mistake in a drawing stops the build with the
// file and line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class GlyphGenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    char tmpl[] = "/tmp/pelion_glyphgen_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Writes set 0 (and, unless given, sets 1-14 as copies of set 0).
  void write_sets(const std::string& set0, const std::string& set1 = "") {
    for (int n = 0; n < 15; n++) {
      char name[32];
      std::snprintf(name, sizeof name, "/%02d-s.txt", n);
      std::ofstream f(dir_ + name);
      if (n == 0) {
        f << set0;
      } else if (n == 1 && !set1.empty()) {
        f << set1;
      } else {
        f << "width 8\ncopy 0x00-0xFF from 0x00 set 0\n";
      }
    }
  }

  // Runs the generator; returns its exit status and keeps its messages.
  int run() {
    const std::string cmd = "python3 '" PELION_SOURCE_DIR "/tools/glyphgen.py' '" + dir_ + "' '" +
                            dir_ + "/out.inc' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    messages_.clear();
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) messages_ += buf;
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The 12 bytes the output gives for one code of one set.
  std::vector<int> glyph(int set, int code) {
    std::ifstream f(dir_ + "/out.inc");
    std::string line;
    int current = -1;
    char tag[16];
    std::snprintf(tag, sizeof tag, "// 0x%02X", code);
    while (std::getline(f, line)) {
      if (line.find("// set ") != std::string::npos)
        current = std::stoi(line.substr(line.find("// set ") + 7));
      if (current == set && line.find(tag) != std::string::npos) {
        std::vector<int> bytes;
        std::stringstream ss(line.substr(line.find('{') + 1));
        std::string item;
        while (bytes.size() < 12 && std::getline(ss, item, ','))
          bytes.push_back(std::stoi(item, nullptr, 16));
        return bytes;
      }
    }
    return {};
  }

  std::string dir_;
  std::string messages_;
};

TEST_F(GlyphGenTest, DirectivesGiveTheBytesTheyDescribe) {
  write_sets(
      "# a comment line\n"
      "width 8\n"
      "top 2\n"
      "blank 0x00-0xFF\n"
      "glyph 0x41 'A'   # leftmost character is bit 0\n"
      "#.......\n"
      ".#......\n"
      "......##\n"
      "\n"
      "glyph 0x42 at 0 on 0x41 'B'\n"
      "...#....\n"
      "copy 0x43-0x44 from 0x41\n"
      "bold 0x44\n"
      "blocks 0x95\n");
  ASSERT_EQ(run(), 0) << messages_;
  EXPECT_EQ(glyph(0, 0x41), (std::vector<int>{0, 0, 0x01, 0x02, 0xC0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(glyph(0, 0x42), (std::vector<int>{0x08, 0, 0x01, 0x02, 0xC0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(glyph(0, 0x43), glyph(0, 0x41));
  // 0x44 is the copy of 0x42, widened; the pixel in the last column stays in the cell.
  EXPECT_EQ(glyph(0, 0x44), (std::vector<int>{0x18, 0, 0x03, 0x06, 0xC0, 0, 0, 0, 0, 0, 0, 0}));
  // Pattern 0x15: the left half of all three bands.
  EXPECT_EQ(glyph(0, 0x95), std::vector<int>(12, 0x0F));
  EXPECT_EQ(glyph(7, 0x41), glyph(0, 0x41));  // copied from set 0 by reference
}

TEST_F(GlyphGenTest, MistakesAreReportedWithTheirPlace) {
  std::string thirteen_rows = "width 8\nblank 0x00-0xFF\nglyph 0x41 at 0\n";
  for (int r = 0; r < 13; r++) thirteen_rows += "#.......\n";
  struct Case {
    std::string set0, set1, message;
  };
  const Case cases[] = {
      {"width 8\nblank 0x00-0xFE\n", "", "codes not defined: 0xFF"},
      {"width 6\nblank 0x00-0xFF\nglyph 0x41\n#.#.#.#.\n", "", "00-s.txt:4: row is not 6 wide"},
      {"width 8\nfrobnicate 3\n", "", "00-s.txt:2: unknown directive"},
      {"width 8\nglyph 0x100\n#.......\n", "", "out of range"},
      {thirteen_rows, "", "00-s.txt:16: more than 12 rows"},
      {"width 8\ncopy 0x00-0xFF from 0x00 set 1\n", "width 8\ncopy 0x00-0xFF from 0x00 set 0\n",
       "circle"},
      {"width 8\nglyph 0x41 at\n#.......\n", "", "00-s.txt:2: unexpected"},
      {"width 8\ncopy 0x00-0x10 from 0xF8\n", "", "runs past 0xFF"},
      {"width 8\nblank 0x00-0xFF\nglyph 0x41\n\n", "", "glyph without a drawing"},
      {"width 8\nblank 0x00-0xFF\ncopy 0x41 from 0x41 set 22\n", "",
       "no file for character set 22"},
  };
  for (const auto& c : cases) {
    write_sets(c.set0, c.set1);
    EXPECT_NE(run(), 0) << c.set0;
    EXPECT_NE(messages_.find(c.message), std::string::npos) << c.message << " / " << messages_;
  }
}

}  // namespace
