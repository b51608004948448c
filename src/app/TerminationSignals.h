#pragma once
// SIGTERM and SIGINT end the program like its Quit item: the handler only
// writes to a pipe, and the UI thread reads it and runs the given action.
#include <functional>

namespace sayloom::TerminationSignals {

// Installs the handlers once; false when the pipe or a handler could not be made.
bool install(std::function<void()> onSignal);

}  // namespace sayloom::TerminationSignals
