#include "platform/store/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/store/Files.h"
#include "platform/dispatch/Log.h"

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
  ~PrivateTemp() {
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }
};

PrivateTemp& privateTemp() {
  static PrivateTemp temp;
  return temp;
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
  std::error_code ec;
  if (!temp.dir.empty() && fs::is_directory(temp.dir, ec)) return temp.dir;

  std::vector<fs::path> bases;
  if (auto runtime = absoluteEnv("XDG_RUNTIME_DIR")) bases.push_back(*runtime);
  if (auto tmp = absoluteEnv("TMPDIR")) bases.push_back(*tmp);
  bases.push_back("/tmp");
  for (const auto& base : bases) {
    // mkdtemp picks a random name and creates the folder 0700 in one step,
    // so nobody can prepare the path in advance.
    std::string pattern = (base / "sayloom-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      temp.dir = pattern;
      return temp.dir;
    }
  }
  Logger("Files").error("Cannot create a private temporary folder");
  // Callers' opens will fail inside a folder that does not exist, never in a shared one.
  return fs::path("/nonexistent/sayloom-temp");
}

}  // namespace sayloom::Paths
