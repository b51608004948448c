#pragma once
// Points HOME, XDG_CONFIG_HOME and XDG_DATA_HOME at a fresh temporary folder
// for as long as it lives, reloads the shared defaults from there, and
// afterwards restores the variables, removes the folder and reloads again.
// XDG_RUNTIME_DIR is left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/TestSupport.h"

namespace sayloom::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path configHome() const { return home() / ".config"; }
  std::filesystem::path dataHome() const { return home() / ".local" / "share"; }

 private:
  std::filesystem::path root_;
  std::optional<ScopedEnv> home_, config_, data_;  // reset in the destructor, before the reload
};

// The permission bits of a file or folder (a failed stat fails the test).
inline mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A fixture whose every test runs in its own TempHome.
class TempHomeTest : public ::testing::Test {
 protected:
  TempHome tempHome;
};

}  // namespace sayloom::test
