#include "door/text.h"

#include <gtest/gtest.h>

#include <string>

namespace kvl {
namespace {

TEST(TextTest, NumbersAndMoney) {
  struct Case {
    double x;
    const char* number;
    const char* money;
  } cases[] = {
      {0, "0", "0"},
      {5000, "5000", "5,000"},
      {-250, "-250", "-250"},
      {999, "999", "999"},
      {1000, "1000", "1,000"},
      {-999, "-999", "-999"},
      {-1000, "-1000", "-1,000"},
      {123456, "123456", "123,456"},
      {-123456, "-123456", "-123,456"},
      {1000000, "1000000", "1,000,000"},
      {1761000, "1761000", "1,761,000"},
      {-0.0, "0", "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberText(c.x), c.number) << c.x;
    EXPECT_EQ(FormatMoney(c.x), c.money) << c.x;
  }
  // Appended in place, a whole number reads as NumberText writes it.
  for (int n : {0, 1, 9, 10, 24, 80, 99, 100, 12345, -1, -80, 2147483647, -2147483647 - 1}) {
    std::string s = "[";
    AppendNumberText(s, n);
    EXPECT_EQ(s, "[" + NumberText(n)) << n;
  }
  EXPECT_EQ(GroupThousands("1234567"), "1,234,567");
  EXPECT_EQ(SignedNumberText(45), " 45");
  EXPECT_EQ(SignedNumberText(-1), "-1");
}

TEST(TextTest, CenterTextRoundsHalvesToEven) {
  struct Case {
    std::size_t length;
    std::size_t blanks;
  } cases[] = {{21, 30}, {23, 28}, {78, 1}, {0, 40},  {1, 40},
               {3, 38},  {79, 0},  {85, 0}, {37, 22}, {53, 14}};
  for (const Case& c : cases) {
    std::string t(c.length, 'x');
    std::string centred = CenterText(t);
    EXPECT_EQ(centred.size() - c.length, c.blanks) << c.length;
    EXPECT_EQ(centred.substr(c.blanks), t);
  }
}

TEST(TextTest, PadRightNeverCuts) {
  EXPECT_EQ(PadRight("abc", 6), "abc   ");
  EXPECT_EQ(PadRight(std::string(30, 'n'), 20), std::string(30, 'n'));
  EXPECT_EQ(PadRight("", 0), "");
}

TEST(TextTest, LeadingNumberAndCapitals) {
  EXPECT_EQ(LeadingNumber("  45"), 45);
  EXPECT_EQ(LeadingNumber("30 min"), 30);
  EXPECT_EQ(LeadingNumber("abc"), 0);
  EXPECT_EQ(LeadingNumber(""), 0);
  EXPECT_EQ(UpperCase("c:\\bbs\x84z"), "C:\\BBS\x84Z");
  EXPECT_EQ(UpperCase("c:\\bbs\\bull12 `{\x84\xa4"), "C:\\BBS\\BULL12 `{\x84\xa4");
  // Only A to Z fold: '@' and '[' border them, and a PC letter stays as it is.
  EXPECT_EQ(LowerCase("@AZ[ Jane\x8e"), "@az[ jane\x8e");
  EXPECT_TRUE(SameIgnoringCase("Jane Caller", "jANE cALLER"));
  EXPECT_FALSE(SameIgnoringCase("Jane", "Jane "));
  EXPECT_FALSE(SameIgnoringCase("@", "`"));
  EXPECT_FALSE(SameIgnoringCase("\x8e", "\x84"));
}

}  // namespace
}  // namespace kvl
