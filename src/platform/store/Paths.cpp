#include "platform/store/Paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string>
#include <optional>
#include <vector>

#include "platform/store/Files.h"
#include "platform/dispatch/Log.h"
#include "platform/text/Uuid.h"

namespace sayloom::Paths {
namespace fs = std::filesystem;
namespace {

// XDG variables count only when set to an absolute path (as the XDG rules say).
std::optional<fs::path> absoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

fs::path made(const fs::path& dir) {
  Files::ensureDirectory(dir, 0700);
  return dir;
}

// The private temporary folder of this process, removed at exit.
struct PrivateTemp {
  std::mutex mutex;
  fs::path dir;
  bool closed = false;  // removed for good before the process ends
  ~PrivateTemp() {
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }
};

PrivateTemp& privateTemp() {
  static PrivateTemp temp;
  return temp;
}

// Where private temporary folders are made, in order of preference.
std::vector<fs::path> tempBases() {
  std::vector<fs::path> bases;
  if (auto runtime = absoluteEnv("XDG_RUNTIME_DIR")) bases.push_back(*runtime);
  if (auto tmp = absoluteEnv("TMPDIR")) bases.push_back(*tmp);
  bases.push_back("/tmp");
  return bases;
}

constexpr std::string_view kTempPrefix = "sayloom-";
constexpr std::size_t kRandomLength = 6;  // mkdtemp's XXXXXX

// The process id in a private temporary folder's name "sayloom-<pid>-XXXXXX".
std::optional<pid_t> ownerOf(const std::string& name) {
  if (name.rfind(kTempPrefix, 0) != 0) return std::nullopt;
  const std::string_view rest = std::string_view(name).substr(kTempPrefix.size());
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || rest.size() - dash - 1 != kRandomLength) return std::nullopt;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + dash, pid);
  if (ec != std::errc() || end != rest.data() + dash || pid <= 0) return std::nullopt;
  return pid;
}

bool processRuns(pid_t pid) {
  // EPERM: it runs, under another user.
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace

fs::path home() {
  const char* value = std::getenv("HOME");
  if (value != nullptr && *value != '\0') return fs::path(value);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr) {
    return fs::path(result->pw_dir);
  }
  return fs::path("/");
}

fs::path sayloomDir() { return made(home() / ".sayloom"); }

fs::path applicationSupportDir() {
  return absoluteEnv("XDG_DATA_HOME").value_or(home() / ".local" / "share") / "Sayloom";
}

fs::path configDir() {
  return absoluteEnv("XDG_CONFIG_HOME").value_or(home() / ".config") / "sayloom";
}

fs::path privateTempDir() {
  auto& temp = privateTemp();
  std::lock_guard lock(temp.mutex);
  // Callers' opens fail inside a folder that does not exist, never in a shared one.
  const fs::path nowhere("/nonexistent/sayloom-temp");
  if (temp.closed) return nowhere;
  std::error_code ec;
  if (!temp.dir.empty() && fs::is_directory(temp.dir, ec)) return temp.dir;

  // The process id in the name lets a later process tell a folder left by a
  // process that died from one in use.
  const std::string name = std::string(kTempPrefix) + std::to_string(::getpid()) + "-XXXXXX";
  for (const auto& base : tempBases()) {
    // mkdtemp picks a random name and creates the folder 0700 in one step,
    // so nobody can prepare the path in advance.
    std::string pattern = (base / name).string();
    if (mkdtemp(pattern.data()) != nullptr) {
      temp.dir = pattern;
      return temp.dir;
    }
  }
  Logger("Files").error("Cannot create a private temporary folder");
  return nowhere;
}

std::optional<fs::path> privateTempFile(std::string_view prefix, std::string_view suffix) {
  const fs::path path = privateTempDir() / (std::string(prefix) + Uuid::generate() + std::string(suffix));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    Logger("Files").error("Cannot create a temporary file: {}", pub(std::generic_category().message(errno)));
    return std::nullopt;
  }
  ::close(fd);
  return path;
}

void removePrivateTempDir() {
  auto& temp = privateTemp();
  std::lock_guard lock(temp.mutex);
  temp.closed = true;
  std::error_code ignored;
  // A file another thread was creating while the folder was emptied (its
  // path taken before the close) keeps the folder: empty it again.
  for (int attempt = 0; attempt < 10 && !temp.dir.empty() && fs::exists(temp.dir, ignored); ++attempt) {
    fs::remove_all(temp.dir, ignored);
  }
  temp.dir.clear();
}

int removeStaleTempDirs() {
  int removed = 0;
  const uid_t self = ::getuid();
  for (const auto& base : tempBases()) {
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path dir = it->path();
      const auto owner = ownerOf(dir.filename().string());
      if (!owner || *owner == ::getpid()) continue;
      struct stat st {};
      // Only real folders of this user; a link is never followed.
      if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != self) continue;
      if (processRuns(*owner)) continue;
      std::error_code ignored;
      if (fs::remove_all(dir, ignored) > 0) ++removed;
    }
  }
  if (removed > 0) Logger("Files").info("Removed {} temporary folders left by ended processes", removed);
  return removed;
}

}  // namespace sayloom::Paths
