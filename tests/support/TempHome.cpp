/*
 * Creates a unique folder with mkdtemp, builds the home, config and data folders under it, points
 * the environment at them and reloads Defaults. The destructor restores the variables before
 * reloading, so the reload reads the real locations.
 */
#include "support/TempHome.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/store/Defaults.h"

namespace sayloom::test {
namespace fs = std::filesystem;

TempHome::TempHome() {
  std::string pattern = (fs::temp_directory_path() / "sayloom-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  fs::create_directories(configHome());
  fs::create_directories(dataHome());
  home_.emplace("HOME", home().string());
  config_.emplace("XDG_CONFIG_HOME", configHome().string());
  data_.emplace("XDG_DATA_HOME", dataHome().string());
  Defaults::reloadForTesting();
}

TempHome::~TempHome() {
  home_.reset();
  config_.reset();
  data_.reset();
  std::error_code ignored;
  // Removal errors are ignored, so the destructor never throws.
  fs::remove_all(root_, ignored);
  Defaults::reloadForTesting();
}

}  // namespace sayloom::test
