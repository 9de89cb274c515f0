#include "platform/text_screen.h"

#include <gtest/gtest.h>

namespace kvl {
namespace {

TEST(TextScreenTest, WritingTheLastCellDoesNotScroll) {
  TextScreen s;
  s.Locate(1, 1);
  s.Print("top");
  s.Locate(25, 80);
  s.Print("X");
  EXPECT_EQ(s.RowText(1).substr(0, 3), "top");
  EXPECT_EQ(s.At(25, 80).ch, 'X');
  EXPECT_EQ(s.Row(), 25);
  EXPECT_TRUE(s.WrapPending());
  s.Print("Y");  // only the next glyph wraps, and scrolls
  EXPECT_EQ(s.RowText(1).substr(0, 3), "   ");
  EXPECT_EQ(s.At(25, 1).ch, 'Y');
}

TEST(TextScreenTest, AFullLineAndItsLineEndTakeOneRow) {
  TextScreen s;
  s.Print(std::string(80, 'a'));
  s.NewLine();
  s.Print("b");
  EXPECT_EQ(s.At(2, 1).ch, 'b');
}

// Writes wait to be carried out until a reading; a long run of them without one is
// carried out on its way, in order, and the picture is the same.
TEST(TextScreenTest, ManyWritesUnreadComeOutInOrder) {
  TextScreen s, copy;
  for (int i = 0; i < 20000; ++i) {
    s.SetColor(i % 16, (i / 16) % 8);
    s.PrintByte(static_cast<unsigned char>('a' + i % 26));
    s.Locate(1 + i % 25, 1 + (i * 7) % 80);
  }
  s.Print(std::string(100000, 'z'));
  s.Locate(3, 4);
  s.Print("end");
  for (int i = 0; i < 20000; ++i) {  // the same writes, each read at once
    copy.SetColor(i % 16, (i / 16) % 8);
    copy.PrintByte(static_cast<unsigned char>('a' + i % 26));
    copy.Locate(1 + i % 25, 1 + (i * 7) % 80);
    ASSERT_EQ(copy.Col(), 1 + (i * 7) % 80);
  }
  copy.Print(std::string(100000, 'z'));
  copy.Locate(3, 4);
  copy.Print("end");
  for (int row = 1; row <= TextScreen::kRows; ++row)
    for (int col = 1; col <= TextScreen::kCols; ++col)
      ASSERT_EQ(s.At(row, col), copy.At(row, col)) << row << "," << col;
  EXPECT_EQ(s.RowText(3).substr(3, 3), "end");
  EXPECT_EQ(s.Col(), 7);
}

TEST(TextScreenTest, WindowScrollsAndClearsAloneLeavingTheRowsBelow) {
  TextScreen s;
  s.Locate(24, 1);
  s.Print("status");
  s.SetWindow(1, 23);
  s.Locate(23, 1);
  s.Print("last");
  s.NewLine();
  EXPECT_EQ(s.RowText(22).substr(0, 4), "last");
  EXPECT_EQ(s.RowText(24).substr(0, 6), "status");
  s.Print("\f");
  EXPECT_EQ(s.RowText(22).substr(0, 4), "    ");
  EXPECT_EQ(s.RowText(24).substr(0, 6), "status");
  EXPECT_EQ(s.Row(), 1);
}

TEST(TextScreenTest, ControlBytesActAsOnThePcConsole) {
  struct Case {
    const char* bytes;
    int row, col;
    const char* row1;
  } cases[] = {
      {"ab\x1d"
       "c",
       1, 3, "ac"},  // 29 moves left
      {"a\x1c"
       "b",
       1, 4, "a b"},  // 28 moves right
      {"a\tb", 1, 10, "a       b"},
      {"ab\rc", 2, 2, "ab"},
      {"ab\nc", 2, 2, "ab"},
      {"x\x1f\x1e"
       "y",
       1, 3, "xy"},  // down, then up
      {"ab\x0b"
       "c",
       1, 2, "cb"},  // 11 homes
      {"a\a\x1b"
       "b",
       1, 4,
       "a\x1b"
       "b"},  // bell rings, Esc is a glyph
  };
  for (const Case& c : cases) {
    TextScreen s;
    s.Print(c.bytes);
    EXPECT_FALSE(s.WrapPending()) << c.bytes;
    EXPECT_EQ(s.Row(), c.row) << c.bytes;
    EXPECT_EQ(s.Col(), c.col) << c.bytes;
    std::string r1 = s.RowText(1);
    EXPECT_EQ(r1.substr(0, r1.find_last_not_of(' ') + 1), c.row1) << c.bytes;
  }
  TextScreen s;
  s.Print("\a\a");
  EXPECT_EQ(s.TakeBells(), 2);
  EXPECT_EQ(s.TakeBells(), 0);
}

// After a glyph in column 80 the cursor is past it: 29 comes back onto column 80.
TEST(TextScreenTest, MovingLeftFromThePendingWrapLandsOnColumnEighty) {
  TextScreen s;
  s.Print(std::string(79, 'a') + "b\x1d");
  EXPECT_EQ(s.Row(), 1);
  EXPECT_EQ(s.Col(), 80);
  EXPECT_FALSE(s.WrapPending());
  s.Print(
      "c\x1d\x1d"
      "d");
  EXPECT_EQ(s.RowText(1), std::string(78, 'a') + "dc");
  EXPECT_EQ(s.Col(), 80);
}

TEST(TextScreenTest, ColoursKeepBlinkAndBackground) {
  TextScreen s;
  s.SetColor(20, 15);
  s.Print("z");
  EXPECT_EQ(s.At(1, 1).fg, 20);
  EXPECT_EQ(s.At(1, 1).bg, 15);
}

}  // namespace
}  // namespace kvl
