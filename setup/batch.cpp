#include "setup/batch.h"

#include "setup/answer.h"
#include "setup/console.h"

namespace kvl::setup {

namespace {

BatchAnswers AskBatchQuestions(Platform& p, BbsType type) {
  BatchAnswers a;
  p.Screen().ClearAll();
  a.prefix = NamePrefix(Ask(p, 6, "DOES YOUR SYSTEM USE DOORxx.BAT (Y/N)", 6, 43));
  a.doorNumber = Ask(p, 8, "WHAT NUMBER WILL THIS DOOR USE", 8, 36);
  a.doorDrive = Ask(p, 10, "ENTER THE DRIVE FOR KVL.EXE", 10, 38);
  PutAt(p, 13, 5, 10, "(Ex: WILDCAT\\DOORS\\KVL)");
  a.doorDirectory = Ask(p, 12, "ENTER THE PATH TO KVL.EXE", 13, 32);
  a.bbsDrive = Ask(p, 15, "ENTER THE DRIVE FOR THE BBS PROGRAM", 15, 41);
  PutAt(p, 18, 5, 10, "(Ex: WILDCAT)");
  a.bbsDirectory = Ask(p, 17, "ENTER PATH TO THE BBS PROGRAM", 18, 19);
  switch (type) {
    case BbsType::kWildcat1:
      a.bbsCommand = "CAT";
      break;
    case BbsType::kWildcat3:
      a.bbsCommand = "";
      break;
    case BbsType::kOther:
      PutAt(p, 21, 5, 10, "(EX: CAT for Wildcat)");
      a.bbsCommand = Ask(p, 20, "ENTER THE COMMAND TO CALL BBS", 21, 27);
      break;
  }
  return a;
}

void BatchSummary(Platform& p, const BatchAnswers& a) {
  p.Screen().ClearAll();
  PutAt(p, 2, 27, 9, "INFORMATION FOR " + BatchBaseName(a) + ".BAT");
  PutAt(p, 3, 27, 15, std::string(26, static_cast<char>(205)));
  ShowItem(p, 6, "PATH TO KVL.EXE", 26,
           UpperCase(a.doorDrive) + ":\\" + UpperCase(a.doorDirectory));
  ShowItem(p, 8, "PATH TO THE BBS PROGRAM", 29,
           UpperCase(a.bbsDrive) + ":\\" + UpperCase(a.bbsDirectory));
  ShowItem(p, 10, "COMMAND TO CALL THE BBS PROGRAM", 37, UpperCase(a.bbsCommand));
}

void Instructions(Platform& p, const std::string& f) {
  p.Screen().ClearAll();
  PutAt(p, 6, 5, 10, "Set up of KVL.CFG and " + f + ".BAT files is complete.  You must");
  PutAt(p, 7, 5, 10, "now move the file " + f + ".BAT to the same directory as Wildcat and");
  PutAt(p, 8, 5, 10, "move the file KVL.CFG into the same directory as KVL.EXE.");
  PutAt(p, 10, 5, 15, "Please note that if you are using a BBS OTHER THAN Wildcat, you may have");
  PutAt(p, 11, 5, 15, "to make some minor, cosmetic changes to " + f + ".BAT, in order for");
  PutAt(p, 12, 5, 15, "it to work properly with your BBS.");
  PressAnyKey(p, false);  // the files are written: the screens left only end the program
}

}  // namespace

std::string NamePrefix(const std::string& answer) {
  std::string upper = UpperCase(answer);
  if (upper == "Y") return "DOOR";
  if (upper == "N") return "LIVE";
  return answer;
}

std::string BatchBaseName(const BatchAnswers& a) { return a.prefix + a.doorNumber; }

std::string BatchFileContent(const BatchAnswers& a) {
  const std::string lines[] = {"ECHO OFF",
                               UpperCase(a.doorDrive) + ":",
                               "CD\\" + UpperCase(a.doorDirectory),
                               "KVL KVL.CFG",
                               UpperCase(a.bbsDrive) + ":",
                               "CD\\" + UpperCase(a.bbsDirectory),
                               UpperCase(a.bbsCommand)};
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

std::string RunBatchDialog(Platform& p, BbsType type) {
  BatchAnswers a;
  do {
    a = AskBatchQuestions(p, type);
    BatchSummary(p, a);
  } while (!Confirmed(p, 12));
  const std::string base = BatchBaseName(a);
  p.Screen().ClearAll();
  PutAt(p, 10, 31, 15, "CREATING");
  PutAt(p, 10, 40, 9, base + ".BAT");
  PutAt(p, 12, 32, 10, "One moment please");
  WriteOrStop(p, base + ".BAT", BatchFileContent(a));
  PressAnyKey(p, false);
  Instructions(p, base);
  return base + ".BAT";
}

}  // namespace kvl::setup
