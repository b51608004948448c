#pragma once
// Opens addresses through QDesktopServices, which asks the desktop (the
// XDG portal or xdg-open) for the user's preferred handler. Call it on the
// thread of the QGuiApplication.
#include "platform/desktop/UrlOpener.h"

namespace sayloom {

class QtUrlOpener final : public UrlOpener {
 public:
  // False for text that is not a valid absolute address, or when the desktop
  // found nothing to open it with.
  bool open(const std::string& url) override;
};

}  // namespace sayloom
