#include "support/TempHome.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/Defaults.h"

namespace sayloom::test {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> getEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void restoreEnv(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

TempHome::TempHome()
    : savedHome_(getEnv("HOME")), savedConfig_(getEnv("XDG_CONFIG_HOME")), savedData_(getEnv("XDG_DATA_HOME")) {
  std::string pattern = (fs::temp_directory_path() / "sayloom-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  fs::create_directories(configHome());
  fs::create_directories(dataHome());
  setenv("HOME", home().c_str(), 1);
  setenv("XDG_CONFIG_HOME", configHome().c_str(), 1);
  setenv("XDG_DATA_HOME", dataHome().c_str(), 1);
  Defaults::reloadForTesting();
}

TempHome::~TempHome() {
  restoreEnv("HOME", savedHome_);
  restoreEnv("XDG_CONFIG_HOME", savedConfig_);
  restoreEnv("XDG_DATA_HOME", savedData_);
  std::error_code ignored;
  fs::remove_all(root_, ignored);
  Defaults::reloadForTesting();
}

}  // namespace sayloom::test
