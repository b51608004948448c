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
#include <utility>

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

namespace offscreenqt {
inline QApplication* app = nullptr;
}

inline QApplication& application() {
  if (offscreenqt::app) return *offscreenqt::app;
  static const std::filesystem::path& runtime = uiRuntimeDir();
  static int argc = 1;
  static char name[] = "sayloom_ui_test";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  offscreenqt::app = new QApplication(argc, argv);
  return *offscreenqt::app;
}

// Ends the application after the last test, while the process is whole. A
// test program holds other tests too: those that made no application leave
// nothing to end.
class OffscreenQtEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!offscreenqt::app) return;
    delete std::exchange(offscreenqt::app, nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(uiRuntimeDir(), ignored);
  }
};
inline const auto* const offscreenQtEnvironment = ::testing::AddGlobalTestEnvironment(new OffscreenQtEnvironment);

}  // namespace sayloom::test
