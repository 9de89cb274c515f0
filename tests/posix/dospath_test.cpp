#include "platform/posix/dospath.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/posix/temp_dir.h"

namespace kvl {
namespace {

using testing::InDir;
using testing::TempDir;

class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDir("WildCat/Doors");
    dir_.Write("WildCat/Door.Sys", "x");
    dir_.MakeDir("Data");
    dir_.Write("Data/KVL.SCO", "exact");
    dir_.Write("Data/kvl.sco", "other case");
    dir_.Write("kvl.cfg", "x");
  }
  TempDir dir_;
};

struct Case {
  const char* path;
  bool forCreate;
  const char* expected;  // "$" stands for the drive's root
  int code;
};

TEST_F(DosPathTest, ResolvesNamesWithoutRegardToCase) {
  const Case cases[] = {
      {"C:\\WILDCAT\\DOOR.SYS", false, "$/WildCat/Door.Sys", 0},
      {"\\wildcat\\door.sys", false, "$/WildCat/Door.Sys", 0},
      {"c:/WILDCAT/DOOR.SYS", false, "$/WildCat/Door.Sys", 0},
      {"C:\\WILDCAT\\DOORS\\", false, "$/WildCat/Doors", 0},
      {"C:\\", false, "$", 0},
      {"C:\\DATA\\KVL.SCO", false, "$/Data/KVL.SCO", 0},  // the exact name first
      {"C:\\DATA\\Kvl.Sco", false, "$/Data/KVL.SCO", 0},  // then the first in byte order
      {"C:\\WILDCAT\\NEW.TXT", true, "$/WildCat/NEW.TXT", 0},
      {"C:\\WILDCAT\\NEW.TXT", false, "", fail::kFileNotFound},
      {"C:\\NOSUCH\\NEW.TXT", true, "", fail::kPathNotFound},
      {"C:\\WILDCAT\\DOOR.SYS\\X", true, "", fail::kPathNotFound},
      {"WILDCAT\\DOOR.SYS", false, "WildCat/Door.Sys", 0},  // relative to the door's folder
      {"C:KVL.CFG", false, "kvl.cfg", 0},
      {"KVL.CFG", false, "kvl.cfg", 0},
      {"kvl.cfg", false, "kvl.cfg", 0},
      {"./WILDCAT/DOOR.SYS", false, "./WildCat/Door.Sys", 0},
      {"NEW.CFG", true, "NEW.CFG", 0},
      {"NOSUCH/NEW.CFG", true, "", fail::kPathNotFound},
      {"", false, "", fail::kBadFileName},
  };
  InDir in(dir_.path());
  for (const Case& c : cases) {
    int code = -1;
    std::string got = ResolvePath(c.path, c.forCreate, code, dir_.path());
    EXPECT_EQ(code, c.code) << c.path;
    if (c.code != 0) continue;
    std::string expected = c.expected;
    if (expected[0] == '$') expected = dir_.path() + expected.substr(1);
    EXPECT_EQ(got, expected) << c.path;
  }
}

TEST_F(DosPathTest, LinuxPathsAreTakenAsGivenWhenTheyExist) {
  int code = -1;
  EXPECT_EQ(ResolvePath(dir_ / "Data/kvl.sco", false, code), dir_ / "Data/kvl.sco");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ResolvePath(dir_ / "WILDCAT/DOOR.SYS", false, code), dir_ / "WildCat/Door.Sys");
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace kvl
