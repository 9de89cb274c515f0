#include "platform/caller_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp437.h"

namespace kvl {
namespace {

using namespace std::string_literals;

std::string Encoded(CallerMode mode, std::string_view bytes) {
  CallerCodec c;
  c.SetMode(mode);
  std::string out;
  c.Encode(bytes, out);
  return out;
}

// The caller's bytes in the reads given, as the door's readers get them.
std::string Decoded(CallerCodec& c, const std::vector<std::string>& reads) {
  std::string out;
  for (const std::string& r : reads) c.Decode(r, out);
  return out;
}

std::string Decoded(CallerMode mode, const std::vector<std::string>& reads) {
  CallerCodec c;
  c.SetMode(mode);
  return Decoded(c, reads);
}

TEST(CallerCodecTest, EveryEightBitByteGoesAsItsGlyphAndComesBack) {
  for (int b = 128; b < 256; ++b) {
    std::string byte(1, static_cast<char>(b)), glyph;
    AppendUtf8(glyph, Cp437Glyph(static_cast<unsigned char>(b)));
    EXPECT_EQ(Encoded(CallerMode::kUtf8, byte), glyph) << b;
    EXPECT_EQ(Decoded(CallerMode::kUtf8, {glyph}), byte) << b;
    // Cut after each of its bytes, the glyph still reads back as one key.
    for (std::size_t cut = 1; cut < glyph.size(); ++cut)
      EXPECT_EQ(Decoded(CallerMode::kUtf8, {glyph.substr(0, cut), glyph.substr(cut)}), byte) << b;
  }
}

TEST(CallerCodecTest, OutputInEachMode) {
  struct Case {
    const char* what;
    std::string door, utf8;
  };
  const Case cases[] = {
      {"text and colours as they are", "\x1b[1;37;40mHi 1,000\r\n", "\x1b[1;37;40mHi 1,000\r\n"},
      {"form feed clears and goes home", "\f\r\n", "\x1b[2J\x1b[H\r\n"},
      {"bell, backspace, nul, tab are controls", "\a\b \b\x00\t"s, "\a\b \b\x00\t"s},
      {"the box of a card", "\xda\xc4\xbf\xb3", "┌─┐│"},
      {"pictures below 32 and 127", "\x03\x04\x05\x06\x0e\x1f\x7f", "♥♦♣♠♫▼⌂"},
      {"the marks of the listing", "\xae\xaf", "«»"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Encoded(CallerMode::kUtf8, c.door), c.utf8) << c.what;
    EXPECT_EQ(Encoded(CallerMode::kCp437, c.door), c.door) << c.what;
  }
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  EXPECT_EQ(Encoded(CallerMode::kCp437, every), every);
  EXPECT_EQ(Encoded(CallerMode::kAuto, every), every) << "the probe's own bytes go as they are";
}

// Long runs of plain text go by words: a byte that needs its glyph anywhere in a run, at
// either end or beside another, still gets it.
TEST(CallerCodecTest, AGlyphInAnyPlaceOfARunOfText) {
  const std::string text = "Jane Caller       $1,000,000 [Enter] 0123456789~ ";
  for (unsigned char b : {0x00, 0x03, 0x1b, 0x1f, 0x20, 0x7e, 0x7f, 0x80, 0xb3, 0xff}) {
    std::string glyph;
    if (b == 0x1b || b == 0x00 || (b >= 0x20 && b < 0x7f))
      glyph = std::string(1, static_cast<char>(b));
    else
      AppendUtf8(glyph, Cp437Glyph(b));
    for (std::size_t at = 0; at <= text.size(); ++at) {
      std::string door = text, utf8 = text;
      door.insert(at, 1, static_cast<char>(b));
      utf8.insert(at, glyph);
      ASSERT_EQ(Encoded(CallerMode::kUtf8, door), utf8) << int{b} << " at " << at;
      door.insert(at, 1, static_cast<char>(b));  // two side by side
      utf8.insert(at, glyph);
      ASSERT_EQ(Encoded(CallerMode::kUtf8, door), utf8) << int{b} << " twice at " << at;
    }
  }
}

TEST(CallerCodecTest, InputFromAUtf8Terminal) {
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::string keys;
  };
  const Case cases[] = {
      {"é is 130", {"caf\xc3\xa9"}, "caf\x82"},
      {"a euro sign code page 437 lacks: nothing",
       {"1\xe2\x82\xac"
        "2"},
       "12"},
      {"a sequence split across reads", {"\xe2", "\x95", "\x90!"}, "\xcd!"},
      {"127 erases as 8 does", {"ab\x7f"}, "ab\b"},
      {"a bare line feed is Enter", {"y\n"}, "y\r"},
      {"CR LF is one Enter", {"y\r\n", "n\r", "\n"}, "y\rn\r"},
      {"two bare line feeds, two Enters", {"\n\n"}, "\r\r"},
      {"an arrow's glyph never becomes a control", {"\xe2\x86\x90\xe2\x86\x92"}, ""},
      {"four bytes, no glyph of the PC", {"\xf0\x9f\x82\xa1x"}, "x"},
      {"overlong forms and surrogates dropped", {"\xc0\xaf\xe0\x80\xaf\xed\xa0\x80z"}, "z"},
      {"a sequence cut short by a key keeps the key",
       {"\xc3"
        "a\xe2\x95"
        "b"},
       "ab"},
      {"stray continuation bytes and bytes that are no UTF-8",
       {"\x80\xbf\xfe\xff"
        "c"},
       "c"},
      {"escape sequences of keys pass", {"\x1b[A\x1b[21~"}, "\x1b[A\x1b[21~"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decoded(CallerMode::kUtf8, c.reads), c.keys) << c.what;
  }
  // Code page 437 callers' keys stay as the door always read them (LF ignored later),
  // but for 127, which erases in every mode.
  std::string every, keys;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  keys = every;
  keys[127] = '\b';
  EXPECT_EQ(Decoded(CallerMode::kCp437, {every}), keys);
  CallerCodec owing;  // the path that looks for reports
  owing.ExpectReports(1);
  EXPECT_EQ(Decoded(owing, {"ab\x7f\x1b[1;1R\x7f"}), "ab\b\b");
}

TEST(CallerCodecTest, ReportsAskedForAreTakenOutWhereverTheyCome) {
  struct Case {
    const char* what;
    int owed;
    std::vector<std::string> reads;
    std::string keys;
    int taken;
  };
  const Case cases[] = {
      {"two reports", 2, {"\x1b[3;1R\x1b[3;2R"}, "", 2},
      {"keys before, between and after", 2, {"a\x1b[3;1Rb\x1b[3;2Rc"}, "abc", 2},
      {"a report cut across reads", 1, {"\x1b", "[12", ";4", "0R", "x"}, "x", 1},
      {"no more taken than owed", 1, {"\x1b[1;1R\x1b[1;2R"}, "\x1b[1;2R", 1},
      {"not asked for: keys", 0, {"\x1b[1;1R"}, "\x1b[1;1R", 0},
      {"a cursor key is no report", 2, {"\x1b[A\x1b[1~"}, "\x1b[A\x1b[1~", 0},
      {"an escape alone, then a report", 1, {"\x1b\x1b[5;5R"}, "\x1b", 1},
      {"no number: no report", 1, {"\x1b[;1R\x1b[1;R"}, "\x1b[;1R\x1b[1;R", 0},
      {"numbers too long for a report", 1, {"\x1b[123456789;1R"}, "\x1b[123456789;1R", 0},
  };
  for (const Case& c : cases) {
    CallerCodec codec;
    codec.ExpectReports(c.owed);
    EXPECT_EQ(Decoded(codec, c.reads), c.keys) << c.what;
    EXPECT_EQ(static_cast<int>(codec.Reports().size()), c.taken) << c.what;
    EXPECT_EQ(codec.ReportsOwed(), c.owed - c.taken) << c.what;
  }
  CallerCodec codec;
  codec.ExpectReports(1);
  Decoded(codec, {"\x1b[12;40R"});
  ASSERT_EQ(codec.Reports().size(), 1u);
  EXPECT_EQ(codec.Reports()[0].row, 12);
  EXPECT_EQ(codec.Reports()[0].col, 40);
}

TEST(CallerCodecTest, KeysTypedWhileTheModeIsAskedAreDecodedByTheVerdict) {
  for (CallerMode verdict : {CallerMode::kUtf8, CallerMode::kCp437}) {
    CallerCodec codec;
    codec.SetMode(CallerMode::kAuto);
    codec.ExpectReports(2);
    // é cut by a report, Backspace, an Enter as a bare line feed.
    EXPECT_EQ(Decoded(codec, {"h\xc3", "\x1b[1;1R\xa9\x7f", "\x1b[1;2R\n"}), "");
    codec.SetMode(verdict);
    std::string keys = Decoded(codec, {"!"});
    EXPECT_EQ(keys, verdict == CallerMode::kUtf8 ? "h\x82\b\r!" : "h\xc3\xa9\b\n!");
  }
}

// A line-mode client holds the terminal's reports until Enter: they come after the
// verdict, with the Enter, and a UTF-8 terminal's turn the mode from there on.
TEST(CallerCodecTest, LateReportsOfAUtf8TerminalTurnTheModeToUtf8) {
  struct Case {
    const char* what;
    std::string late;
    CallerMode mode;
    std::string keys;
  };
  const Case cases[] = {
      {"UTF-8", "\x1b[4;1R\x1b[4;2R\n\xc3\xa9", CallerMode::kUtf8, "\r\x82"},
      {"code page 437", "\x1b[4;1R\x1b[4;4R\n\xc3\xa9", CallerMode::kCp437, "\n\xc3\xa9"},
      {"one report only", "\x1b[4;1R\n", CallerMode::kCp437, "\n"},
  };
  for (const Case& c : cases) {
    CallerCodec codec;
    codec.SetMode(CallerMode::kAuto);
    codec.ExpectReports(2);
    codec.SetMode(CallerMode::kCp437);  // no answer in time
    EXPECT_EQ(Decoded(codec, {c.late}), c.keys) << c.what;
    EXPECT_EQ(codec.Mode(), c.mode) << c.what;
  }
  CallerCodec answered;
  answered.SetMode(CallerMode::kAuto);
  answered.ExpectReports(2);
  Decoded(answered, {"\x1b[1;1R\x1b[1;4R"});
  answered.SetMode(CallerMode::kCp437);
  ASSERT_EQ(Decoded(answered, {"\n"}), "\n");
  EXPECT_EQ(answered.Mode(), CallerMode::kCp437) << "a verdict on time stays";
}

TEST(CallerCodecTest, TheProbeAndItsVerdict) {
  EXPECT_EQ(ProbeQuestion(), "\x1b[6n\xe2\x95\x90\x1b[6n");
  struct Case {
    const char* what;
    std::vector<CursorReport> reports;
    CallerMode mode;
    std::string erase;
  };
  const Case cases[] = {
      {"one column: UTF-8", {{5, 1}, {5, 2}}, CallerMode::kUtf8, "\x1b[5;1H\x1b[K"},
      {"three columns: code page 437", {{5, 10}, {5, 13}}, CallerMode::kCp437, "\x1b[5;10H\x1b[K"},
      {"a wide glyph: UTF-8", {{1, 1}, {1, 3}}, CallerMode::kUtf8, "\x1b[1;1H\x1b[K"},
      {"no answer", {}, CallerMode::kCp437, ""},
      {"one answer", {{2, 2}}, CallerMode::kCp437, "\x1b[2;2H\x1b[K"},
      {"wrapped to the next row", {{3, 79}, {4, 2}}, CallerMode::kCp437, "\x1b[3;79H\x1b[K"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProbeVerdict(c.reports), c.mode) << c.what;
    EXPECT_EQ(ProbeErase(c.reports), c.erase) << c.what;
  }
}

}  // namespace
}  // namespace kvl
