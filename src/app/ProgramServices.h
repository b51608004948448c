#pragma once
// The services of the `sayloom` program: the live ones, the tray and the
// message boxes, and the dictation services once they are given (the place
// where the dictation controller, the hotkey monitor and the meeting
// recorder join the table).
#include "app/AppServices.h"

namespace sayloom {

AppServices programServices();

}  // namespace sayloom
