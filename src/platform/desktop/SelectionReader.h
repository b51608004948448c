#pragma once
// Reads an X11 selection ("CLIPBOARD", "PRIMARY") the way any other client
// does, on a thread and display connection of its own, so the thread that
// asks never waits for the selection's owner (which may be slow or stopped).
// The items come in the form Pasteboard uses: at most one item; the text as
// plainTextType; the selection protocol's own targets left out; contents
// marked for password managers carry the concealed marker.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Pasteboard.h"
#include "platform/dispatch/Clock.h"

namespace sayloom::SelectionReader {

// nullopt: no display, or the owner did not answer within the bound (each
// answer is awaited for the bound, the whole read for at most 6 of them).
using Items = std::optional<std::vector<PasteboardItem>>;

// Reads on the reader's thread, one read at a time, and calls `done` there.
void read(std::string selection, Duration bound, std::function<void(Items)> done);
// Reads on the calling thread (the reader's thread uses it).
Items readNow(const std::string& selection, Duration bound);

}  // namespace sayloom::SelectionReader
