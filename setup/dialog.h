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

// The whole program on the console; returns the exit status, always 0.
int RunSetup(Platform& p);

}  // namespace kvl::setup
