// The second half of the set-up program: the batch file through which the BBS
// starts the door, DOORnn.BAT or LIVEnn.BAT.
#pragma once

#include <string>

#include "platform/platform.h"
#include "setup/bbs_type.h"

namespace kvl::setup {

struct BatchAnswers {
  std::string prefix;  // "DOOR", "LIVE", or the answer itself when neither Y nor N
  std::string doorNumber;
  std::string doorDrive;
  std::string doorDirectory;
  std::string bbsDrive;
  std::string bbsDirectory;
  std::string bbsCommand;  // "CAT" for Wildcat 1.xx/2.xx, empty for Wildcat 3.xx
};

// "DOOR" for Y, "LIVE" for N (either case); any other answer is kept as typed.
std::string NamePrefix(const std::string& answer);
// Prefix and number, without ".BAT".
std::string BatchBaseName(const BatchAnswers& a);
// Seven lines, each ended by CR LF, nothing after the seventh.
std::string BatchFileContent(const BatchAnswers& a);

// Questions, summary and confirmation, the file, and the instructions screen;
// returns the name of the file written.
std::string RunBatchDialog(Platform& p, BbsType type);

}  // namespace kvl::setup
