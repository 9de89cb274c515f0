// The state of one run of the door: the records each module owns, held once.
//
// Naming: a name the system's own records carry (LocalMode, CallEnd,
// LineCounter, UserName, AccountBalance, ...) keeps that spelling, so the code
// reads as the system is described; every other name follows the project's
// style: types and functions in PascalCase, members and locals in camelCase,
// constants with a k.
#pragma once

#include <array>
#include <deque>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace kvl {

// Thrown by every way out of a call once its closing steps have run.
struct CallEnded {};

// A failed file or device operation: the failure code and where it arose.
struct DoorFailure {
  int code = 0;
  int location = 0;
};

struct DoorConfig {
  std::string BbsKind, BbsName, SysopFirstName, SysopLastName, DropFilePath, LockedRate,
      ColorBulletinPath, PlainBulletinPath;
};

// What the command line says after the configuration file's name.
struct DoorOptions {
  std::string dropFile;  // -d: takes the place of KVL.CFG line 5 when not empty
  std::string node;      // -n: each {node} in KVL.CFG lines 5, 7 and 8 becomes this
  // --caller; none given: auto on a socket or standard input and output, cp437 on a serial line
  std::optional<CallerMode> callerMode;
  // --websocket: the DOOR32.SYS socket carries a WebSocket call's frames, telnet inside
  bool webSocket = false;
};

struct CallerInfo {
  std::string ComPort, BaudRate, DataBits, UserName, MinutesLeft, GraphicsMode, ScreenLength,
      ConnectText;
  // A line the BBS left open for the door (DOOR32.SYS): its descriptor, or -1.
  int lineHandle = -1;
  Platform::HandleKind lineKind = Platform::HandleKind::kSerial;
};

struct CallState {
  std::string title = "Korvalo";
  std::string version = "Version 2.0";
  std::string argument;  // as the sysop typed it
  bool LocalMode = false;
  // Deadlines run on the call clock (see clock.h), which counts on past
  // midnight; CallStart is the time of day the call began.
  double CallStart = 0;
  double CallEnd = 0;
  bool clockStarted = false;
  double clockBase = 0;  // call clock = floor(clockBase + Monotonic())
};

struct ColorSlot {
  int fg = 7, bg = 0;
  std::string remote;
};

struct OutputState {
  std::string text;  // the text of the current operation
  std::string PendingEscape;
  bool StayOnLine = false;
  int LineCounter = 0;
  bool NonStop = false;
  bool inMorePrompt = false;  // a pager inside the pager would nest without end
  std::string EscapePrefix;
  std::array<ColorSlot, 33> ColorTable{};  // slots 1 to 32
  // The caller's bytes gathered since the last flush, in order: a screen goes out in one
  // write instead of one per operation.
  std::string toCaller;
};

struct InputState {
  std::string answer;
  std::string TypeAhead;
  double InputDeadline = 0;   // on the call clock
  std::deque<Key> localKeys;  // typed at the console, not yet read
};

struct ClockState {
  std::string LastShownMinutes;
  int lastShownValue = 0;  // LastShownMinutes as a number, when it is not empty
  int LastWarnedMinutes = 0;
};

struct HotKeyState {
  bool chatArmed = false;      // F7
  bool sendBackArmed = false;  // F10
  bool installed = false;
  bool inChat = false;
  bool chatRequested = false;
  bool sendBackRequested = false;
  std::string ChatWord;
};

struct SerialState {
  int SavedCom2Base[2] = {0, 0};
  std::string rateText, parityText, SerialSettings;
  bool InErrorHandler = false;
  bool lineStalled = false;  // the caller took nothing for the clear-to-send limit
};

struct Door {
  explicit Door(Platform& p) : platform(p) {}
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  Platform& platform;
  CallState call;
  DoorConfig config;
  DoorOptions options;
  CallerInfo caller;
  OutputState out;
  InputState in;
  ClockState clock;
  HotKeyState keys;
  SerialState serial;
};

}  // namespace kvl
