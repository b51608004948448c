#pragma once
// The applications installed on this desktop and the ones running now. An
// application is known by the id the workspace reports for its windows (the
// WM_CLASS class, mapped as in WindowClasses.h) and by its XDG desktop entry,
// which gives its name. The backend reads the entries under the XDG data
// folders and matches the window manager's client windows against them; tests
// install a FakeAppCatalog.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sayloom {

// One installed application, as its desktop entry describes it.
struct InstalledApplication {
  std::string id;           // what the workspace reports for its windows
  std::string name;         // the entry's Name in the user's locale
  std::string desktopFile;  // the entry's path

  bool operator==(const InstalledApplication&) const = default;
};

// The fields of a desktop entry's [Desktop Entry] group the catalogue uses.
struct DesktopEntry {
  std::string type;
  std::string name;            // Name for the locale, else the plain Name
  std::string startupWMClass;  // "" when absent
  bool noDisplay = false;
  bool hidden = false;

  bool isApplication() const { return type == "Application"; }
  // Listed in menus: an application neither hidden nor marked NoDisplay.
  bool displayable() const { return isApplication() && !noDisplay && !hidden && !name.empty(); }
};

// Parses a desktop entry's text; `locale` is a POSIX locale name
// ("zh_CN.UTF-8", "sr_RS@latin", "C"). nullopt without a [Desktop Entry]
// group.
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, std::string_view locale);

// The window class a desktop entry's windows carry: StartupWMClass, else the
// desktop file id without ".desktop".
std::string windowClassOfEntry(const DesktopEntry& entry, std::string_view desktopFileId);

class AppCatalog {
 public:
  virtual ~AppCatalog() = default;

  // The installed application whose id is `id` (the same id first, else one
  // that differs only in letter case); nullopt when none is.
  virtual std::optional<InstalledApplication> findInstalled(const std::string& id) = 0;
  // The id the workspace would report for windows of the application the
  // desktop entry at `path` starts; nullopt when it is no readable
  // application entry (a file named *.desktop) or the entry is hidden.
  virtual std::optional<std::string> idForDesktopFile(const std::string& path) = 0;
  // Applications with a client window now that have a displayable desktop
  // entry, once each, in the window manager's order; this process's own
  // windows are left out.
  virtual std::vector<InstalledApplication> runningApps() = 0;

  // The process-wide catalogue: the XDG backend unless a test installed a
  // fake; install(nullptr) brings a fresh backend on the next use.
  static std::shared_ptr<AppCatalog> shared();
  static void install(std::shared_ptr<AppCatalog> catalog);
};

}  // namespace sayloom
