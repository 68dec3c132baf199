// The menus without a window: a presenter that keeps the 64 x 16 menu grid
// as characters (with the reverse-video cells), and host events from a
// script. Each time the menus wait for an event the grid is kept, so a test
// can look at every picture the user was shown.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/trs_host.h"

namespace menu_test {

// The key codes of menu events (SDL 1.2's key symbols), written out rather
// than taken from the toolkit's own constants.
constexpr int ENTER = 13, ESC = 27, TAB = 9, BS = 8, DEL = 127, UP = 273, DOWN = 274, RIGHT = 275,
              LEFT = 276, INS = 277, HOME = 278, END = 279, PGUP = 280, PGDN = 281, F9 = 290,
              F10 = 291;

struct Grid {
  char ch[16][64];
  bool inv[16][64];
  std::string row(int r) const { return std::string(ch[r], 64); }
  // The cells of row r from column c, n long.
  std::string text(int r, int c, int n) const { return std::string(ch[r] + c, n); }
  bool contains(const std::string& s) const;
  // The reverse-video text of a row (the highlighted line), trimmed.
  std::string highlighted(int r) const;
};

extern Grid grid;
extern std::vector<Grid> shown;  // the grid at each event read
extern std::deque<trs_menu_event> script;

trs_menu_event key(int code, int mod = 0);
trs_menu_event keys_event(int kind, int number, int value = 0);
// Queues keys: printable characters as typed, the rest by code.
void type(const std::string& text);
void press(std::initializer_list<int> codes);

// A picture shown at some point contains the text.
bool was_shown(const std::string& text);

class Menus : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string tmp;  // a private folder, removed afterwards
};

std::string make_file(const std::string& path, const std::string& content = "x");

}  // namespace menu_test
