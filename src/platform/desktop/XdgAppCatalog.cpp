/*
 * Reads the XDG desktop entries and answers three questions from them: which installed application
 * has a given identifier, what identifier a desktop file stands for, and which entries the windows
 * on screen belong to. Every call scans the folders and parses the entries again, so nothing is
 * cached between calls. Identifiers come from an entry's window class and file id through
 * windowClassOfEntry and bundleIdentifierForWindowClass. The state holds only the locale used to
 * parse names and the X connection, which runningApps alone uses; it gives up the connection
 * before scanning the files.
 */
#include "platform/desktop/XdgAppCatalog.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "platform/desktop/WindowClasses.h"
#include "platform/desktop/X11Connection.h"
#include "platform/desktop/X11ErrorTrap.h"
#include "platform/desktop/X11Properties.h"

namespace sayloom {
namespace fs = std::filesystem;
namespace {

// readEntryFile skips any file larger than this, so an oversized or unexpected file is never read
// into memory.
constexpr std::uintmax_t maxEntrySize = 1 << 20;  // a desktop entry is a few kilobytes

// Lengths are compared first, then each byte through tolower; the cast to unsigned char keeps
// bytes above 127 from reaching tolower as negative values, which is undefined.
bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// An unset variable and a variable set to "" both give "", so callers test only for empty.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The first non-empty variable wins: with LC_ALL unset and LANG=de_DE.UTF-8, the result is
// "de_DE.UTF-8"; with none set, "C".
std::string userLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = environment(name); !value.empty()) return value;
  }
  return "C";
}

// The applications folders, most important first. Relative paths in the
// variables are not valid and are skipped.
std::vector<fs::path> applicationFolders() {
  std::vector<fs::path> folders;
  // A relative or empty XDG_DATA_HOME falls back to $HOME/.local/share; if HOME is not absolute
  // either, there is no user folder at all.
  fs::path home = environment("XDG_DATA_HOME");
  if (!home.is_absolute()) {
    fs::path user = environment("HOME");
    home = user.is_absolute() ? user / ".local/share" : fs::path();
  }
  if (!home.empty()) folders.push_back(home / "applications");
  std::string dirs = environment("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  std::size_t start = 0;
  // The `<=` lets the text after the last colon be read as well. Empty pieces, from "a::b" or a
  // trailing ":", become empty paths, which are not absolute and so are skipped.
  while (start <= dirs.size()) {
    auto end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path dir = dirs.substr(start, end - start);
    if (dir.is_absolute()) folders.push_back(dir / "applications");
    start = end + 1;
  }
  return folders;
}

std::optional<std::string> readEntryFile(const fs::path& path) {
  std::error_code error;
  // If file_size fails it returns the all-ones value, which is larger than maxEntrySize, and
  // `error` is checked as well, so a failed size check also yields nullopt.
  if (!fs::is_regular_file(path, error) || fs::file_size(path, error) > maxEntrySize || error) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

// One parsed application entry. id() is the identifier derived from the entry and its file id;
// stem() passes an empty entry, so its result depends only on the file id.
struct Scanned {
  std::string fileId;  // "org.example.Editor.desktop", "kde4-kate.desktop"
  fs::path path;
  DesktopEntry entry;

  std::string id() const { return bundleIdentifierForWindowClass(windowClassOfEntry(entry, fileId)); }
  std::string stem() const { return windowClassOfEntry(DesktopEntry{}, fileId); }
  InstalledApplication application(std::string withId) const { return {std::move(withId), entry.name, path.string()}; }
};

// For example, /usr/share/applications/kde4/kate.desktop below /usr/share/applications gives
// "kde4-kate.desktop".
std::string fileIdBelow(const fs::path& folder, const fs::path& path) {
  std::string id = path.lexically_relative(folder).generic_string();
  std::replace(id.begin(), id.end(), '/', '-');
  return id;
}

// Every application entry once, by desktop file id, the first folder winning.
std::vector<Scanned> scanEntries(const std::string& locale) {
  std::vector<Scanned> entries;
  std::set<std::string> seen;
  for (const auto& folder : applicationFolders()) {
    std::error_code error;
    // A folder that is missing or unreadable sets `error` and adds no files. An error partway
    // through the walk stops it, but the files found before it are still used.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
    std::vector<fs::path> files;
    for (; !error && it != end; it.increment(error)) {
      if (it->path().extension() == ".desktop") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());  // a stable order whatever the file system's
    for (const auto& path : files) {
      auto fileId = fileIdBelow(folder, path);
      // The id is marked as seen before the file is read, so an unreadable or non-application
      // entry in an earlier folder still hides the same id in later folders.
      if (!seen.insert(fileId).second) continue;
      auto text = readEntryFile(path);
      if (!text) continue;
      auto entry = parseDesktopEntry(*text, locale);
      if (entry && entry->isApplication()) entries.push_back({fileId, path, std::move(*entry)});
    }
  }
  return entries;
}

struct ClientWindow {
  std::string windowClass, instance;
};

// Windows whose _NET_WM_PID is this process are skipped. A window without a WM_CLASS class yields
// nullopt.
std::optional<ClientWindow> clientWindow(Display* display, Window window, Atom pidAtom) {
  auto pid = x11Cardinals(display, window, pidAtom, XA_CARDINAL);
  if (!pid.empty() && pid[0] == static_cast<unsigned long>(::getpid())) return std::nullopt;
  XClassHint hint{nullptr, nullptr};
  // The trap catches X errors from XGetClassHint, for example when the window has closed since the
  // client list was read.
  X11ErrorTrap trap(display);
  Status got = XGetClassHint(display, window, &hint);
  bool failed = trap.finish();
  std::optional<ClientWindow> client;
  if (got && !failed && hint.res_class && *hint.res_class)
    client = ClientWindow{hint.res_class, hint.res_name ? hint.res_name : ""};
  // The strings are freed whether or not the call succeeded, because a failed call can still have
  // filled one of them.
  if (hint.res_class) XFree(hint.res_class);
  if (hint.res_name) XFree(hint.res_name);
  return client;
}

// A StartupWMClass match in any entry beats every match by file id. Only after that are the class
// and then the instance tried against the stems of entries that have no StartupWMClass. Only
// displayable entries count, and the first one in scan order wins.
const Scanned* entryForWindow(const std::vector<Scanned>& entries, const ClientWindow& window) {
  for (const auto& scanned : entries) {
    if (scanned.entry.displayable() && !scanned.entry.startupWMClass.empty() &&
        sameText(scanned.entry.startupWMClass, window.windowClass))
      return &scanned;
  }
  for (const auto& name : {window.windowClass, window.instance}) {
    if (name.empty()) continue;
    for (const auto& scanned : entries) {
      if (scanned.entry.displayable() && scanned.entry.startupWMClass.empty() && sameText(scanned.stem(), name))
        return &scanned;
    }
  }
  return nullptr;
}

}  // namespace

struct XdgAppCatalog::State {
  std::string locale;
  X11Connection connection;
};

XdgAppCatalog::XdgAppCatalog(std::string locale) : state_(std::make_unique<State>()) {
  state_->locale = locale.empty() ? userLocale() : std::move(locale);
}

XdgAppCatalog::~XdgAppCatalog() = default;

// An exact match ranks 2 and a match ignoring case ranks 1; doubling the rank and adding 1 for a
// displayable entry gives 5, 4, 3 or 2. The strict `>` keeps the earliest entry in scan order when
// ranks tie.
std::optional<InstalledApplication> XdgAppCatalog::findInstalled(const std::string& id) {
  if (id.empty()) return std::nullopt;
  auto entries = scanEntries(state_->locale);
  const Scanned* best = nullptr;
  int bestRank = 0;
  for (const auto& scanned : entries) {
    if (scanned.entry.hidden || scanned.entry.name.empty()) continue;
    auto entryId = scanned.id();
    int rank = entryId == id ? 2 : sameText(entryId, id) ? 1 : 0;
    if (rank == 0) continue;
    rank = rank * 2 + (scanned.entry.displayable() ? 1 : 0);
    if (rank > bestRank) {
      best = &scanned;
      bestRank = rank;
    }
  }
  if (!best) return std::nullopt;
  // The entry's own id is returned, so a query that matched only by ignoring case gets the entry's
  // exact spelling.
  return best->application(best->id());
}

std::optional<std::string> XdgAppCatalog::idForDesktopFile(const std::string& path) {
  // The path is normalised lexically; links are not resolved.
  fs::path file = fs::path(path).lexically_normal();
  if (file.extension() != ".desktop") return std::nullopt;
  auto text = readEntryFile(file);
  if (!text) return std::nullopt;
  auto entry = parseDesktopEntry(*text, state_->locale);
  if (!entry || !entry->isApplication() || entry->hidden) return std::nullopt;
  std::string fileId = file.filename().string();
  for (const auto& folder : applicationFolders()) {
    auto relative = file.lexically_relative(folder.lexically_normal());
    // lexically_relative gives an empty path when the roots differ and a path starting with ".."
    // when the file lies outside the folder. A file in none of the folders keeps its bare file
    // name as its id.
    if (!relative.empty() && *relative.begin() != "..") {
      fileId = fileIdBelow(folder.lexically_normal(), file);
      break;
    }
  }
  return bundleIdentifierForWindowClass(windowClassOfEntry(*entry, fileId));
}

std::vector<InstalledApplication> XdgAppCatalog::runningApps() {
  std::vector<ClientWindow> windows;
  {
    // The X work stays in this block so the connection is released before the slower file scan.
    X11Connection::Use use(state_->connection);
    Display* display = use.display();
    if (!display) return {};
    Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
    Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    for (unsigned long window : x11Cardinals(display, DefaultRootWindow(display), clientList, XA_WINDOW)) {
      if (auto client = clientWindow(display, static_cast<Window>(window), pidAtom)) windows.push_back(*client);
    }
  }
  // Without any client windows, the folder scan is skipped.
  if (windows.empty()) return {};
  auto entries = scanEntries(state_->locale);
  std::vector<InstalledApplication> running;
  std::set<std::string> seen;
  for (const auto& window : windows) {
    const Scanned* scanned = entryForWindow(entries, window);
    if (!scanned) continue;
    // Duplicates are removed by the window class's identifier, not by the entry, so two classes
    // that map to one entry give two results. The order follows _NET_CLIENT_LIST.
    auto id = bundleIdentifierForWindowClass(window.windowClass);
    if (seen.insert(id).second) running.push_back(scanned->application(id));
  }
  return running;
}

}  // namespace sayloom
