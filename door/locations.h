// Where a failure arose: the number after "at line" in DPERR.LOG and on screen.
#pragma once

namespace kvl::loc {

constexpr int kConfigRead = 100;        // KVL.CFG at start-up
constexpr int kConfigShort = 110;       // KVL.CFG with fewer than six lines
constexpr int kDropFileRead = 200;      // DOOR.SYS / CALLINFO.BBS / DOOR32.SYS
constexpr int kDropFileHandle = 210;    // DOOR32.SYS handle that is no usable line
constexpr int kSerialOpen = 300;        // opening the caller's line
constexpr int kClearToSend = 310;       // clear-to-send never came
constexpr int kScoreRead = 400;         // KVL.SCO read by LoadScores
constexpr int kScoreParse = 410;        // KVL.SCO cut short or garbled
constexpr int kConfigReread = 420;      // KVL.CFG read again for the bulletins
constexpr int kScoreLock = 430;         // the lock beside KVL.SCO
constexpr int kScoreReread = 440;       // KVL.SCO read again at save time
constexpr int kScoreWrite = 450;        // KVL.SCO written by SaveScores
constexpr int kInstructionsRead = 500;  // KVL.TXT
constexpr int kColorBulletin = 600;     // the colour bulletin
constexpr int kPlainBulletin = 610;     // the plain bulletin
constexpr int kOutOfMemory = 900;       // memory ran out anywhere

}  // namespace kvl::loc
