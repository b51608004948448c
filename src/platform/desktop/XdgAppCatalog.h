#pragma once
// Backend of platform/desktop: include it only from that room (and tests).
// Desktop entries from $XDG_DATA_HOME/applications and each
// $XDG_DATA_DIRS/applications (read again at each call, so installs show at
// once); an entry's desktop file id is its path below the folder with "/"
// turned into "-", and the first folder that holds an id wins, also when its
// entry is hidden. Running applications are the client windows of the root
// window's _NET_CLIENT_LIST; a window belongs to the entry whose
// StartupWMClass is its WM_CLASS class, else to the entry whose desktop file
// id is its class or instance (letter case ignored). Without a display
// nothing runs.
#include <memory>
#include <string>

#include "platform/desktop/AppCatalog.h"

namespace sayloom {

class XdgAppCatalog final : public AppCatalog {
 public:
  // `locale` picks the entries' names; "" reads LC_ALL, LC_MESSAGES, LANG.
  explicit XdgAppCatalog(std::string locale = "");
  ~XdgAppCatalog() override;
  XdgAppCatalog(const XdgAppCatalog&) = delete;
  XdgAppCatalog& operator=(const XdgAppCatalog&) = delete;

  std::optional<InstalledApplication> findInstalled(const std::string& id) override;
  std::optional<std::string> idForDesktopFile(const std::string& path) override;
  std::vector<InstalledApplication> runningApps() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sayloom
