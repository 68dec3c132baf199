// Option table, command line and configuration file.
#include "display/trs_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/trs_imp_exp.h"
#include "bridge/trs_printer.h"
#include "bridge/trs_uart.h"
#include "core/odd_files.h"
#include "core/trs_interrupt.h"
#include "display/trs_events.h"
#include "display/trs_hires.h"
#include "display/trs_screen.h"
#include "machine/trs_memory.h"
#include "machine/trs_sdl_keyboard.h"
#include "storage/trs_cassette.h"
#include "storage/trs_disk.h"
#include "storage/trs_hard.h"
#include "storage/trs_stringy.h"

// Declared by hand, so the compiler does not check these types against the definitions; keep them
// in step.
extern int cassette_default_sample_rate;
extern int trs_sound;

namespace {

// Reads in binary, so line ends arrive unchanged. A file that cannot be opened gives an empty
// string, which the test for an overlong HOME uses.
std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Line ends are dropped, so a missing final newline goes unnoticed here.
std::vector<std::string> read_lines(const std::string& name) {
  std::ifstream in(name);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

void write_file(const std::string& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary);
  out << text;
}

// Settings that the configuration defaults leave alone, back to their values
// at program start.
void program_start_values() {
  // Loading a configuration does not reset these globals, so without this a value set by one test
  // or one case would carry over into the next. A new setting that the configuration defaults
  // leave alone belongs in this list.
  speedup = 1;
  clock_mhz_1 = 1.77408f;
  clock_mhz_3 = 2.02752f;
  clock_mhz_4 = 4.05504f;
  timer_overclock = 0;
  timer_overclock_rate = 5;
  trs_sound = 1;
  mousepointer = 1;
  for (int& m : jbutton_map) m = -1;
  huffman = hypermem = selector = supermem = lubomir = megamem = 0;
  lowe_le18 = 0;
  stringy = 0;
  trs_printer = 0;
  jaxis_mapped = 0;
  debugger = 0;
  trs_uart_name[0] = '\0';
}

// Gives each test a folder of its own and points HOME at it, so that the default configuration
// file is created and read there and not in the home folder of whoever runs the tests. The
// settings are globals shared by the whole process, so SetUp first brings them back to known
// values.
class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the final name in place of the X characters.
    char tmpl[] = "/tmp/pelion_options_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    const char* home = std::getenv("HOME");
    // Remembers whether HOME existed at all, so that TearDown can tell an unset variable from an
    // empty one.
    had_home = home != nullptr;
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (had_home) old_home = home;
    setenv("HOME", dir.c_str(), 1);
    program_start_values();
    trs_config_file[0] = '\0';
    // Start every test from the configuration defaults (an empty file).
    write_file(path("empty.t8c"), "");
    // Names a file on purpose: with an empty name the loader would look for the default file under
    // HOME, create it and return -1.
    std::snprintf(trs_config_file, TRS_PATH_MAX, "%s", path("empty.t8c").c_str());
    ASSERT_EQ(trs_load_config_file(), 0);
  }
  void TearDown() override {
    // Empties the drives before the folder with their images is deleted.
    for (int i = 0; i < NDRIVES; i++) trs_disk_remove(i);
    if (had_home) {
      setenv("HOME", old_home.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    trs_model = 1;
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  // Returns the name without a closing separator; code that sets a folder variable directly has to
  // add it, as the variables hold it.
  std::string make_dir(const std::string& name) const {
    std::string p = path(name);
    mkdir(p.c_str(), 0700);
    return p;
  }

  // Runs the command line "pelion args..." and returns what it reported.
  std::string run(std::vector<std::string> args, int* debug_flag = nullptr) {
    // The parser takes char**, so each argument gets a writable, zero-terminated buffer of its own
    // instead of a pointer into a constant string.
    std::vector<std::vector<char>> storage;
    // The parser expects the program name first. The list is passed by value, so the caller's
    // table of cases stays as it was.
    args.insert(args.begin(), "pelion");
    for (const std::string& a : args) {
      storage.emplace_back(a.begin(), a.end());
      storage.back().push_back('\0');
    }
    std::vector<char*> argv;
    // The pointers are taken only when storage has its final size. The closing null pointer is not
    // part of the count passed to the parser.
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    // Stays -1 if the parser never sets the flag, which a caller can tell from 0 and 1.
    int dbg = -1;
    testing::internal::CaptureStderr();
    trs_parse_command_line(static_cast<int>(args.size()), argv.data(), &dbg);
    std::string err = testing::internal::GetCapturedStderr();
    if (debug_flag != nullptr) *debug_flag = dbg;
    return err;
  }

  // Loads a configuration file with the given text; returns the messages.
  std::string load(const std::string& text, int* result = nullptr) {
    write_file(path("test.t8c"), text);
    // The loader takes its file name from this global, so it has to be set before each load. The
    // same file is rewritten every time, and nothing of an earlier text remains.
    std::snprintf(trs_config_file, TRS_PATH_MAX, "%s", path("test.t8c").c_str());
    testing::internal::CaptureStderr();
    int r = trs_load_config_file();
    std::string err = testing::internal::GetCapturedStderr();
    if (result != nullptr) *result = r;
    return err;
  }

  // Every setting away from its default, with media from small fixtures.
  struct Configured {
    // The paths made for the fixtures, from which the expected lines are built. The folder names
    // end with the separator, except emt_root.
    std::string cass_dir, disk_dir, set_dir, hard_dir, printer_dir, state_dir, disk_image, emt_root;
  };
  Configured configure_everything();

  std::string dir;
  std::string old_home;
  bool had_home = false;
};

// Plain settings are assigned directly; images go through their insert and attach functions, so
// those files have to exist first. The values here and the expected lines in
// WritesEveryLineInOrder must be changed together.
Options::Configured Options::configure_everything() {
  Configured c;
  c.cass_dir = make_dir("cass") + "/";
  c.disk_dir = make_dir("disks") + "/";
  c.set_dir = make_dir("sets") + "/";
  c.hard_dir = make_dir("hard") + "/";
  c.printer_dir = make_dir("print") + "/";
  c.state_dir = make_dir("state") + "/";
  c.disk_image = path("boot.dsk");
  write_file(c.disk_image, std::string(256 * 10, 'X'));
  std::string cas = path("tape.cas");
  write_file(cas, std::string(16, 'U'));
  std::string hdv = path("hard.hdv");
  std::string hard(512, '\0');
  hard[0] = '\x56';  // a hard-disk image header: ids and version
  hard[1] = '\xCB';
  hard[2] = '\x10';
  write_file(hdv, hard);
  std::string esf = path("wafer.esf");
  write_file(esf, std::string(64, '\0'));

  background = 0x123456;
  window_border_width = 7;
  std::snprintf(trs_cass_dir, TRS_PATH_MAX, "%s", c.cass_dir.c_str());
  trs_cassette_insert(cas.c_str());
  trs_charset1 = 0;
  trs_charset3 = 6;
  trs_charset4 = 7;
  clock_mhz_1 = 2.5f;
  clock_mhz_3 = 3.25f;
  clock_mhz_4 = 8.0f;
  trs_disk_insert(0, c.disk_image.c_str());
  std::snprintf(trs_disk_dir, TRS_PATH_MAX, "%s", c.disk_dir.c_str());
  std::snprintf(trs_disk_set_dir, TRS_PATH_MAX, "%s", c.set_dir.c_str());
  trs_disk_doubler = 1;
  trs_emtsafe = 0;
  c.emt_root = make_dir("share");
  std::snprintf(trs_emt_root, TRS_PATH_MAX, "%s", c.emt_root.c_str());
  fullscreen = 1;
  foreground = 0xABCDEF;
  // Comes out as 0x10203: colours are written without leading zeros.
  gui_background = 0x010203;
  gui_foreground = 0xFEDCBA;
  trs_hard_attach(2, hdv.c_str());
  std::snprintf(trs_hard_dir, TRS_PATH_MAX, "%s", c.hard_dir.c_str());
  trs_hd_boot = 1;
  // Huffman and hypermem switch each other off when read, and so do selector and supermem. Only
  // one of each pair is set here, since a file with both on could not be read back to the same
  // state.
  huffman = 1;
  hypermem = 0;
  jaxis_mapped = 1;
  // Three kinds of value in turn: -1, a positive code and a code below -1. Buttons 0 to 5 get -1,
  // 101, -12, -1, 104, -15, so an entry that moved by one place shows.
  for (int i = 0; i < JOY_BUTTONS; i++)
    jbutton_map[i] = i % 3 == 0 ? -1 : (i % 3 == 1 ? 100 + i : -10 - i);
  trs_joystick_num = -1;
  trs_keypad_joystick = 0;
  stretch_amount = 1234;
  lowe_le18 = 1;
  lowercase = 0;
  lubomir = 1;
  megamem = 1;
  grafyx_microlabs = 1;
  trs_model = 5;
  mousepointer = 0;
  trs_printer = 1;
  std::snprintf(trs_printer_dir, TRS_PATH_MAX, "%s", c.printer_dir.c_str());
  resize3 = 0;
  resize4 = 1;
  std::snprintf(romfile, TRS_PATH_MAX, "%s", "a.rom");
  std::snprintf(romfile3, TRS_PATH_MAX, "%s", "my model 3.rom");
  romfile4p[0] = '\0';
  cassette_default_sample_rate = 22050;
  scale = 3;
  window_scale = 3;
  scanlines = 1;
  scanshade = 200;
  selector = 0;
  supermem = 1;
  std::snprintf(trs_uart_name, TRS_PATH_MAX, "%s", "/dev/ttyS1");
  // Called instead of setting trs_kb_bracket_state, because the key table has to change along with
  // the state.
  trs_kb_bracket(1);
  trs_show_led = 0;
  // Differs from the default 5,5,5,5,8,8,8,8 in drives 0, 2, 4 and 6, and has no regular pattern,
  // so sizes given to the wrong drive show up.
  const int sizes[8] = {8, 5, 8, 5, 5, 8, 5, 8};
  for (int i = 0; i < 8; i++) trs_disk_setsize(i, sizes[i]);
  trs_sound = 0;
  speedup = 6;
  std::snprintf(trs_state_dir, TRS_PATH_MAX, "%s", c.state_dir.c_str());
  stringy_insert(5, esf.c_str());
  stringy = 1;
  trs_uart_switches = 0x3A;
  trs_disk_truedam = 1;
  timer_overclock = 1;
  timer_overclock_rate = 7;
  return c;
}

// A null name counts as an empty drive and gives "key="; a string must not be built from a null
// pointer.
std::string media(const char* key, const char* name) {
  return std::string(key) + "=" + (name ? name : "");
}

// Compares the complete file, so a new option needs its line here at the place where it is
// written. Flags appear as their bare name, or as the opposite name when off, such as noresize3 or
// hideled.
TEST_F(Options, WritesEveryLineInOrder) {
  Configured c = configure_everything();
  ASSERT_EQ(trs_write_config_file(path("out.t8c").c_str()), 0);
  const std::vector<std::string> expected = {
      "background=0x123456",
      "borderwidth=7",
      "cassdir=" + c.cass_dir,
      media("cassette", trs_cassette_getfilename()),
      "charset1=early",
      "charset3=bold",
      "charset4=katakana",
      "clock1=2.50",
      "clock3=3.25",
      "clock4=8.00",
      "disk0=" + c.disk_image,
      "disk1=",
      "disk2=",
      "disk3=",
      "disk4=",
      "disk5=",
      "disk6=",
      "disk7=",
      "diskdir=" + c.disk_dir,
      "disksetdir=" + c.set_dir,
      "doubler=percom",
      "noemtsafe",
      "emtroot=" + c.emt_root,
      "fullscreen",
      "foreground=0xabcdef",
      "guibackground=0x10203",
      "guiforeground=0xfedcba",
      media("hard0", trs_hard_getfilename(0)),
      media("hard1", trs_hard_getfilename(1)),
      "hard2=" + path("hard.hdv"),
      media("hard3", trs_hard_getfilename(3)),
      "harddir=" + c.hard_dir,
      "hdboot",
      "huffman",
      "nohypermem",
      "joyaxismapped",
      "joybuttonmap=-1,101,-12,-1,104,-15,-1,107,-18,-1,110,-21,-1,113,-24,-1,116,-27,-1,119",
      "joysticknum=none",
      "nokeypadjoy",
      "keystretch=1234",
      "le18",
      "nolowercase",
      "lubomir",
      "megamem",
      "microlabs",
      "model=4P",
      "nomousepointer",
      "printer=1",
      "printerdir=" + c.printer_dir,
      "noresize3",
      "resize4",
      "romfile=a.rom",
      "romfile3=my model 3.rom",
      "romfile4p=",
      "samplerate=22050",
      "scale=3",
      "scanlines",
      "scanshade=200",
      "noselector",
      "serial=/dev/ttyS1",
      "shiftbracket",
      "hideled",
      "sizemap=8,5,8,5,5,8,5,8",
      "nosound",
      "speedup=tcs speedmaster",
      "statedir=" + c.state_dir,
      "stringy",
      "supermem",
      "switches=0x3a",
      "truedam",
      "turbo",
      "turborate=7",
      media("wafer0", stringy_get_name(0)),
      media("wafer1", stringy_get_name(1)),
      media("wafer2", stringy_get_name(2)),
      media("wafer3", stringy_get_name(3)),
      media("wafer4", stringy_get_name(4)),
      media("wafer5", stringy_get_name(5)),
      media("wafer6", stringy_get_name(6)),
      media("wafer7", stringy_get_name(7)),
  };
  std::vector<std::string> got = read_lines(path("out.t8c"));
  // An assertion and not an expectation, because the loop below uses the same index for both
  // lists.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); i++)
    EXPECT_EQ(got[i], expected[i]) << "line " << i + 1;
  // Every name written is an option of the table, with an argument exactly
  // when the line has a value.
  for (const std::string& line : got) {
    // For a flag find returns npos, and substr(0, npos) is then the whole line.
    std::size_t eq = line.find('=');
    const trs_option* o = trs_find_option(line.substr(0, eq).c_str());
    ASSERT_NE(o, nullptr) << line;
    EXPECT_EQ(o->hasArg != 0, eq != std::string::npos) << line;
  }
}

// Compares files instead of variables: a.t8c holds the settings, b.t8c proves that they were
// really moved away, and c.t8c, written after a.t8c is loaded again, must equal the first line by
// line. A setting added to the writer is then covered without a change here, provided its value in
// configure_everything differs from the default.
TEST_F(Options, RoundTripRestoresEverySetting) {
  configure_everything();
  ASSERT_EQ(trs_write_config_file(path("a.t8c").c_str()), 0);

  // Move every setting somewhere else: the defaults, then the settings the
  // defaults do not touch.
  ASSERT_EQ(load(""), "");
  // Each value differs from the one in configure_everything. The defaults do not touch these
  // settings, so if they kept their values, a line that the reader ignored would pass unseen.
  speedup = 0;
  clock_mhz_1 = clock_mhz_3 = clock_mhz_4 = 1.0f;
  timer_overclock = 0;
  timer_overclock_rate = 2;
  for (int& m : jbutton_map) m = 3;
  huffman = 0;
  hypermem = 1;
  selector = 1;
  supermem = 0;
  lubomir = megamem = lowe_le18 = stringy = trs_printer = jaxis_mapped = 0;
  trs_sound = 1;
  mousepointer = 1;
  std::snprintf(trs_uart_name, TRS_PATH_MAX, "%s", "elsewhere");
  ASSERT_EQ(trs_write_config_file(path("b.t8c").c_str()), 0);
  // If both files were equal, loading the first again would prove nothing.
  ASSERT_NE(read_file(path("a.t8c")), read_file(path("b.t8c")));

  std::snprintf(trs_config_file, TRS_PATH_MAX, "%s", path("a.t8c").c_str());
  ASSERT_EQ(trs_load_config_file(), 0);
  ASSERT_EQ(trs_write_config_file(path("c.t8c").c_str()), 0);
  std::vector<std::string> a = read_lines(path("a.t8c"));
  std::vector<std::string> c = read_lines(path("c.t8c"));
  ASSERT_EQ(a.size(), c.size());
  for (std::size_t i = 0; i < a.size(); i++) EXPECT_EQ(c[i], a[i]) << "line " << i + 1;
  // Checked directly as well, since writer and reader could agree on the same wrong text.
  EXPECT_EQ(trs_model, 5);
  EXPECT_EQ(scale, 3);
  EXPECT_EQ(window_scale, 3);
}

TEST_F(Options, DefaultFileIsCreatedAtFirstStart) {
  trs_config_file[0] = '\0';
  testing::internal::CaptureStderr();
  // The result is -1 even though the file has now been created: no configuration was read in this
  // call. The name of the new file is left in trs_config_file.
  EXPECT_EQ(trs_load_config_file(), -1);
  std::string err = testing::internal::GetCapturedStderr();
  std::string name = path(".pelion.t8c");
  EXPECT_STREQ(trs_config_file, name.c_str());
  EXPECT_NE(err.find("create default configuration: '" + name + "'"), std::string::npos) << err;
  std::vector<std::string> lines = read_lines(name);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "background=0x0");
  EXPECT_EQ(lines.back(), "wafer7=");
  // The next start reads it.
  trs_config_file[0] = '\0';
  // The loader filled in the name, so it is emptied again above to make this a true second start;
  // 0 shows that the file was found and read.
  EXPECT_EQ(trs_load_config_file(), 0);
}

TEST_F(Options, WithoutHomeTheDefaultFileIsInTheCurrentFolder) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The file is created in the current folder, so the test moves into its own folder first.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  unsetenv("HOME");
  trs_config_file[0] = '\0';
  testing::internal::CaptureStderr();
  int r = trs_load_config_file();
  testing::internal::GetCapturedStderr();
  // Goes back before the checks, so that a failure does not leave later tests in a folder that is
  // about to be deleted.
  EXPECT_EQ(chdir(cwd), 0);
  EXPECT_EQ(r, -1);
  // Without HOME the name has no leading dot, unlike ~/.pelion.t8c.
  EXPECT_STREQ(trs_config_file, "./pelion.t8c");
  struct stat st;
  // Looks with the full path, since the current folder has been changed back.
  EXPECT_EQ(stat(path("pelion.t8c").c_str(), &st), 0);
}

TEST_F(Options, NamedFileThatCannotBeReadFails) {
  std::string name = path("missing.t8c");
  std::snprintf(trs_config_file, TRS_PATH_MAX, "%s", name.c_str());
  testing::internal::CaptureStderr();
  // The name was given, so this is an error and not a first start, though both return -1; the
  // message tells them apart.
  EXPECT_EQ(trs_load_config_file(), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("failed to load '" + name + "': No such file or directory"), std::string::npos)
      << err;
  struct stat st;
  EXPECT_NE(stat(name.c_str(), &st), 0);  // a named file is never created
}

TEST_F(Options, WriteToUnwritablePlaceFails) {
  // The parent folder is missing, so the write fails whatever rights the user has, which a
  // read-only folder would not ensure for root.
  std::string name = path("no/such/folder.t8c");
  testing::internal::CaptureStderr();
  EXPECT_EQ(trs_write_config_file(name.c_str()), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("failed to write '" + name + "'"), std::string::npos) << err;
}

TEST_F(Options, ConfigurationLineRules) {
  load("  scale  =  3  \n");
  EXPECT_EQ(scale, 3);
  load("scale\n");  // needs an argument: ignored
  // Not the 3 of the load before: each load starts from the defaults, so an ignored line leaves 1.
  EXPECT_EQ(scale, 1);
  load("fullscreen=0\n");  // a flag ignores its value
  // A flag is switched on by its name alone, so fullscreen=0 turns full screen on; nofullscreen
  // turns it off.
  EXPECT_EQ(fullscreen, 1);
  // Names match in any case, and the carriage return of a DOS line end is not part of the value.
  load("SCALE=2\r\nNoFullScreen\r\n");
  EXPECT_EQ(scale, 2);
  EXPECT_EQ(fullscreen, 0);
  // Blanks around the value go, blanks inside it stay; the name of this kit needs them.
  load("speedup = tcs speedmaster \n");
  EXPECT_EQ(speedup, 6);
  load("romfile3 = name with blanks.rom\n");
  EXPECT_STREQ(romfile3, "name with blanks.rom");
}

TEST_F(Options, DefaultsAreSetBeforeEveryFile) {
  load("scale=4\nm3\nborderwidth=9\nnoemtsafe\nemtroot=/\nkeystretch=1\nshiftbracket\n");
  // These assertions make sure that the first load took effect; otherwise the checks after the
  // empty file could pass without any reset.
  ASSERT_STREQ(trs_emt_root, "/");
  ASSERT_EQ(scale, 4);
  ASSERT_EQ(trs_kb_bracket_state, 1);
  load("");
  EXPECT_EQ(scale, 1);
  EXPECT_EQ(trs_model, 1);
  EXPECT_EQ(window_border_width, 2);
  EXPECT_EQ(trs_emtsafe, 1);
  EXPECT_STREQ(trs_emt_root, "") << "the traps are not confined by default";
  EXPECT_EQ(stretch_amount, 4000);
  EXPECT_EQ(trs_kb_bracket_state, 0);
  // Shows that the key table went back too, and not just the state variable. The plus sign turns
  // the character into an int for use as an index.
  EXPECT_EQ(ascii_key_table[+'['].shift_action, TK_FORCENOSHIFT);
  EXPECT_EQ(background, 0);
  EXPECT_EQ(foreground, 0xE0E0FF);
  EXPECT_EQ(gui_background, 0x344843);
  EXPECT_EQ(gui_foreground, 0xE0E0FF);
  EXPECT_EQ(cassette_default_sample_rate, 44100);
  EXPECT_STREQ(trs_disk_dir, ".");
  EXPECT_STREQ(romfile, "level2.rom");
  EXPECT_STREQ(romfile3, "model3.rom");
  EXPECT_STREQ(romfile4p, "model4p.rom");
  EXPECT_EQ(resize3, 1);
  EXPECT_EQ(resize4, 0);
  EXPECT_EQ(scanshade, 0x7F);
  EXPECT_EQ(trs_charset1, 3);
  EXPECT_EQ(trs_charset3, 4);
  EXPECT_EQ(trs_charset4, 8);
  EXPECT_EQ(trs_disk_doubler, 3);
  EXPECT_EQ(trs_uart_switches, 0x6F);
  EXPECT_EQ(trs_joystick_num, 0);
  EXPECT_EQ(trs_show_led, 1);
  const int sizes[8] = {5, 5, 5, 5, 8, 8, 8, 8};
  for (int i = 0; i < 8; i++) EXPECT_EQ(trs_disk_getsize(i), sizes[i]) << i;
}

TEST_F(Options, GarbageFileLoadsAndAppliesWhatIsValid) {
  std::string text;
  // The length is given because the text holds bytes that are not printable: 4 + 9 + 1 = 14.
  text += std::string("\x01\x02\xff\xfe garbage \x7f", 14) + "\n";
  text += std::string(1000, 'x') + "scale=4\n";            // tail of an over-long line
  text += "borderwidth=9" + std::string(400, ' ') + "\n";  // over-long, valid head
  text += "=5\n";
  text += "unknownname=3\n";
  text += "disk0\n";       // a media option without a value
  text += "keystretch\n";  // no value: not applied
  text += "# comment\n";
  text += "\n";
  text += "   \n";
  text += "model=4\n";
  text += "charset1=q\n";
  // The length of 17 takes in the zero byte after the 7, the four letters and the closing zero of
  // the literal (11 + 1 + 4 + 1). The value ends at the first zero byte, so 7 is what counts.
  text += std::string("scanshade=7\0junk", 17) + "\n";
  text += "turborate=9";  // no final newline
  int r = 0;
  std::string err = load(text, &r);
  EXPECT_EQ(r, 0);
  // The tail of the overlong line holds "scale=4"; it must not be read as a line of its own.
  EXPECT_EQ(scale, 1);
  EXPECT_EQ(window_border_width, 9);
  EXPECT_EQ(stretch_amount, 4000);
  EXPECT_EQ(trs_model, 4);
  // A value that is not known is reported and leaves the default, 3.
  EXPECT_EQ(trs_charset1, 3);
  EXPECT_EQ(scanshade, 7);
  EXPECT_EQ(timer_overclock_rate, 9);
  EXPECT_NE(err.find("unknown charset1: 'q'"), std::string::npos) << err;
  // An unknown name in a file is skipped without a message, whereas the command line reports an
  // unrecognized option.
  EXPECT_EQ(err.find("unknownname"), std::string::npos) << err;
}

// The value is a function, because the global has to be read after the command line has run and
// not while the table is built.
struct NumberCase {
  std::vector<std::string> args;
  std::function<int()> value;
  int expected;
};

TEST_F(Options, CommandLineArgumentsAreParsedAndClamped) {
  // Numbers out of range are treated in two ways. Some end at a limit, as -scale 9 gives 4 and
  // -turborate 0 gives 1; others fall back to the default, as -borderwidth 60 gives 2 and
  // -keystretch -5 gives 4000. Colours are hexadecimal with or without 0x, but -switches reads 31
  // as decimal and only 0X1F as hexadecimal.
  const NumberCase cases[] = {
      {{"-scale", "9"}, [] { return scale; }, 4},
      {{"-scale", "0"}, [] { return scale; }, 1},
      {{"-scale", "3"}, [] { return window_scale; }, 3},
      {{"-borderwidth", "60"}, [] { return window_border_width; }, 2},
      {{"-bw", "-1"}, [] { return window_border_width; }, 2},
      {{"-bw", "50"}, [] { return window_border_width; }, 50},
      {{"-keystretch", "-5"}, [] { return stretch_amount; }, 4000},
      {{"-keystretch", "0"}, [] { return stretch_amount; }, 0},
      {{"-samplerate", "96000"}, [] { return cassette_default_sample_rate; }, 44100},
      {{"-samplerate", "-5"}, [] { return cassette_default_sample_rate; }, 44100},
      {{"-samplerate", "8000"}, [] { return cassette_default_sample_rate; }, 8000},
      {{"-turborate", "0"}, [] { return timer_overclock_rate; }, 1},
      {{"-scanshade", "511"}, [] { return scanshade; }, 255},
      {{"-bg", "0x00ff00"}, [] { return background; }, 0x00FF00},
      {{"-fg", "ff0000"}, [] { return foreground; }, 0xFF0000},
      {{"-guibg", "0X10"}, [] { return gui_background; }, 0x10},
      {{"-charset1", "W"}, [] { return trs_charset1; }, 3},
      {{"-charset1", "7"}, [] { return trs_charset1; }, 3},
      {{"-charset1", "12"}, [] { return trs_charset1; }, 12},
      {{"-charset1", "early"}, [] { return trs_charset1; }, 0},
      {{"-charset1", "ht-1080z"}, [] { return trs_charset1; }, 11},
      {{"-charset4", "international"}, [] { return trs_charset4; }, 8},
      {{"-charset4", "bold"}, [] { return trs_charset4; }, 9},
      {{"-charset4", "5"}, [] { return trs_charset4; }, 8},
      {{"-charset3", "2"}, [] { return trs_charset3; }, 4},
      {{"-charset3", "Bold"}, [] { return trs_charset3; }, 6},
      {{"-charset3", "5"}, [] { return trs_charset3; }, 5},
      {{"-joysticknum", "NONE"}, [] { return trs_joystick_num; }, -1},
      {{"-joysticknum", "2"}, [] { return trs_joystick_num; }, 2},
      {{"-model", "4p"}, [] { return trs_model; }, 5},
      {{"-model", "IVp"}, [] { return trs_model; }, 5},
      {{"-model", "iii"}, [] { return trs_model; }, 3},
      {{"-model", "I"}, [] { return trs_model; }, 1},
      {{"-M4P"}, [] { return trs_model; }, 5},
      {{"-m3"}, [] { return trs_model; }, 3},
      {{"-speedup", "cp"}, [] { return speedup; }, 4},
      {{"-speedup", "Holmes"}, [] { return speedup; }, 2},
      {{"-speedup", "none"}, [] { return speedup; }, 0},
      {{"-speedup", "lnw80"}, [] { return speedup; }, 5},
      {{"-doubler", "r"}, [] { return trs_disk_doubler; }, 2},
      {{"-doubler", "percom"}, [] { return trs_disk_doubler; }, 1},
      {{"-doubler", "none"}, [] { return trs_disk_doubler; }, 0},
      {{"-doubler", "x"}, [] { return trs_disk_doubler; }, 3},
      {{"-printer", "5"}, [] { return trs_printer; }, 0},
      {{"-printer", "1"}, [] { return trs_printer; }, 1},
      {{"-printer", "text"}, [] { return trs_printer; }, 1},
      {{"-switches", "0X1F"}, [] { return trs_uart_switches; }, 0x1F},
      {{"-switches", "31"}, [] { return trs_uart_switches; }, 31},
      {{"-nolowercase"}, [] { return lowercase; }, 0},
      {{"-turbo"}, [] { return timer_overclock; }, 1},
      {{"-nosound"}, [] { return trs_sound; }, 0},
      {{"-fs"}, [] { return fullscreen; }, 1},
      {{"-hideled"}, [] { return trs_show_led; }, 0},
      {{"-joyaxismapped"}, [] { return jaxis_mapped; }, 1},
      {{"-nomousepointer"}, [] { return mousepointer; }, 0},
      {{"-nokeypadjoy"}, [] { return trs_keypad_joystick; }, 0},
      {{"-stringy"}, [] { return stringy; }, 1},
      {{"-huffman", "-hypermem"}, [] { return huffman * 10 + hypermem; }, 1},
      {{"-hypermem", "-huffman"}, [] { return huffman * 10 + hypermem; }, 10},
      {{"-selector", "-supermem"}, [] { return selector * 10 + supermem; }, 1},
      {{"-supermem", "-selector"}, [] { return selector * 10 + supermem; }, 10},
      {{"-huffman", "-nohypermem"}, [] { return huffman * 10 + hypermem; }, 10},
  };
  for (const NumberCase& c : cases) {
    // Needed for every case, as sound, speedup, huffman and others are not reset by the
    // configuration that each run loads.
    program_start_values();
    std::string err = run(c.args);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    // Two flags are packed into one number for the exclusive pairs: 10 means only the first is on,
    // 1 only the second. The later option wins, but -nohypermem leaves huffman alone.
    EXPECT_EQ(c.value(), c.expected) << shown;
    // A number out of range is corrected without a message.
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << shown << err;
  }
}

TEST_F(Options, ClockAcceptsOnlyTheUsableRange) {
  // One value below the range, one above it and one that is no number; all three clocks keep their
  // values from program start.
  run({"-clock1", "0.05", "-clock3", "100", "-clock4", "abc"});
  EXPECT_FLOAT_EQ(clock_mhz_1, 1.77408f);
  EXPECT_FLOAT_EQ(clock_mhz_3, 2.02752f);
  EXPECT_FLOAT_EQ(clock_mhz_4, 4.05504f);
  // Both limits belong to the range: 0.1 and 99.0 are accepted.
  run({"-clock1", "0.1", "-clock3", "99.0", "-clock4", "6.5"});
  EXPECT_FLOAT_EQ(clock_mhz_1, 0.1f);
  EXPECT_FLOAT_EQ(clock_mhz_3, 99.0f);
  EXPECT_FLOAT_EQ(clock_mhz_4, 6.5f);
}

// A clock that is not a number compares false with both limits; it must be
// refused like any other value out of range, from the command line and from
// the configuration file, and say so.
TEST_F(Options, ClockOutOfRangeOrNotANumberIsRefusedWithTheRange) {
  // Values that start with a minus sign, such as -nan, are still taken as the argument of the
  // option and not as options themselves.
  const char* values[] = {"nan", "NAN", "-nan", "nan(1)", "inf", "-inf", "0.05", "100", "abc"};
  for (const char* v : values) {
    for (int model : {1, 3, 4}) {
      const std::string name = "clock" + std::to_string(model);
      const std::string message = name + " must be from 0.1 to 99.0 MHz: '" + v + "'";
      // The defaults loaded by a run do not reset the clocks, so a value wrongly accepted in one
      // round would spoil the next ones.
      program_start_values();
      std::string err = run({"-" + name, v});
      EXPECT_NE(err.find(message), std::string::npos) << err;
      err = load(name + "=" + v + "\n");
      EXPECT_NE(err.find(message), std::string::npos) << err;
      // Compared exactly, and for all three clocks: a refused value may change neither its own
      // clock nor another one.
      EXPECT_EQ(clock_mhz_1, 1.77408f) << name << " " << v;
      EXPECT_EQ(clock_mhz_3, 2.02752f) << name << " " << v;
      EXPECT_EQ(clock_mhz_4, 4.05504f) << name << " " << v;
    }
  }
}

// Every clock written reads back as exactly the same value; files written
// with two decimals still read as they did.
TEST_F(Options, ClocksWrittenReadBackExactly) {
  // At least two decimals are written, and more only where the same float needs them: 0.1 is
  // written as 0.10, 1.77408 takes five decimals, and 0.10000001, which is a different float from
  // 0.1, takes eight.
  const struct {
    float mhz;
    const char* line;  // as written for clock1
  } cases[] = {
      {1.77408f, "clock1=1.77408"},
      {2 * 1.77408f, "clock1=3.54816"},
      {2.02752f, "clock1=2.02752"},
      {4.05504f, "clock1=4.05504"},
      {5.35f, "clock1=5.35"},
      {10.6445f / 6, "clock1=1.7740833"},
      {0.1f, "clock1=0.10"},
      {99.0f, "clock1=99.00"},
      {12.3456789f, "clock1=12.345679"},
      {0.10000001f, "clock1=0.10000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    clock_mhz_1 = c.mhz;
    clock_mhz_3 = c.mhz;
    clock_mhz_4 = c.mhz;
    ASSERT_EQ(trs_write_config_file(path("clocks.t8c").c_str()), 0);
    const std::string text = read_file(path("clocks.t8c"));
    // The newlines on both sides make this a match of the whole line, so clock1=1.774 followed by
    // further digits would not pass. The leading one can be required because clock1 is not the
    // first line of the file.
    EXPECT_NE(text.find(std::string("\n") + c.line + "\n"), std::string::npos) << text;
    // Moves the clocks away first; the defaults leave them alone, so without this they would keep
    // the right value even if their lines were ignored.
    clock_mhz_1 = clock_mhz_3 = clock_mhz_4 = 1.0f;
    std::snprintf(trs_config_file, TRS_PATH_MAX, "%s", path("clocks.t8c").c_str());
    ASSERT_EQ(trs_load_config_file(), 0);
    EXPECT_EQ(clock_mhz_1, c.mhz);
    EXPECT_EQ(clock_mhz_3, c.mhz);
    EXPECT_EQ(clock_mhz_4, c.mhz);
  }
  EXPECT_EQ(load("clock1=1.77\nclock3=2.03\nclock4=4.06\n"), "");
  EXPECT_EQ(clock_mhz_1, 1.77f);
  EXPECT_EQ(clock_mhz_3, 2.03f);
  EXPECT_EQ(clock_mhz_4, 4.06f);
}

TEST_F(Options, JoystickButtonList) {
  // A field that is not a number gives -1, and a list that is too short is filled up with its last
  // value, here 5.
  run({"-joybuttonmap", "1,x,5"});
  EXPECT_EQ(jbutton_map[0], 1);
  EXPECT_EQ(jbutton_map[1], -1);
  for (int i = 2; i < JOY_BUTTONS; i++) EXPECT_EQ(jbutton_map[i], 5) << i;
  // Has 21 fields for 20 buttons: 42 goes to button 19 and 99 is dropped. Negative codes such as
  // -10 and -27 are kept as they are.
  run({"-joybuttonmap", "-10,-27,-1,13,32,7,7,7,7,7,7,7,7,7,7,7,7,7,7,42,99"});
  EXPECT_EQ(jbutton_map[0], -10);
  EXPECT_EQ(jbutton_map[1], -27);
  EXPECT_EQ(jbutton_map[3], 13);
  EXPECT_EQ(jbutton_map[19], 42);  // a 21st field is not read
}

TEST_F(Options, ErrorsAreReportedAndLeaveTheSetting) {
  // Each case starts with -m3, so the model check shows both that the options before the wrong one
  // were applied and that the failure did not undo them. The last case must stay last, because the
  // check of scale after the loop depends on it.
  struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-m3", "-model", "2"}, "TRS-80 Model '2' not supported"},
      {{"-m3", "-speedup", "q"}, "unknown speedup kit: 'q'"},
      {{"-m3", "-printer", "laser"}, "unknown printer type: 'laser'"},
      {{"-m3", "-charset1", "z"}, "unknown charset1: 'z'"},
      {{"-m3", "-charset3", "z"}, "unknown charset3: 'z'"},
      {{"-m3", "-charset4", "early"}, "unknown charset4: 'early'"},
      {{"-m3", "-bogus", "2", "-scale", "2"}, "unrecognized option '-bogus'"},
  };
  for (const auto& c : cases) {
    std::string err = run(c.args);
    EXPECT_NE(err.find(c.message), std::string::npos) << c.message << "\n" << err;
    EXPECT_EQ(trs_model, 3) << c.message;
    EXPECT_EQ(speedup, 1) << c.message;
    EXPECT_EQ(trs_printer, 0) << c.message;
    EXPECT_EQ(trs_charset1, 3) << c.message;
    EXPECT_EQ(trs_charset3, 4) << c.message;
    EXPECT_EQ(trs_charset4, 8) << c.message;
  }
  // The 2 after -bogus is taken as a bare name of no known kind and passed over.
  EXPECT_EQ(scale, 2);  // processing went on after the unknown option
}

TEST_F(Options, MissingArgumentEndsProcessingSilently) {
  // With the default file in place, the runs do not report that they create one, and the messages
  // can be compared with an empty string.
  write_file(path(".pelion.t8c"), "");
  std::string err = run({"-m3", "-disk0"});
  EXPECT_EQ(trs_model, 3);
  EXPECT_EQ(err, "");
  // The model stays 1 because -m3 was used up as the value of -scale; as a number it is no use,
  // and scale ends at 1.
  err = run({"-scale", "-m3"});  // the option takes "-m3" as its argument
  EXPECT_EQ(scale, 1);
  EXPECT_EQ(trs_model, 1);
  err = run({"-m4", "-scale"});
  EXPECT_EQ(trs_model, 4);
  EXPECT_EQ(scale, 1);
  EXPECT_EQ(err, "");
}

TEST_F(Options, BareFileNamesAreRemembered) {
  write_file(path("my.T8C"), "scale=2\nm4\n");
  // The ending decides the kind of file, in upper or lower case. A name that is only an ending,
  // such as .cmd, does not count; otherwise it would have replaced game.CMD here.
  run({path("game.CMD"), path("snap.t8s"), path("my.T8C"), ".cmd", "readme.txt"});
  EXPECT_EQ(std::string(trs_cmd_file), path("game.CMD"));
  EXPECT_EQ(std::string(trs_state_file), path("snap.t8s"));
  EXPECT_EQ(std::string(trs_config_file), path("my.T8C"));
  EXPECT_EQ(scale, 2);
  EXPECT_EQ(trs_model, 4);
  // The last name of each kind wins; an option's argument is never a bare name.
  run({"a.cmd", "b.cmd", "-romfile", "c.cmd", "-scale", "3"});
  EXPECT_STREQ(trs_cmd_file, "b.cmd");
  EXPECT_STREQ(romfile, "c.cmd");
  // The state file named in the first run is forgotten when the next command line is read.
  EXPECT_EQ(trs_state_file[0], '\0');
}

TEST_F(Options, CommandLineOverridesConfigurationFile) {
  write_file(path("base.t8c"), "scale=2\nmodel=3\nnoemtsafe\n");
  // The configuration named here is applied before the options, so -scale 4 beats its scale=2,
  // while model=3, which no option touches, remains.
  run({path("base.t8c"), "-scale", "4", "-emtsafe"});
  EXPECT_EQ(scale, 4);
  EXPECT_EQ(trs_model, 3);
  EXPECT_EQ(trs_emtsafe, 1);
}

TEST_F(Options, CommandLineUsesDefaultFileUnderHome) {
  write_file(path(".pelion.t8c"), "scale=3\n");
  run({"-m3"});
  // SetUp left the name of another file in trs_config_file; the command line starts without it and
  // falls back to the default name.
  EXPECT_EQ(std::string(trs_config_file), path(".pelion.t8c"));
  EXPECT_EQ(scale, 3);
}

TEST_F(Options, RomFollowsTheModelAtThatPoint) {
  // Options take effect from left to right: the first -rom belongs to model 3, the second to the
  // 4P, and the file for model 1 keeps its default.
  run({"-m3", "-rom", "three.rom", "-m4p", "-rom", "fourp.rom"});
  EXPECT_STREQ(romfile3, "three.rom");
  EXPECT_STREQ(romfile4p, "fourp.rom");
  EXPECT_STREQ(romfile, "level2.rom");
  // No model is given before -rom, so it belongs to the default model 1; -romfile1 names the same
  // setting and, coming later, wins.
  run({"-rom", "one.rom", "-m4", "-romfile1", "other.rom"});
  EXPECT_STREQ(romfile, "other.rom");
  EXPECT_STREQ(romfile3, "model3.rom");
  run({"-m4", "-rom", "four.rom"});
  // Model 4 shares the ROM file setting of model 3.
  EXPECT_STREQ(romfile3, "four.rom");
}

TEST_F(Options, DirectoryOptions) {
  std::string d = make_dir("images");
  // One folder without the closing separator, one with it, one that does not exist and one empty
  // name. The first two end up the same, with a single separator; the other two become the current
  // folder.
  run({"-diskdir", d, "-harddir", d + "/", "-cassdir", path("nonexistent"), "-statedir", ""});
  EXPECT_EQ(std::string(trs_disk_dir), d + "/");
  EXPECT_EQ(std::string(trs_hard_dir), d + "/");
  // The default is "." without a separator, so "./" shows that the option was processed and not
  // just ignored.
  EXPECT_STREQ(trs_cass_dir, "./");
  EXPECT_STREQ(trs_state_dir, "./");
  // A file is not a folder.
  write_file(path("plain"), "x");
  run({"-printerdir", path("plain")});
  EXPECT_STREQ(trs_printer_dir, "./");
}

// A name cut to fit its buffer would name another file: a name that does
// not fit is refused, with a message naming the option.
TEST_F(Options, NamesTooLongAreRefusedNotCut) {
  // Keeps the message about a newly created file out of the output, which is compared in full
  // below.
  write_file(path(".pelion.t8c"), "");
  const std::string too_long = path(std::string(300, 'r'));
  const struct {
    std::vector<std::string> args;
    const char* option;
    // TRS_PATH_MAX counts the closing zero, so a file name may have 259 characters; a folder name
    // may have 258, as one more is kept free for the separator.
    int limit;
    std::function<std::string()> value;
    std::string kept;
  } cases[] = {
      {{"-romfile", too_long}, "romfile", 259, [] { return std::string(romfile); }, "level2.rom"},
      {{"-m3", "-rom", too_long}, "rom", 259, [] { return std::string(romfile3); }, "model3.rom"},
      {{"-serial", too_long}, "serial", 259, [] { return std::string(trs_uart_name); }, ""},
      {{"-disk0", too_long}, "disk0", 259, [] { return std::string(trs_disk_getfilename(0)); }, ""},
      {{"-cassdir", too_long}, "cassdir", 258, [] { return std::string(trs_cass_dir); }, "."},
  };
  for (const auto& c : cases) {
    // The whole output is compared, so a second message, or one from a later step that used a cut
    // name, would fail too.
    EXPECT_EQ(run(c.args), std::string("pelion ERROR: option '") + c.option +
                               "': argument longer than " + std::to_string(c.limit) +
                               " characters\n");
    EXPECT_EQ(c.value(), c.kept) << c.option;
  }
  // The longest name that fits is kept whole.
  const std::string longest = too_long.substr(0, TRS_PATH_MAX - 1);
  EXPECT_EQ(run({"-romfile", longest}), "");
  EXPECT_EQ(std::string(romfile), longest);
  EXPECT_EQ(run({"-romfile", longest + "x"}),
            "pelion ERROR: option 'romfile': argument longer than 259 characters\n");
  // The default, and not the long name of the run before, since each run loads the configuration
  // first.
  EXPECT_EQ(std::string(romfile), "level2.rom");
}

// A folder name gets its separator added: the longest one kept is one
// character shorter, unless it ends with the separator already.
TEST_F(Options, FolderNamesTooLongForTheirSeparatorAreRefused) {
  write_file(path(".pelion.t8c"), "");
  // Length of the last part that brings the full path to TRS_PATH_MAX - 1 = 259 characters; the
  // final - 1 is for the slash that path() adds. If the test folder has a name of 26 characters,
  // this is 259 - 26 - 1 = 232.
  const std::size_t room = TRS_PATH_MAX - 1 - dir.size() - 1;
  const std::string longest = make_dir(std::string(room - 1, 'd'));  // 258 characters
  const std::string too_long = make_dir(std::string(room, 'e'));     // 259 characters
  ASSERT_EQ(too_long.size(), TRS_PATH_MAX - 1);
  EXPECT_EQ(run({"-diskdir", longest}), "");
  EXPECT_EQ(std::string(trs_disk_dir), longest + "/");
  EXPECT_EQ(run({"-diskdir", too_long}),
            "pelion ERROR: option 'diskdir': argument longer than 258 characters\n");
  EXPECT_STREQ(trs_disk_dir, ".");
  // Also 259 characters, but accepted: the separator is there already and none is added.
  EXPECT_EQ(run({"-diskdir", longest + "/"}), "");
  EXPECT_EQ(std::string(trs_disk_dir), longest + "/");
  // Now the name has 260 characters. As it brings its own separator, the limit in the message is
  // 259 and not 258.
  EXPECT_EQ(run({"-diskdir", too_long + "/"}),
            "pelion ERROR: option 'diskdir': argument longer than 259 characters\n");
}

TEST_F(Options, ConfigurationLinesWithNamesTooLongAreRefused) {
  const std::string longest(TRS_PATH_MAX - 1, 'a');
  // Name, blanks and value together are longer than 259 characters, but only the value has to fit.
  EXPECT_EQ(load("romfile = " + longest + "   \n"), "");
  EXPECT_EQ(std::string(romfile), longest) << "a line may be longer than its argument";
  const struct {
    const char* option;
    std::string line;
  } cases[] = {
      {"romfile3", "romfile3=" + std::string(TRS_PATH_MAX, 'b')},
      {"romfile4p", "romfile4p = " + std::string(700, 'c') + " "},  // longer than any line
      {"disk1", "  disk1=" + std::string(2000, 'd')},
  };
  for (const auto& c : cases) {
    // The rest of an overlong line is skipped up to its end, so it neither gives a second message
    // nor swallows the scale=2 that follows.
    EXPECT_EQ(load(c.line + "\nscale=2\n"), std::string("pelion ERROR: option '") + c.option +
                                                "': argument longer than 259 characters\n");
    EXPECT_EQ(scale, 2) << "the next line is read as usual";
  }
  EXPECT_STREQ(romfile3, "model3.rom");
  EXPECT_STREQ(romfile4p, "model4p.rom");
  EXPECT_STREQ(trs_disk_getfilename(1), "");
}

TEST_F(Options, HomeTooLongForTheConfigurationFileName) {
  // Makes a folder name of 260 - 9 = 251 characters, slash included, which the system can still
  // create; with the 12 characters of "/.pelion.t8c" it comes to 263, more than the 259 that fit.
  const std::string home = make_dir(std::string(TRS_PATH_MAX - dir.size() - 10, 'h'));
  setenv("HOME", home.c_str(), 1);
  trs_config_file[0] = '\0';
  testing::internal::CaptureStderr();
  EXPECT_EQ(trs_load_config_file(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pelion ERROR: HOME is too long: the configuration file name '" + home +
                "/.pelion.t8c' is longer than 259 characters\n");
  // Left empty instead of cut, since a cut name could be written to later as if it were the right
  // file.
  EXPECT_STREQ(trs_config_file, "");
  EXPECT_EQ(read_file(home + "/.pelion.t8c"), "");
  // The -A option lists hidden files as well, so a file under a shortened name with a leading dot
  // would be found too.
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + home + "')\"").c_str()), 0)
      << "no file was created in its place";
}

TEST_F(Options, BareNamesTooLongAreRefused) {
  // This file must not be used: if the loader fell back to it, scale would become 3.
  write_file(path(".pelion.t8c"), "scale=3\n");
  const std::string stem = path(std::string(300, 's'));
  const std::string err = run({stem + ".t8s", stem + ".cmd", stem + ".t8c"});
  // One message for each refused name, in the order of the arguments.
  EXPECT_EQ(err, "pelion ERROR: state file name longer than 259 characters: '" + stem +
                     ".t8s'\npelion ERROR: program file name longer than 259 characters: '" + stem +
                     ".cmd'\npelion ERROR: configuration file name longer than 259 " +
                     "characters: '" + stem + ".t8c'\n");
  EXPECT_STREQ(trs_state_file, "");
  EXPECT_STREQ(trs_cmd_file, "");
  EXPECT_STREQ(trs_config_file, "");
  EXPECT_EQ(scale, 1) << "no other configuration file stands in for the one named";
}

TEST_F(Options, OnlyRegularFilesAreConfigurationFiles) {
  // The name has the right ending, so only the check of the file type can refuse it.
  const std::string folder = make_dir("folder.t8c");
  std::snprintf(trs_config_file, TRS_PATH_MAX, "%s", folder.c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(trs_load_config_file(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pelion ERROR: failed to load '" + folder + "': is a directory\n");

  // The default file: only a missing one is created.
  make_dir(".pelion.t8c");
  trs_config_file[0] = '\0';
  testing::internal::CaptureStderr();
  EXPECT_EQ(trs_load_config_file(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pelion ERROR: failed to load '" + path(".pelion.t8c") + "': is a directory\n");

  // In a child process: a reader that blocks or reads forever must not hold
  // the test up.
  const std::string fifo = path("fifo.t8c");
  // Opening a FIFO normally waits for the other end, so it has to be refused by its type before it
  // is read or written.
  ASSERT_TRUE(odd_files::make_fifo(fifo));
  const std::string zero = path("zero.t8c");
  // A link to a device that never ends: the type must be that of the target and not of the link.
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  for (const std::string& name : {fifo, zero}) {
    EXPECT_EQ(odd_files::in_child(
                  5000,
                  [&] {
                    std::snprintf(trs_config_file, TRS_PATH_MAX, "%s", name.c_str());
                    testing::internal::CaptureStderr();
                    const int r = trs_load_config_file();
                    // The result and the message are joined into one string, because that is what
                    // comes back from the child; its globals and its captured output do not.
                    return std::to_string(r) + " " + testing::internal::GetCapturedStderr();
                  }),
              "-1 pelion ERROR: failed to load '" + name + "': is not a regular file\n");
    // Writing is checked in a child as well: opening a FIFO for writing also waits, until somebody
    // reads from it.
    EXPECT_EQ(odd_files::in_child(5000,
                                  [&] {
                                    testing::internal::CaptureStderr();
                                    const int r = trs_write_config_file(name.c_str());
                                    return std::to_string(r) + " " +
                                           testing::internal::GetCapturedStderr();
                                  }),
              "-1 pelion ERROR: failed to write '" + name + "': is not a regular file\n");
  }
}

TEST_F(Options, HugeConfigurationFileIsReadNoFurtherThan1MB) {
  const std::string name = path("huge.t8c");
  // The file claims 5 GB but has text only at its start, so the test needs little disk space. Both
  // settings lie well inside the part that is read.
  ASSERT_TRUE(odd_files::make_sparse(name, "scale=3\nm4\n", odd_files::FIVE_GB));
  std::snprintf(trs_config_file, TRS_PATH_MAX, "%s", name.c_str());
  // The count is taken before the load, so that only the difference is judged.
  const std::uint64_t before = odd_files::bytes_read();
  testing::internal::CaptureStderr();
  EXPECT_EQ(trs_load_config_file(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "pelion ERROR: configuration file '" + name +
                "' is longer than 1 MB; the rest of it is not read\n");
  // 0x110000 is the limit of 1 MB plus 64 KB, which leaves some room for buffered and unrelated
  // reads.
  EXPECT_LE(odd_files::bytes_read() - before, 0x110000u);
  EXPECT_EQ(scale, 3);
  EXPECT_EQ(trs_model, 4);

  // A line that the limit runs through is not applied in part.
  std::string text = "scale=2\n";
  while (text.size() < 0x100000 - 4) text += "# " + std::string(60, '-') + "\n";
  // Cuts the comment lines to four bytes below 1 MB, and the newline put in next ends the last of
  // them. The romfile line then starts inside the limit with "romf" and runs past it, so it must
  // be dropped as a whole.
  text.resize(0x100000 - 4, '-');
  text.back() = '\n';
  text += "romfile=cut-here.rom\n";
  EXPECT_EQ(load(text), "pelion ERROR: configuration file '" + path("test.t8c") +
                            "' is longer than 1 MB; the rest of it is not read\n");
  EXPECT_EQ(scale, 2);
  // The default shows that the divided line was neither applied nor shortened to another name.
  EXPECT_STREQ(romfile, "level2.rom");
}

TEST_F(Options, DiskSizes) {
  std::string err = run({"-sizemap", "8,5,3,5,5,5,5,5"});
  EXPECT_NE(err.find("bad value 3 for disk 2 size"), std::string::npos) << err;
  // The bad entry is skipped and the ones after it still count: drives 4 to 7 change from their
  // default of 8 to 5.
  const int sizes[8] = {8, 5, 5, 5, 5, 5, 5, 5};  // drive 2 keeps its default
  for (int i = 0; i < 8; i++) EXPECT_EQ(trs_disk_getsize(i), sizes[i]) << i;
  load("sizemap=5,5,5,5,5,5,5,8\n");  // a file's sizes take effect too
  EXPECT_EQ(trs_disk_getsize(4), 5);
  EXPECT_EQ(trs_disk_getsize(7), 8);
}

TEST_F(Options, DebugFlag) {
  int dbg = -1;
  run({"-debug"}, &dbg);
  EXPECT_EQ(dbg, 1);
  // The later of the two flags wins, and 0 instead of the initial -1 shows that the parser did set
  // it.
  run({"-debug", "-nodebug"}, &dbg);
  EXPECT_EQ(dbg, 0);
}

TEST_F(Options, ShiftBracketRewritesTheKeyTable) {
  run({"-shiftbracket"});
  EXPECT_EQ(trs_kb_bracket_state, 1);
  // With the option on, the backslash needs shift and the bar does not; switching it off again, as
  // below, turns this round.
  EXPECT_EQ(ascii_key_table[+'\\'].shift_action, TK_FORCESHIFT);
  EXPECT_EQ(ascii_key_table[+'|'].shift_action, TK_FORCENOSHIFT);
  run({"-shiftbracket", "-noshiftbracket"});
  EXPECT_EQ(ascii_key_table[+'\\'].shift_action, TK_FORCENOSHIFT);
}

TEST_F(Options, MediaOptionsMountImages) {
  std::string image = path("game.dsk");
  write_file(image, std::string(2560, 'Y'));
  // An empty name is a valid argument that leaves the drive empty, unlike an option at the end of
  // the line with no argument at all.
  run({"-disk3", image, "-disk1", ""});
  EXPECT_EQ(std::string(trs_disk_getfilename(3)), image);
  EXPECT_STREQ(trs_disk_getfilename(1), "");
  // Reading a configuration empties the drives first.
  load("");
  EXPECT_STREQ(trs_disk_getfilename(3), "");
}

TEST_F(Options, EveryNameOfTheTable) {
  // A list kept apart from the program's own table: a name that is renamed, removed or changes its
  // need for an argument fails here. A name added only to the program's table is not noticed, so
  // add it here as well.
  struct {
    const char* name;
    int hasArg;
  } names[] = {
      {"background", 1},
      {"bg", 1},
      {"foreground", 1},
      {"fg", 1},
      {"guibackground", 1},
      {"guibg", 1},
      {"guiforeground", 1},
      {"guifg", 1},
      {"borderwidth", 1},
      {"bw", 1},
      {"cass", 1},
      {"cassette", 1},
      {"cassdir", 1},
      {"diskdir", 1},
      {"disksetdir", 1},
      {"harddir", 1},
      {"printerdir", 1},
      {"statedir", 1},
      {"charset1", 1},
      {"charset3", 1},
      {"charset4", 1},
      {"clock1", 1},
      {"clock3", 1},
      {"clock4", 1},
      {"debug", 0},
      {"nodebug", 0},
      {"disk0", 1},
      {"disk1", 1},
      {"disk2", 1},
      {"disk3", 1},
      {"disk4", 1},
      {"disk5", 1},
      {"disk6", 1},
      {"disk7", 1},
      {"diskset", 1},
      {"doubler", 1},
      {"emtsafe", 0},
      {"noemtsafe", 0},
      {"emtroot", 1},
      {"fullscreen", 0},
      {"fs", 0},
      {"nofullscreen", 0},
      {"nofs", 0},
      {"hard0", 1},
      {"hard1", 1},
      {"hard2", 1},
      {"hard3", 1},
      {"hdboot", 0},
      {"nohdboot", 0},
      {"showled", 0},
      {"hideled", 0},
      {"huffman", 0},
      {"nohuffman", 0},
      {"hypermem", 0},
      {"nohypermem", 0},
      {"selector", 0},
      {"noselector", 0},
      {"supermem", 0},
      {"nosupermem", 0},
      {"joyaxismapped", 0},
      {"nojoyaxismapped", 0},
      {"joybuttonmap", 1},
      {"joysticknum", 1},
      {"keypadjoy", 0},
      {"nokeypadjoy", 0},
      {"keystretch", 1},
      {"le18", 0},
      {"nole18", 0},
      {"lower", 0},
      {"lowercase", 0},
      {"nolower", 0},
      {"nolowercase", 0},
      {"lubomir", 0},
      {"nolubomir", 0},
      {"megamem", 0},
      {"nomegamem", 0},
      {"microlabs", 0},
      {"nomicrolabs", 0},
      {"m1", 0},
      {"m3", 0},
      {"m4", 0},
      {"m4p", 0},
      {"model", 1},
      {"mousepointer", 0},
      {"nomousepointer", 0},
      {"printer", 1},
      {"resize3", 0},
      {"noresize3", 0},
      {"resize4", 0},
      {"noresize4", 0},
      {"rom", 1},
      {"romfile", 1},
      {"romfile1", 1},
      {"romfile3", 1},
      {"romfile4p", 1},
      {"samplerate", 1},
      {"scale", 1},
      {"scanlines", 0},
      {"noscanlines", 0},
      {"scanshade", 1},
      {"serial", 1},
      {"shiftbracket", 0},
      {"noshiftbracket", 0},
      {"sizemap", 1},
      {"sound", 0},
      {"nosound", 0},
      {"speedup", 1},
      {"stringy", 0},
      {"nostringy", 0},
      {"switches", 1},
      {"truedam", 0},
      {"notruedam", 0},
      {"turbo", 0},
      {"noturbo", 0},
      {"turborate", 1},
      {"wafer0", 1},
      {"wafer1", 1},
      {"wafer2", 1},
      {"wafer3", 1},
      {"wafer4", 1},
      {"wafer5", 1},
      {"wafer6", 1},
      {"wafer7", 1},
  };
  for (const auto& n : names) {
    const trs_option* o = trs_find_option(n.name);
    ASSERT_NE(o, nullptr) << n.name;
    EXPECT_EQ(o->hasArg, n.hasArg) << n.name;
    std::string upper = n.name;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The same entry must come back, and not just some entry, whatever the case of the name.
    EXPECT_EQ(trs_find_option(upper.c_str()), o) << upper;
  }
  // Names are matched whole: the start of a name is not accepted as a short form.
  EXPECT_EQ(trs_find_option("scal"), nullptr);
  EXPECT_EQ(trs_find_option(""), nullptr);
}

}  // namespace
