#include "platform/qt/QtUrlOpener.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace sayloom {

// Opens a URL only when it parses strictly as an absolute address; "example.com" without a scheme
// is refused.
bool QtUrlOpener::open(const std::string& url) {
  QUrl address(QString::fromStdString(url), QUrl::StrictMode);
  if (!address.isValid() || address.isRelative()) return false;
  return QDesktopServices::openUrl(address);
}

}  // namespace sayloom
