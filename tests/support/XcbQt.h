#pragma once
// One Qt application per test program on the X display (xcb), with a
// private runtime folder; both go after the last test. Include it in the
// program's test file before the X11 headers.
#include <gtest/gtest.h>

#include <QApplication>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace sayloom::test {

namespace xcbqt {
inline QApplication* app = nullptr;
inline std::filesystem::path runtimeDir;

class Environment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete std::exchange(app, nullptr);
    std::error_code ignored;
    if (!runtimeDir.empty()) std::filesystem::remove_all(runtimeDir, ignored);
  }
};
inline const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);
}  // namespace xcbqt

inline QApplication& xcbApplication() {
  if (xcbqt::app) return *xcbqt::app;
  xcbqt::runtimeDir = std::filesystem::temp_directory_path() / ("sayloom-ui-x-" + std::to_string(::getpid()));
  std::filesystem::create_directories(xcbqt::runtimeDir);
  std::filesystem::permissions(xcbqt::runtimeDir, std::filesystem::perms::owner_all);
  static int argc = 1;
  static char name[] = "sayloom_x11_test";
  static char* argv[] = {name, nullptr};
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("XDG_RUNTIME_DIR", xcbqt::runtimeDir.c_str(), 1);
  xcbqt::app = new QApplication(argc, argv);
  return *xcbqt::app;
}

}  // namespace sayloom::test
