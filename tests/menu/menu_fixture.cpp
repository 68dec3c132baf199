/*
 * Runs the menus without a window: drawing calls land in one global grid, and event reads are
 * served from a queue that a test fills beforehand. SetUp hooks put, clear and next_event into the
 * host tables, and TearDown puts the null versions back. Every event read first keeps a copy of
 * the grid, which was_shown and the tests search afterwards. Keys have to be queued after SetUp,
 * because it empties the script.
 */
#include "menu/menu_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "display/trs_screen.h"
#include "menu/trs_gui_toolkit.h"

namespace menu_test {

Grid grid;
std::vector<Grid> shown;
std::deque<trs_menu_event> script;

namespace {

int empty_reads;

void put(int col, int row, std::uint16_t look) {
  if (col < 0 || col >= 64 || row < 0 || row >= 16) {
    ADD_FAILURE() << "menu cell outside the grid: " << col << "," << row;
    return;
  }
  if (look & TRS_CELL_BLOCK) {
    // The low six bits are the block pattern, so 0x17 is stored as 0x97.
    grid.ch[row][col] = static_cast<char>(0x80 + (look & 0x3F));
    grid.inv[row][col] = false;
  } else {
    grid.ch[row][col] = static_cast<char>(look & 0xFF);
    grid.inv[row][col] = trs_cell_table(look) == 5;
  }
}

void clear(int col, int row, int w, int h) {
  for (int r = row; r < row + h; r++) {
    for (int c = col; c < col + w; c++) {
      if (c < 0 || c >= 64 || r < 0 || r >= 16) {
        ADD_FAILURE() << "menu clear outside the grid";
        return;
      }
      grid.ch[r][c] = ' ';
      grid.inv[r][c] = false;
    }
  }
}

void next_event(trs_menu_event* e) {
  shown.push_back(grid);
  if (script.empty()) {
    // The script is used up: Escape until the menus close.
    if (++empty_reads > 200) {
      // The 201st read from an empty script ends the process, since a menu that ignores Escape
      // would otherwise loop inside the call under test.
      std::fprintf(stderr, "menus do not close on Escape\n");
      std::abort();
    }
    *e = key(27);
    return;
  }
  *e = script.front();
  script.pop_front();
}

}  // namespace

bool Grid::contains(const std::string& s) const {
  for (int r = 0; r < 16; r++) {
    if (row(r).find(s) != std::string::npos) return true;
  }
  return false;
}

std::string Grid::highlighted(int r) const {
  std::string out;
  for (int c = 0; c < 64; c++) {
    // Reverse blanks are kept, and separate reverse areas of a row are joined without a gap.
    if (inv[r][c]) out += ch[r][c];
  }
  return out;
}

trs_menu_event key(int code, int mod) {
  trs_menu_event e;
  e.kind = TRS_MENU_EVENT_KEY;
  e.mod = mod;
  if (code >= 0x20 && code <= 0x7E) {
    // The symbol is the unshifted key and unicode keeps the case: 'A' gives sym 0x61 and unicode
    // 0x41.
    e.sym = (code >= 'A' && code <= 'Z') ? code + 0x20 : code;
    e.unicode = code;
  } else {
    e.sym = code;
  }
  return e;
}

trs_menu_event keys_event(int kind, int number, int value) {
  trs_menu_event e;
  e.kind = kind;
  e.number = number;
  e.value = value;
  return e;
}

void type(const std::string& text) {
  // The cast keeps bytes above 0x7F from becoming negative key codes.
  for (char c : text) script.push_back(key(static_cast<unsigned char>(c)));
}

void press(std::initializer_list<int> codes) {
  for (int c : codes) script.push_back(key(c));
}

bool was_shown(const std::string& text) {
  for (const Grid& g : shown) {
    if (g.contains(text)) return true;
  }
  return false;
}

void Menus::SetUp() {
  col_chars = 16;  // the 64 x 16 layout: menu cells are screen cells
  row_chars = 64;
  clear(0, 0, 64, 16);
  shown.clear();
  script.clear();
  empty_reads = 0;
  trs_host_screen.gui_char = put;
  trs_host_screen.gui_clear = clear;
  trs_host_input.menu_event = next_event;
  trs_gui_reset_axis_latches();
  char pattern[] = "/tmp/pelion_menu_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  // The trailing slash lets tests append file names directly.
  tmp = std::string(pattern) + "/";
  trs_gui_browse_root[0] = '\0';
  errno = 0;
}

void Menus::TearDown() {
  trs_host_screen = trs_null_presenter;
  trs_host_input = trs_null_input;
  trs_gui_drive_list = [] { return 0u; };
  std::filesystem::remove_all(tmp);
}

std::string make_file(const std::string& path, const std::string& content) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  return path;
}

}  // namespace menu_test
