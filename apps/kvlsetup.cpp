// KVLSETUP: asks the sysop about the BBS and writes KVL.CFG and the batch file.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "apps/version.h"
#include "platform/posix/posix_platform.h"
#include "setup/console.h"
#include "setup/dialog.h"

namespace {

const char kHelp[] =
    "Usage: kvlsetup            asks about the BBS, then writes KVL.CFG and the BBS's\n"
    "                           batch file (DOORnn.BAT or LIVEnn.BAT) in this folder\n"
    "       kvlsetup --help     this text\n"
    "       kvlsetup --version  the version\n"
    "\n"
    "Ctrl-C, Ctrl-\\ or Esc at a question leaves it at once with status 130, writing\n"
    "nothing more. See kvlsetup(8).\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      PrintVersion("kvlsetup");
      return 0;
    }
    std::fprintf(stderr, "kvlsetup: %s is not understood\n%s", argv[1], kHelp);
    return 2;
  }
  // Without a terminal no key could ever come: the dialog would wait for ever.
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fputs("KVLSETUP runs on the console: start it in a terminal.\n", stderr);
    return 0;
  }
  kvl::setup::SetupWritten written;
  int status = 0;
  {
    std::unique_ptr<kvl::Platform> platform = kvl::MakePosixPlatform();
    status = kvl::setup::RunSetup(*platform, &written);
  }  // the console is given back before the note is printed under it
  char folder[PATH_MAX];
  const std::string note =
      kvl::setup::LinuxClosingNote(written, getcwd(folder, sizeof folder) ? folder : ".");
  std::fputs(note.c_str(), stdout);
  if (status == kvl::setup::kQuitStatus)
    std::fputs(written.config ? "kvlsetup: left before the batch file; it is not written.\n"
                              : "kvlsetup: left before the end; nothing is written.\n",
               stderr);
  return status;
}
