#include "door/config.h"

#include "door/exits.h"
#include "door/locations.h"
#include "door/options.h"

namespace kvl {

std::string LineAt(const std::vector<std::string>& lines, std::size_t n) {
  return n >= 1 && n <= lines.size() ? lines[n - 1] : std::string();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
      open = false;
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
      open = true;
    }
  }
  if (open) lines.push_back(std::move(line));
  return lines;
}

void ReadConfig(Door& d) {
  // No argument names no file: that is a missing file, not a bad name.
  if (d.call.argument.empty()) Fail(fail::kFileNotFound, loc::kConfigRead);
  std::string text;
  if (int code = d.platform.ReadFile(d.call.argument, text)) Fail(code, loc::kConfigRead);
  std::vector<std::string> lines = SplitLines(text);
  if (lines.size() < 6) Fail(fail::kInputPastEnd, loc::kConfigShort);
  d.config.BbsKind = lines[0];
  d.config.BbsName = lines[1];
  d.config.SysopFirstName = lines[2];
  d.config.SysopLastName = lines[3];
  // The BBS may name the node's drop file on the command line instead.
  d.config.DropFilePath =
      d.options.dropFile.empty() ? WithNode(lines[4], d.options.node) : d.options.dropFile;
  d.config.LockedRate = lines[5];
}

void ReadBulletinPaths(Door& d) {
  std::string text;
  if (int c = d.platform.ReadFile(d.call.argument, text)) Fail(c, loc::kConfigReread);
  std::vector<std::string> lines = SplitLines(text);
  d.config.ColorBulletinPath = WithNode(LineAt(lines, 7), d.options.node);
  d.config.PlainBulletinPath = WithNode(LineAt(lines, 8), d.options.node);
}

}  // namespace kvl
