#include "game/call.h"

#include "door/exits.h"
#include "door/run.h"
#include "door/startup.h"
#include "game/listings.h"
#include "game/menu.h"
#include "game/opening.h"
#include "game/rounds.h"
#include "game/scores.h"

namespace kvl {

void RunGameChain(Game& g) {
  TitleScreen(g);
  LoadScores(g);
  SettleAccount(g);
  MainMenu(g);
  StartGame(g);
  SaveScores(g);
  if (AfterGameQuestion(g)) ShowScores(g);
  WriteBulletins(g);
  ClosingScreen(g);
}

int RunDoor(Platform& platform, const std::string& argument, const DoorOptions& options) {
  Door d(platform);
  d.options = options;
  Game g(d);
  RunProtected(d, [&] {
    StartUp(d, argument);
    RunGameChain(g);
  });
  return 0;
}

}  // namespace kvl
