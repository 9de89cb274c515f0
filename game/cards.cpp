#include "game/cards.h"

#include <string>

#include "door/output.h"
#include "door/text.h"

namespace kvl {

namespace {

// Three boxes side by side, in code page 437 line-drawing bytes.
std::string ThreeBoxes(char left, char fill, char right) {
  std::string one = std::string(1, left) + std::string(5, fill) + std::string(1, right);
  return one + one + one;
}

const std::string kTopRow = ThreeBoxes('\xDA', '\xC4', '\xBF');
const std::string kMiddleRow = ThreeBoxes('\xB3', ' ', '\xB3');
const std::string kBottomRow = ThreeBoxes('\xC0', '\xC4', '\xD9');

struct Labels {
  const char* top;
  const char* bottom;
};

// Index by CardCode; 0 is unused.
constexpr Labels kLabels[15] = {
    {"     ", "     "}, {" A   ", "   A "}, {" 2   ", "   2 "}, {" 3   ", "   3 "},
    {" 4   ", "   4 "}, {" 5   ", "   5 "}, {" 6   ", "   6 "}, {" 7   ", "   7 "},
    {" 8   ", "   8 "}, {" 9   ", "   9 "}, {" 10  ", "  10 "}, {" J   ", "   J "},
    {" Q   ", "   Q "}, {" K   ", "   K "}, {"JOKER", "JOKER"},
};

void TableRow(Door& d, int row, const std::string& boxes) {
  GotoXY(d, row, 40);
  SetColor(d, slot::kWhite, boxes);
}

}  // namespace

void DrawCardTable(Game& g) {
  Door& d = g.door;
  for (int hand = 0; hand < 2; ++hand) {
    int top = 7 + 5 * hand;
    TableRow(d, top, kTopRow);
    SendText(d, "");
    TableRow(d, top + 1, kMiddleRow);
    SendText(d, "");
    TableRow(d, top + 2, kMiddleRow);
    SetColor(d, slot::kLightRed, " Total: ");
    SetColor(d, slot::kLightBlue,
             NumberText(hand == 0 ? g.state.PlayerTotal : g.state.ComputerTotal));
    SendText(d, "");
    TableRow(d, top + 3, kMiddleRow);
    SendText(d, "");
    TableRow(d, top + 4, kBottomRow);
    SendText(d, "");
  }
}

void DrawCard(Game& g, int code, int row, int col) {
  Door& d = g.door;
  const Labels& l = kLabels[code >= 1 && code <= 14 ? code : 0];
  GotoXY(d, row, col);
  SetColor(d, slot::kWhite, l.top);
  SendText(d, "");
  GotoXY(d, row + 2, col);
  SetColor(d, slot::kWhite, l.bottom);
  SendText(d, "");
}

}  // namespace kvl
