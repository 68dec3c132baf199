// The menus end to end: the pelion program in a real window on the X
// server, driven by real key events (xdotool through the XTEST extension),
// checked on the files it writes, its exit and the guest's screen, which the
// console debugger prints on request (F9, a memory display, then "cont").
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/support.h"

// Xlib last: its None and Status macros would clash with the test headers.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
// clang-format on

namespace {

using namespace std::chrono_literals;
using pelion_support::Bytes;
using pelion_support::read_file;

std::string shell_output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

std::string lsdos_dir() {
  return std::string(PELION_TESTDATA) + "/lsdos631";
}

bool have_tools() {
  return std::getenv("DISPLAY") != nullptr && std::system("command -v xdotool >/dev/null") == 0;
}

// One run of the program in a window.
class Program {
 public:
  Program(const std::string& dir, const std::vector<std::string>& args) : dir_(dir) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[0], 0);
      close(fds[1]);
      const int out = open((dir + "out.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(out, 1);
      dup2(out, 2);
      if (chdir(dir.c_str()) != 0) _exit(127);
      setenv("HOME", dir.c_str(), 1);
      setenv("SDL_VIDEODRIVER", "x11", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(PELION_BINARY));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(PELION_BINARY, argv.data());
      _exit(127);
    }
    close(fds[0]);
    in_ = fds[1];
    const std::string id = shell_output("timeout 20 xdotool search --sync --onlyvisible --pid " +
                                        std::to_string(pid_) + " | head -1");
    window_ = id.substr(0, id.find('\n'));
    if (!window_.empty()) {
      std::system(("xdotool windowfocus --sync " + window_ + " >/dev/null 2>&1").c_str());
      std::this_thread::sleep_for(500ms);
    }
  }
  ~Program() {
    if (pid_ > 0 && running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) close(in_);
  }
  bool started() const { return pid_ > 0 && !window_.empty(); }
  const std::string& window() const { return window_; }

  // Real key presses into the focused window; each name as xdotool knows it.
  void keys(const std::string& names, int delay_ms = 120) {
    std::system(("xdotool key --delay " + std::to_string(delay_ms) + " " + names).c_str());
    std::this_thread::sleep_for(300ms);
  }
  void type(const std::string& text) {
    std::system(("xdotool type --delay 150 '" + text + "'").c_str());
    std::this_thread::sleep_for(300ms);
  }

  bool running() {
    if (status_ >= 0) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
      return false;
    }
    return true;
  }
  // The exit status, or -1 when the program is still running after the wait.
  int wait_exit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    return running() ? -1 : status_;
  }

  std::string output() const {
    const Bytes b = read_file(dir_ + "out.txt");
    return std::string(b.begin(), b.end());
  }

  // The guest's screen from video memory at address (rows x cols), read in
  // the debugger, which then lets the machine go on.
  std::vector<std::string> screen(int address, int rows, int cols) {
    const std::size_t before = output().size();
    keys("F9");
    char cmd[64];
    std::snprintf(cmd, sizeof cmd, "%x , %x /\ncont\n", address, address + rows * cols);
    write_all(cmd);
    std::string text;
    for (int i = 0; i < 100; i++) {
      std::this_thread::sleep_for(100ms);
      text = output().substr(before);
      const std::size_t end = text.find("\n", text.rfind(hex4(address + rows * cols - 16) + ":"));
      if (text.rfind(hex4(address + rows * cols - 16) + ":") != std::string::npos &&
          end != std::string::npos) {
        break;
      }
    }
    std::vector<unsigned char> bytes;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t tab = line.find(":\t");
      if (tab == std::string::npos) continue;
      std::istringstream hex(line.substr(tab + 2, 16 * 3));
      std::string b;
      while (hex >> b) bytes.push_back(static_cast<unsigned char>(std::stoi(b, nullptr, 16)));
    }
    std::vector<std::string> out;
    for (int r = 0; r < rows; r++) {
      std::string row;
      for (int c = 0; c < cols; c++) {
        const std::size_t i = static_cast<std::size_t>(r * cols + c);
        const unsigned char ch = i < bytes.size() ? bytes[i] : '?';
        row += (ch >= 0x20 && ch < 0x7F) ? static_cast<char>(ch) : ' ';
      }
      row.erase(row.find_last_not_of(' ') + 1);
      out.push_back(row);
    }
    std::this_thread::sleep_for(300ms);
    return out;
  }

 private:
  static std::string hex4(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%.4x", v & 0xFFFF);
    return b;
  }
  void write_all(const std::string& s) {
    if (::write(in_, s.data(), s.size()) != static_cast<ssize_t>(s.size())) ADD_FAILURE();
  }
  std::string dir_;
  pid_t pid_ = -1;
  int in_ = -1;
  int status_ = -1;
  std::string window_;
};

bool screen_has(const std::vector<std::string>& screen, const std::string& text) {
  for (const std::string& r : screen) {
    if (r.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string dump(const std::vector<std::string>& screen) {
  std::string s;
  for (const std::string& r : screen) s += r + "\n";
  return s;
}

std::string caption(const std::string& window) {
  return shell_output("xdotool getwindowname " + window);
}

// The 80 x 24 screen of LS-DOS on the Model 4P.
constexpr int LSDOS_VIDEO = 0xF800;

class MenusXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tools()) GTEST_SKIP() << "needs an X display and xdotool";
    if (access(PELION_BINARY, X_OK) != 0) GTEST_SKIP() << "the program is not built";
    char pattern[] = "/tmp/pelion_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = std::string(pattern) + "/";
  }
  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  bool need_lsdos() {
    if (access((lsdos_dir() + "/LD4-631.DSK").c_str(), R_OK) != 0) return false;
    std::filesystem::copy_file(lsdos_dir() + "/LD4-631.DSK", dir + "ld4-631.dsk");
    return true;
  }
  // Waits (in real time) until the text is on the LS-DOS screen.
  bool wait_screen(Program& p, const std::string& text, int seconds) {
    for (int i = 0; i < seconds; i++) {
      std::this_thread::sleep_for(1s);
      if (screen_has(p.screen(LSDOS_VIDEO, 24, 80), text)) return true;
    }
    return false;
  }
  bool wait_ready(Program& p, int seconds) { return wait_screen(p, "LS-DOS Ready", seconds); }
  std::string dir;
};

TEST_F(MenusXvfb, QuitQuestionAnsweredBothWays) {
  Program p(dir, {"-m1"});
  ASSERT_TRUE(p.started());
  p.keys("F8");
  p.keys("Escape");  // No
  EXPECT_EQ(p.wait_exit(1500ms), -1) << "still running after No";
  p.keys("F8 Return");  // the question starts on No
  EXPECT_EQ(p.wait_exit(1500ms), -1) << "still running after Enter on No";
  p.keys("alt+q y");  // Yes
  EXPECT_EQ(p.wait_exit(5000ms), 0) << p.output();
}

TEST_F(MenusXvfb, FloppyInsertedThroughTheBrowserBoots) {
  if (!need_lsdos()) GTEST_SKIP() << "no LS-DOS test data";
  Program p(dir, {"-m4p"});
  ASSERT_TRUE(p.started());
  // Floppy menu, drive 0, the browser opens on the working folder; L finds
  // the system disk.
  p.keys("alt+d Return");
  p.keys("l Return");
  p.keys("Escape");
  p.keys("shift+F10");  // power on with the disk in the drive
  EXPECT_TRUE(wait_ready(p, 45)) << dump(p.screen(LSDOS_VIDEO, 24, 80)) << p.output();
}

// FORMAT of a blank image made by the menus, from LS-DOS, into drive 1.
void format_drive(Program& p, const std::string& drive_keys, const std::string& type_keys,
                  const std::string& name, const std::string& drive) {
  p.keys("alt+d c Return");         // Create Blank Floppy Disk: its menu starts on Create
  p.keys("0 Return " + type_keys);  // Image Type
  p.keys("1 Return End Return");    // two sides (the last entry: the menu keeps its values)
  p.keys("2 Return End Return");    // double density
  p.keys("5 Return " + drive_keys);
  p.keys("6 Return F9");
  p.type(name);
  p.keys("Return");
  p.keys("Escape");
  p.type("format :" + drive + " (q=n,abs,name=\"PELION\",cyl=40,dden)");
  p.keys("Return");
}

TEST_F(MenusXvfb, BlankDmkAndJv3FromTheMenusFormatInLsDos) {
  if (!need_lsdos()) GTEST_SKIP() << "no LS-DOS test data";
  Program p(dir, {"-m4p", "-disk0", "ld4-631.dsk", "-turbo"});
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(wait_ready(p, 45)) << dump(p.screen(LSDOS_VIDEO, 24, 80));

  format_drive(p, "Down Down Return", "d Return", "blank.dmk", "1");
  bool done = false;
  for (int i = 0; i < 40 && !done; i++) {
    std::this_thread::sleep_for(3s);
    done = screen_has(p.screen(LSDOS_VIDEO, 24, 80), "Formatting complete");
  }
  ASSERT_TRUE(done) << dump(p.screen(LSDOS_VIDEO, 24, 80));
  // The DMK as its layout says: 40 tracks of the double-density length, two sides.
  const Bytes dmk = read_file(dir + "blank.dmk");
  ASSERT_GE(dmk.size(), 16u);
  EXPECT_EQ(dmk[1], 40);
  EXPECT_EQ(dmk[2] | (dmk[3] << 8), 0x1900);
  EXPECT_EQ(dmk[4] & 0x10, 0);
  EXPECT_GE(dmk.size(), 16u + 40u * 0x1900u);

  // Clear the screen so that the next "Formatting complete" is the JV3's.
  p.type("cls");
  p.keys("Return");
  // The JV3 replaces the DMK in drive 1 (LS-DOS has drives 0 and 1 here).
  format_drive(p, "Return", "Up Return", "blank.jv3", "1");
  done = false;
  for (int i = 0; i < 40 && !done; i++) {
    std::this_thread::sleep_for(3s);
    done = screen_has(p.screen(LSDOS_VIDEO, 24, 80), "Formatting complete");
  }
  ASSERT_TRUE(done) << dump(p.screen(LSDOS_VIDEO, 24, 80));
  // The JV3's id table: the first sector is on track 0, and 40 tracks are there.
  const Bytes jv3 = read_file(dir + "blank.jv3");
  ASSERT_GT(jv3.size(), 0x2200u) << dump(p.screen(LSDOS_VIDEO, 24, 80));
  EXPECT_EQ(jv3[0], 0);
  int last_track = -1;
  for (std::size_t i = 0; i + 2 < 2901 * 3; i += 3) {
    if (jv3[i] == 0xFF) break;
    last_track = std::max(last_track, static_cast<int>(jv3[i]));
  }
  EXPECT_EQ(last_track, 39);
}

TEST_F(MenusXvfb, StateSavedThenModelChangedThenStateLoaded) {
  if (!need_lsdos()) GTEST_SKIP() << "no LS-DOS test data";
  Program p(dir, {"-m4p", "-disk0", "ld4-631.dsk"});
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(wait_ready(p, 45));
  std::this_thread::sleep_for(3s);  // the system finishes its start-up after the prompt
  p.keys("alt+s F9");
  p.type(dir + "snap");
  p.keys("Return");
  ASSERT_GT(read_file(dir + "snap.t8s").size(), 1000u) << p.output();
  // Emulator Settings, Model: Model I; leaving restarts the machine.
  p.keys("alt+e Return Home Return Escape");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(caption(p.window()).find(" TRS-80 Model I "), 0u) << caption(p.window());
  p.keys("alt+l s Return");
  EXPECT_TRUE(wait_screen(p, "LS-DOS 06.03.01", 10)) << dump(p.screen(LSDOS_VIDEO, 24, 80));
  EXPECT_EQ(caption(p.window()).find(" TRS-80 Model 4P "), 0u) << caption(p.window());
  // The machine runs on: LS-DOS answers a command.
  p.type("free");
  p.keys("Return");
  EXPECT_TRUE(wait_screen(p, "LSDOS631", 15)) << dump(p.screen(LSDOS_VIDEO, 24, 80));
}

int window_width(const std::string& window) {
  const std::string g = shell_output("xdotool getwindowgeometry " + window);
  const std::size_t at = g.find("Geometry: ");
  return at == std::string::npos ? -1 : std::atoi(g.c_str() + at + 10);
}

TEST_F(MenusXvfb, SettingWrittenToTheConfigurationIsKeptAfterRestart) {
  int default_width = -1;
  {
    Program p(dir, {"-m1"});
    ASSERT_TRUE(p.started());
    default_width = window_width(p.window());
    // Display Settings, Border Width: 17; then Write Configuration over the
    // default file, and quit.
    p.keys("alt+i 7 Return F9 1 7 Return Escape");
    p.keys("alt+w Return y");
    p.keys("F8 y");
    ASSERT_EQ(p.wait_exit(5000ms), 0) << p.output();
  }
  const Bytes config = read_file(dir + ".pelion.t8c");
  EXPECT_NE(std::string(config.begin(), config.end()).find("borderwidth=17\n"), std::string::npos);
  Program p(dir, {"-m1"});
  ASSERT_TRUE(p.started());
  // The window has grown by the wider border on both sides (border 2 before).
  EXPECT_EQ(window_width(p.window()) - default_width, 2 * (17 - 2));
  p.keys("F8 y");
  EXPECT_EQ(p.wait_exit(5000ms), 0);
}

// Another program on the X display, with a clipboard of its own: it owns
// CLIPBOARD with a text and answers requests for it, or asks the owner for
// the clipboard's text.
class XClient {
 public:
  XClient() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    prop_ = XInternAtom(display_, "TEST_CLIP", False);
  }
  ~XClient() {
    stop_ = true;
    if (server_.joinable()) server_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  void own(const std::string& text) {
    text_ = text;
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    XFlush(display_);
    server_ = std::thread([this] {
      while (!stop_) {
        while (XPending(display_) > 0) {
          XEvent e;
          XNextEvent(display_, &e);
          if (e.type != SelectionRequest) continue;
          const XSelectionRequestEvent& r = e.xselectionrequest;
          XEvent reply{};
          reply.xselection.type = SelectionNotify;
          reply.xselection.requestor = r.requestor;
          reply.xselection.selection = r.selection;
          reply.xselection.target = r.target;
          reply.xselection.time = r.time;
          reply.xselection.property = None;
          if (r.target == utf8_ || r.target == XA_STRING) {
            XChangeProperty(display_, r.requestor, r.property, r.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text_.data()),
                            static_cast<int>(text_.size()));
            reply.xselection.property = r.property;
          }
          XSendEvent(display_, r.requestor, False, 0, &reply);
          XFlush(display_);
        }
        std::this_thread::sleep_for(5ms);
      }
    });
  }

  // The clipboard's text as its owner gives it; empty when none comes.
  std::string fetch() {
    XConvertSelection(display_, clipboard_, utf8_, prop_, window_, CurrentTime);
    XFlush(display_);
    for (int i = 0; i < 200; i++) {
      XEvent e;
      if (XCheckTypedWindowEvent(display_, window_, SelectionNotify, &e)) {
        if (e.xselection.property == None) return "";
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, window_, prop_, 0, 1 << 16, True, AnyPropertyType, &type,
                           &format, &items, &after, &data);
        std::string out = data != nullptr ? std::string(reinterpret_cast<char*>(data), items) : "";
        if (data != nullptr) XFree(data);
        return out;
      }
      std::this_thread::sleep_for(10ms);
    }
    return "";
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  Atom clipboard_ = 0, utf8_ = 0, prop_ = 0;
  std::string text_;
  std::thread server_;
  std::atomic<bool> stop_{false};
};

TEST_F(MenusXvfb, PastedLinesArriveInLsDosExactly) {
  if (!need_lsdos()) GTEST_SKIP() << "no LS-DOS test data";
  Program p(dir, {"-m4p", "-disk0", "ld4-631.dsk"});
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(wait_ready(p, 45));
  std::this_thread::sleep_for(3s);
  XClient other;
  ASSERT_TRUE(other.ok());
  // Three lines of upper and lower case; LS-DOS answers each with an error,
  // which leaves the line as typed on the screen.
  const std::vector<std::string> lines = {"Hello World", "lower case only", "MiXeD 123 Line"};
  other.own(lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
  p.keys("alt+v");
  bool all = false;
  std::vector<std::string> screen;
  for (int i = 0; i < 30 && !all; i++) {
    std::this_thread::sleep_for(1s);
    screen = p.screen(LSDOS_VIDEO, 24, 80);
    all = true;
    for (const std::string& l : lines) all = all && screen_has(screen, l);
  }
  EXPECT_TRUE(all) << dump(screen);
  // Each line on a row of its own, after nothing but the prompt's place.
  int found = 0;
  for (const std::string& row : screen) {
    for (const std::string& l : lines) found += row == l ? 1 : 0;
  }
  EXPECT_EQ(found, 3) << dump(screen);
}

TEST_F(MenusXvfb, CopiedRegionIsTheTextTheScreenShows) {
  if (!need_lsdos()) GTEST_SKIP() << "no LS-DOS test data";
  Program p(dir, {"-m4p", "-disk0", "ld4-631.dsk"});
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(wait_ready(p, 45));
  std::this_thread::sleep_for(3s);
  // LS-DOS leaves its screen as it is at the prompt: read it before the
  // marking keys, so no debugger key can fall among them. LS-DOS maps its
  // video memory out now and then; a stop there reads the RAM below it.
  std::vector<std::string> screen;
  for (int i = 0; i < 10 && (screen.empty() || screen[0].empty()); i++) {
    screen = p.screen(LSDOS_VIDEO, 24, 80);
  }
  // Columns 13-40 of rows 0-2: Enter at the first corner, then the second.
  std::string moves = "Return";
  p.keys("alt+a " + std::string("Right ") +
         "Right Right Right Right Right Right Right Right Right "
         "Right Right Right Return");
  for (int i = 0; i < 27; i++) moves = "Right " + moves;
  p.keys("Down Down " + moves);
  p.keys("alt+c");
  XClient other;
  ASSERT_TRUE(other.ok());
  std::string want;
  for (int r = 0; r < 3; r++) {
    std::string row = screen[static_cast<std::size_t>(r)] + std::string(80, ' ');
    row = row.substr(13, 28);
    row.erase(row.find_last_not_of(' ') + 1);
    want += row + "\n";
  }
  EXPECT_EQ(other.fetch(), want) << dump(screen);
}

}  // namespace
