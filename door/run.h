// The top of a call: its steps run until an exit ends the call or a failure
// goes to the error handler.
#pragma once

#include <functional>

#include "door/door.h"

namespace kvl {

// kFinished: the steps ran to their end; kEnded: an exit ended the call first;
// kFailed: a failure went to the error handler.
enum class CallOutcome { kFinished, kEnded, kFailed };

// Runs `steps`; every exit throws CallEnded, a failure runs ErrorHandler.
CallOutcome RunProtected(Door& d, const std::function<void()>& steps);

}  // namespace kvl
