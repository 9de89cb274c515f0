#include "setup/dialog.h"

#include "setup/answer.h"
#include "setup/batch.h"
#include "setup/console.h"

namespace kvl::setup {

namespace {

std::string Bytes(int count, int byte) { return std::string(count, static_cast<char>(byte)); }
std::string Byte(int byte) { return Bytes(1, byte); }

void TitleScreen(Platform& p) {
  p.Screen().ClearAll();
  PutAt(p, 11, 1, 9, CenterText("Set-up Program for Korvalo door game."));
  PutAt(p, 13, 1, 15, CenterText("Used to create KVL.CFG and DOORxx or LIVExx.BAT files"));
  PressAnyKey(p);
}

void DrawConfigurationBox(Platform& p) {
  const std::string divider = Byte(199) + Bytes(3, 196) + Byte(197) + Bytes(30, 196) + Byte(182);
  const std::string choiceRow = Byte(186) + Bytes(3, ' ') + Byte(179) + Bytes(30, ' ') + Byte(186);
  const std::string rows[] = {
      Byte(201) + Bytes(34, 205) + Byte(187),
      Byte(186) + Bytes(34, ' ') + Byte(186),
      Byte(204) + Bytes(3, 205) + Byte(209) + Bytes(30, 205) + Byte(185),
      choiceRow,
      divider,
      choiceRow,
      divider,
      choiceRow,
      Byte(200) + Bytes(3, 205) + Byte(207) + Bytes(30, 205) + Byte(188),
  };
  int row = 8;
  for (const std::string& line : rows) PutAt(p, row++, 22, 1, line);
}

BbsType AskBbsType(Platform& p) {
  for (;;) {
    p.Screen().ClearAll();
    DrawConfigurationBox(p);
    PutAt(p, 9, 32, 10, "BBS CONFIGURATION");
    const char* names[] = {"Wildcat Version 1.xx or 2.xx", "Wildcat Version 3.xx",
                           "Other BBS Than Wildcat"};
    for (int i = 0; i < 3; ++i) {
      PutAt(p, 11 + 2 * i, 24, 12, std::to_string(i + 1));
      PutAt(p, 11 + 2 * i, 28, 11, names[i]);
    }
    PutAt(p, 18, 30, 15, "Enter Your Choice: ");
    std::string choice = ReadAnswer(p, 18, 49, 12);
    if (choice == "1") return BbsType::kWildcat1;
    if (choice == "2") return BbsType::kWildcat3;
    if (choice == "3") return BbsType::kOther;
    Beep(p);
  }
}

void Headline(Platform& p) {
  PutAt(p, 2, 36, 9, "BBS INFO");
  PutAt(p, 3, 36, 15, Bytes(8, 205));
}

std::string DropFileLabel(BbsType type) {
  return type == BbsType::kWildcat1 ? "PATH TO CALLINFO.BBS" : "PATH TO DOOR.SYS";
}

BbsAnswers AskBbsInfo(Platform& p, BbsType type) {
  BbsAnswers a;
  a.type = type;
  p.Screen().ClearAll();
  Headline(p);
  a.bbsName = Ask(p, 6, "BBS NAME", 6, 14);
  a.sysopFirstName = Ask(p, 8, "SYSOP'S FIRST NAME", 8, 24);
  a.sysopLastName = Ask(p, 10, "SYSOP'S LAST NAME", 10, 23);
  PutAt(p, 13, 5, 10, type == BbsType::kOther ? "(Ex: D:\\PCBOARD)" : "(Ex: D:\\WILDCAT)");
  a.dropFileDirectory = Ask(p, 12, DropFileLabel(type), 13, 22);
  LabelAndMarker(p, 15, "LOCKED DTE (Y/N)", 15, 22);
  for (;;) {
    std::string locked = ReadAnswer(p, 15, 27, 9);
    if (locked == "Y" || locked == "y") {
      a.lockedRate = Ask(p, 17, "BAUD RATE TO LOCK AT", 17, 26);
      break;
    }
    if (locked == "N" || locked == "n") {
      a.lockedRate = "NO";
      break;
    }
    Beep(p);
    Blank(p, 15, 27, TextScreen::kCols - 27 + 1);
  }
  Blank(p, 17, 5, 70);
  PutAt(p, 18, 5, 10, "(Ex: D:\\BULLETIN)");
  a.bulletinDirectory = Ask(p, 17, "PATH TO BULLETINS", 18, 22);
  PutAt(p, 21, 5, 10, "(Ex: BULL12)");
  a.bulletinName = Ask(p, 20, "NAME OF BULLETIN", 21, 18);
  return a;
}

std::string BulletinBase(const BbsAnswers& a) {
  return UpperCase(a.bulletinDirectory) + "\\" + UpperCase(a.bulletinName);
}

void BbsSummary(Platform& p, const BbsAnswers& a) {
  p.Screen().ClearAll();
  Headline(p);
  ShowItem(p, 6, "BBS NAME", 14, a.bbsName);
  ShowItem(p, 8, "SYSOP'S FIRST NAME", 24, a.sysopFirstName);
  ShowItem(p, 10, "SYSOP'S LAST NAME", 23, a.sysopLastName);
  ShowItem(p, 12, DropFileLabel(a.type), a.type == BbsType::kWildcat1 ? 26 : 22, DropFilePath(a));
  ShowItem(p, 14, "LOCKED DTE", 16, a.lockedRate);
  ShowItem(p, 16, "PATH TO BULLETINS", 23, UpperCase(a.bulletinDirectory));
  ShowItem(p, 18, "NAME OF BULLETINS", 23, UpperCase(a.bulletinName));
}

void ClosingBanner(Platform& p) {
  p.Screen().ClearAll();
  for (const GobletPiece& piece : kGoblet) PutAt(p, 5 + piece.row, piece.col, 9, piece.bytes);
  PutAt(p, 3, 13, 15, "Thank you for choosing a Velmora door product!");
  PutAt(p, 18, 5, 15, "Once you've compared us to the competition...");
  PutAt(p, 19, 5, 15, "The choice becomes ");
  PutAt(p, 19, 24, 9, "VELMORA");
  PutAt(p, 19, 32, 15, "clear!  Velmora!");
  TextScreen& s = p.Screen();
  s.Locate(22, 1);
  s.SetColor(31, 1);
  s.Print("Press any key to continue...");
  s.SetColor(3, 0);
  NextKey(p, false);
  s.ClearAll();
  p.Present();  // the cleared screen is the one the program leaves
}

}  // namespace

std::string BbsKind(BbsType type) { return type == BbsType::kWildcat1 ? "1" : "2"; }

std::string DropFilePath(const BbsAnswers& a) {
  return UpperCase(a.dropFileDirectory) + "\\" +
         (a.type == BbsType::kWildcat1 ? "CALLINFO.BBS" : "DOOR.SYS");
}

std::string ConfigFileContent(const BbsAnswers& a) {
  const std::string lines[] = {
      BbsKind(a.type), a.bbsName,    a.sysopFirstName,         a.sysopLastName,
      DropFilePath(a), a.lockedRate, BulletinBase(a) + ".SCR", BulletinBase(a) + ".BBS"};
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out + "\r\n";
}

int RunSetup(Platform& p, SetupWritten* written) {
  SetupWritten ignored;
  SetupWritten& w = written != nullptr ? *written : ignored;
  try {
    TitleScreen(p);
    BbsType type = AskBbsType(p);
    BbsAnswers answers;
    for (;;) {
      answers = AskBbsInfo(p, type);
      BbsSummary(p, answers);
      if (Confirmed(p, 20)) break;
    }
    p.Screen().ClearAll();
    PutAt(p, 10, 32, 15, "CREATING");
    PutAt(p, 10, 41, 9, "KVL.CFG");
    PutAt(p, 12, 32, 10, "One moment please");
    WriteOrStop(p, "KVL.CFG", ConfigFileContent(answers));
    w.config = true;
    w.dropFilePath = DropFilePath(answers);
    PressAnyKey(p);
    w.batchFile = RunBatchDialog(p, type);
    ClosingBanner(p);
  } catch (const SetupStopped&) {
  } catch (const SetupQuit&) {
    return kQuitStatus;
  }
  return 0;
}

std::string LinuxClosingNote(const SetupWritten& w, const std::string& folder) {
  if (!w.config) return "";
  const std::string kIndent = "             ";
  std::string note = "kvlsetup wrote in " + folder + ":\n";
  note += "  KVL.CFG    the door's configuration: keep it in the door folder, where the\n" +
          kIndent + "BBS runs the door (see kvl(6) and the recipes of docs/sysop.md):\n" + kIndent +
          "  cd " + folder + " && kvl KVL.CFG" +
          (UpperCase(w.dropFilePath).find("{NODE}") != std::string::npos ? " -n NODE" : "") + "\n" +
          kIndent + "Line 5, " + w.dropFilePath + ", is read as a DOS path:\n" + kIndent +
          "\\ as /, each name matched without regard to letter case.\n";
  if (!w.batchFile.empty())
    note += "  " + w.batchFile +
            std::string(w.batchFile.size() < 9 ? 9 - w.batchFile.size() : 0, ' ') +
            "  for a BBS on DOS; a BBS on Linux does not run it.\n";
  return note;
}

}  // namespace kvl::setup
