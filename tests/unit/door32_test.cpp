#include "door/door32.h"

#include <gtest/gtest.h>

#include <string>

#include "door/config.h"

namespace kvl {
namespace {

using Kind = Platform::HandleKind;

// Lines joined with `end`, the last line ended too, as BBS programs write them.
std::string File(std::initializer_list<const char*> lines, const char* end) {
  std::string text;
  for (const char* line : lines) text += std::string(line) + end;
  return text;
}

TEST(Door32Test, FilesAsBbsProgramsWriteThem) {
  struct Case {
    const char* what;
    std::string text;
    std::string port;
    int handle;
    Kind kind;
    const char *baud, *name, *minutes, *graphics;
  };
  const Case cases[] = {
      {"socket door, bare LF",
       File({"2", "5", "38400", "Synchronet BBS 3.19b", "12", "Jane Caller", "jcaller", "50", "59",
             "1", "3"},
            "\n"),
       "COM1:", 5, Kind::kTelnet, "38400", "Jane Caller", "59", "GR"},
      {"socket door, CR LF, no graphics",
       File({"2", "7", "115200", "Mystic BBS 1.12 A48", "3", "Bob Smith", "Bobby", "20", "120", "0",
             "1"},
            "\r\n"),
       "COM1:", 7, Kind::kTelnet, "115200", "Bob Smith", "120", "NG"},
      {"serial line, Avatar",
       File({"1", "4", "19200", "EleBBS", "1", "Ann Lee", "Ann", "10", "30", "2", "2"}, "\r\n"),
       "COM1:", 4, Kind::kSerial, "19200", "Ann Lee", "30", "GR"},
      {"local, handle ignored",
       File({"0", "0", "0", "Maximus 3.03", "1", "Sysop Sam", "Sam", "100", "999", "4", "1"}, "\n"),
       "COM0:", -1, Kind::kSerial, "0", "Sysop Sam", "999", "GR"},
      {"no line end after the last line, blanks round the numbers",
       "2\n 12 \n38400\nBBS\n1\nJane Caller\nJ\n50\n59\n1\n1", "COM1:", 12, Kind::kTelnet, "38400",
       "Jane Caller", "59", "GR"},
      {"a file cut short after the name",
       File({"2", "9", "38400", "BBS", "1", "Jane Caller"}, "\n"), "COM1:", 9, Kind::kTelnet,
       "38400", "Jane Caller", "", "NG"},
  };
  for (const Case& c : cases) {
    CallerInfo info = CallerFromDoor32(SplitLines(c.text));
    EXPECT_EQ(info.ComPort, c.port) << c.what;
    EXPECT_EQ(info.lineHandle, c.handle) << c.what;
    if (c.handle >= 0) {
      EXPECT_EQ(info.lineKind, c.kind) << c.what;
    }
    EXPECT_EQ(info.BaudRate, c.baud) << c.what;
    EXPECT_EQ(info.UserName, c.name) << c.what;
    EXPECT_EQ(info.MinutesLeft, c.minutes) << c.what;
    EXPECT_EQ(info.GraphicsMode, c.graphics) << c.what;
    EXPECT_EQ(info.DataBits, "8") << c.what;
    EXPECT_EQ(info.ScreenLength, "") << c.what;
    EXPECT_EQ(info.ConnectText, "") << c.what;
  }
}

// Such a caller goes to the error handler with code 52, never to the port
// COM1 names: the BBS meant a line it left open.
TEST(Door32Test, AHandleOrCommTypeThatIsNoNumberIsUnusable) {
  for (const char* handle : {"", "abc", "-1", "5x", "5 6", "99999999999", "0x10"}) {
    CallerInfo info = CallerFromDoor32({"2", handle, "38400"});
    EXPECT_EQ(info.lineHandle, kUnusableLineHandle) << handle;
    EXPECT_EQ(info.ComPort, "COM1:") << handle;
  }
  for (const char* commType : {"", "3", "telnet", "-2"}) {
    CallerInfo info = CallerFromDoor32({commType, "5", "38400"});
    EXPECT_EQ(info.lineHandle, kUnusableLineHandle) << commType;
    EXPECT_EQ(info.ComPort, "COM1:") << commType;
  }
  EXPECT_EQ(CallerFromDoor32({}).lineHandle, kUnusableLineHandle);
}

TEST(Door32Test, TheFileIsKnownByItsNameAlone) {
  for (const char* path : {"DOOR32.SYS", "door32.sys", "C:\\SBBS\\NODE1\\DOOR32.SYS",
                           "/sbbs/node1/Door32.Sys", "..\\NODE2/door32.SYS"})
    EXPECT_TRUE(IsDoor32Path(path)) << path;
  for (const char* path : {"DOOR.SYS", "C:\\WILDCAT\\CALLINFO.BBS", "DOOR32.SYS.BAK", "XDOOR32.SYS",
                           "C:\\DOOR32.SYS\\DOOR.SYS", "DOOR32.SYS ", ""})
    EXPECT_FALSE(IsDoor32Path(path)) << path;
}

}  // namespace
}  // namespace kvl
