#pragma once
// One offscreen Qt application per test program, with a private runtime
// folder that is removed after the last test. Include it in the program's
// test file; the application is made on first use.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace sayloom::test {

inline const std::filesystem::path& uiRuntimeDir() {
  static const std::filesystem::path dir = [] {
    auto made = std::filesystem::temp_directory_path() / ("sayloom-ui-" + std::to_string(::getpid()));
    std::filesystem::create_directories(made);
    std::filesystem::permissions(made, std::filesystem::perms::owner_all);
    return made;
  }();
  return dir;
}

inline QApplication& application() {
  static const std::filesystem::path& runtime = uiRuntimeDir();
  static int argc = 1;
  static char name[] = "sayloom_ui_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Ends the application after the last test, while the process is whole.
class OffscreenQtEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete &application();
    std::error_code ignored;
    std::filesystem::remove_all(uiRuntimeDir(), ignored);
  }
};
inline const auto* const offscreenQtEnvironment = ::testing::AddGlobalTestEnvironment(new OffscreenQtEnvironment);

}  // namespace sayloom::test
