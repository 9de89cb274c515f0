// The set-up program: the BBS questions, KVL.CFG, then the batch file and the
// closing banner.
#pragma once

#include <string>

#include "platform/platform.h"
#include "setup/bbs_type.h"

namespace kvl::setup {

// The sysop's answers as read (blanks around them dropped, quotes taken off).
struct BbsAnswers {
  BbsType type = BbsType::kWildcat1;
  std::string bbsName;
  std::string sysopFirstName;
  std::string sysopLastName;
  std::string dropFileDirectory;
  std::string lockedRate;  // the rate after a yes, "NO" after a no
  std::string bulletinDirectory;
  std::string bulletinName;
};

// "1" for Wildcat 1.xx/2.xx, whose drop file is CALLINFO.BBS; "2" for the others.
std::string BbsKind(BbsType type);
std::string DropFilePath(const BbsAnswers& a);  // line 5 of KVL.CFG
std::string ConfigFileContent(const BbsAnswers& a);

// What the program wrote, for the note a Linux sysop gets when it ends.
struct SetupWritten {
  bool config = false;       // KVL.CFG
  std::string dropFilePath;  // its line 5
  std::string batchFile;     // empty when none was written
};

// The whole program on the console; returns the exit status: 0, or kQuitStatus when
// the sysop left it with Ctrl-C, Ctrl-\ or Esc.
int RunSetup(Platform& p, SetupWritten* written = nullptr);

// Which of the written files a BBS on Linux uses, and how; empty when nothing was
// written. `folder` is where they were written.
std::string LinuxClosingNote(const SetupWritten& written, const std::string& folder);

}  // namespace kvl::setup
