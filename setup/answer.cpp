#include "setup/answer.h"

#include "setup/console.h"

namespace kvl::setup {

namespace {

constexpr int kRedoRow = 24;
constexpr unsigned char kBackspace = 8, kEnter = 13;
// As long as a typed line may be; the row shows the end of a longer one.
constexpr std::size_t kLongestAnswer = 255;
constexpr const char* kTooLong = "An answer holds at most 255 characters";

// The line in its field from `col` to the row's end, the cursor after it: a line
// too long for the field shows its end, the cursor on the field's last cell.
void ShowLine(TextScreen& s, int row, int col, const std::string& line) {
  const std::size_t room = TextScreen::kCols - col + 1;
  std::string shown = line.size() < room ? line : line.substr(line.size() - (room - 1));
  s.Locate(row, col);
  s.Print(shown + std::string(room - shown.size(), ' '));
  s.Locate(row, col + static_cast<int>(shown.size()));
}

std::string ReadLineAt(Platform& p, int row, int col, int color) {
  TextScreen& s = p.Screen();
  s.SetColor(color, 0);
  s.Locate(row, col);
  std::string line;
  bool tooLong = false;
  auto show = [&] {
    if (tooLong && line.size() < kLongestAnswer) {
      Blank(p, kRedoRow, 1, TextScreen::kCols);
      tooLong = false;
    }
    s.SetColor(color, 0);
    ShowLine(s, row, col, line);
  };
  for (;;) {
    Key key = NextKey(p);
    if (key.extended) continue;
    if (key.code == kEnter) {
      if (tooLong) Blank(p, kRedoRow, 1, TextScreen::kCols);
      return line;
    }
    if (key.code == kBackspace) {
      if (line.empty()) continue;
      line.pop_back();
      show();
    } else if (key.code >= 32) {
      if (line.size() >= kLongestAnswer) {
        Beep(p);
        if (!tooLong) PutAt(p, kRedoRow, 1, 12, kTooLong);
        tooLong = true;
        s.SetColor(color, 0);
        ShowLine(s, row, col, line);
        continue;
      }
      line.push_back(static_cast<char>(key.code));
      show();
    }
  }
}

}  // namespace

std::optional<std::string> ParseAnswer(std::string_view line) {
  std::size_t first = line.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string();
  std::string_view field = line.substr(first, line.find_last_not_of(' ') - first + 1);
  if (field.front() == '"') {
    std::size_t close = field.find('"', 1);
    if (close == std::string_view::npos) return std::string(field.substr(1));
    if (close + 1 != field.size()) return std::nullopt;
    return std::string(field.substr(1, close - 1));
  }
  if (field.find(',') != std::string_view::npos) return std::nullopt;
  return std::string(field);
}

std::string ReadAnswer(Platform& p, int row, int col, int color) {
  bool redoShown = false;
  for (;;) {
    std::string line = ReadLineAt(p, row, col, color);
    if (auto answer = ParseAnswer(line)) {
      if (redoShown) Blank(p, kRedoRow, 1, TextScreen::kCols);
      return *answer;
    }
    Blank(p, row, col, TextScreen::kCols - col + 1);
    PutAt(p, kRedoRow, 1, 12, "Redo from start");
    redoShown = true;
  }
}

std::string Ask(Platform& p, int labelRow, std::string_view label, int markerRow, int markerCol) {
  LabelAndMarker(p, labelRow, label, markerRow, markerCol);
  return ReadAnswer(p, markerRow, markerCol + 5, 9);
}

bool Confirmed(Platform& p, int row) {
  for (;;) {
    PutAt(p, row, 5, 15, "ARE THESE CORRECT (Y/N)?");
    std::string answer = UpperCase(ReadAnswer(p, row, 30, 9));
    if (answer == "Y") return true;
    if (answer == "N") return false;
    Beep(p);
    Blank(p, row, 5, 50);
  }
}

}  // namespace kvl::setup
