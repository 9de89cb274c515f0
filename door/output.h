// Everything the door shows goes through here: written on the sysop's screen
// and, in a remote call, sent to the caller.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "door/door.h"

namespace kvl {

void SetupAnsiColors(Door& d);
void SetupPlainColors(Door& d);
// The caller's colours by graphics mode: ANSI for "GR", none for "NG"; any
// other mode keeps the slots as they are.
void SetupCallerColors(Door& d);

// Writes `text` on both sides and ends the line, unless StayOnLine is set.
void SendText(Door& d, std::string_view text);
// SendText with whatever the text buffer holds (the buffer is the parameter).
void SendBuffer(Door& d);
// Sets colour slot `slot` (1 to 32) on both sides, then writes `text` there
// without ending the line.
void SetColor(Door& d, int slot, std::string_view text);
// A prompt whose pieces alternate: text in `textSlot`, a key in `keySlot`,
// text again, and so on, each piece one SetColor.
void KeyPrompt(Door& d, int textSlot, int keySlot, std::initializer_list<std::string_view> pieces);
// The slots the screens use, by the colour they show.
namespace slot {
constexpr int kGreen = 2, kRed = 4, kGrey = 7, kLightBlue = 9, kLightGreen = 10, kLightRed = 12,
              kYellow = 14, kWhite = 15;
}
void GotoXY(Door& d, int row, int col);
void GotoXYEsc(Door& d, int row, int col);
// What erases the character left of the cursor: on the console (0x1D is a
// step left there) and at the caller's terminal.
constexpr char kLocalErase[] = "\x1d \x1d";
constexpr char kRemoteErase[] = "\b \b";
// `width` blanks on `row` from `col`, sent as a line of their own.
void BlankRow(Door& d, int row, int col, int width);
void ClearScreen(Door& d);
void MorePrompt(Door& d);
// The caller hears the bell; both screens get a line end.
void Beep(Door& d);
// A screen laid out by place, not by lines: the pager never stops it.
void StartFixedScreen(Door& d);
// A screen with a page of its own: each line counts once more than SendText counts it,
// and past `lines` the pager asks, even after a Nonstop answer.
void CountLine(Door& d);
void PageAfter(Door& d, int lines);
// The caller's escape for colour slot `slot` (1 to 32); the sysop's colours stay.
void SetCallerColor(Door& d, int slot, std::string escape);

// Gathers bytes for the caller (remote calls only); they go out at the next flush, or
// at once when a few KiB are waiting.
void SendToCaller(Door& d, std::string_view bytes);
// How the gathered bytes reach the caller's line. kWait waits for clear-to-send and
// for room (the one-minute limit of each ends the call with a device time-out); kQuiet,
// for the error handler and the sends that never wait for clear-to-send, writes what
// the line takes within the same limit and drops the rest.
enum class Flush { kWait, kQuiet };
// The one place where gathered bytes are handed to the line's writer: called before
// the door waits for a key, the caller or a pause, and before every exit.
void FlushToCaller(Door& d, Flush how = Flush::kWait);
// A caller who is gone gets nothing of what was gathered.
void DropGathered(Door& d);
// The local screen alone; inline, as every output operation writes there.
inline void LocalWrite(Door& d, std::string_view bytes) { d.platform.Screen().Print(bytes); }
inline void LocalNewLine(Door& d) { d.platform.Screen().NewLine(); }
inline void SetLocalColor(Door& d, int fg, int bg) { d.platform.Screen().SetColor(fg, bg); }

}  // namespace kvl
