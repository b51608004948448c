// `make install-desktop`'s script in a temporary home: the entry validates,
// "sayloom:" links go to it, other associations stay, and a rerun changes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/TempHome.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command with the temporary home; its standard output and status.
std::pair<std::string, int> run(const std::string& command) {
  std::string output;
  // Standard error is merged in, so a failing script's messages show up in assertion output.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {"", -1};
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = ::pclose(pipe);
  // Exit codes are decoded only for a normal exit; a signal ends as -1, the same as a failed
  // popen.
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// command -v exits with 0 only when it finds the program.
bool onPath(const char* program) { return run(std::string("command -v ") + program).second == 0; }

class InstallDesktopTest : public test::TempHomeTest {
 protected:
  void SetUp() override {
    if (!onPath("xdg-mime") || !onPath("desktop-file-validate")) GTEST_SKIP() << "needs xdg-utils and desktop-file-utils";
    // A program path with a space, as a build folder may have.
    program = tempHome.root() / "my build" / "sayloom";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\n";
    // Owner read, write and execute, so the stub counts as a runnable program, unlike the path in
    // the refusal test.
    fs::permissions(program, fs::perms::owner_all);
  }
  std::pair<std::string, int> install() {
    // Desktop session variables are removed so the script runs as if no session were set; the
    // single quotes keep the path with "my build" as one argument.
    return run("env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION '" + std::string(SAYLOOM_SOURCE_DIR) +
               "/scripts/install-desktop' '" + program.string() + "'");
  }
  fs::path entry() const { return tempHome.dataHome() / "applications" / "sayloom.desktop"; }
  fs::path mimeapps() const { return tempHome.configHome() / "mimeapps.list"; }

  fs::path program;
};

TEST_F(InstallDesktopTest, RegistersTheLinkHandlerAndKeepsTheRest) {
  fs::create_directories(tempHome.configHome());
  // Other defaults and associations already exist, so the test can show that installing keeps
  // them.
  std::ofstream(mimeapps()) << "[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\n"
                               "image/png=gimp.desktop;\n";

  auto [output, status] = install();
  ASSERT_EQ(status, 0) << output;

  std::string desktop = readFile(entry());
  // The program path is quoted in Exec because it contains a space; %u passes the opened link.
  EXPECT_NE(desktop.find("Exec=\"" + program.string() + "\" %u\n"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("MimeType=x-scheme-handler/sayloom;\n"), std::string::npos);
  auto validated = run("desktop-file-validate '" + entry().string() + "'");
  EXPECT_EQ(validated.second, 0) << validated.first;
  // xdg-mime has to name the new entry as the default for the scheme.
  auto query = run("env -u XDG_CURRENT_DESKTOP xdg-mime query default x-scheme-handler/sayloom");
  EXPECT_EQ(query.first, "sayloom.desktop\n");

  std::string list = readFile(mimeapps());
  EXPECT_NE(list.find("text/html=firefox.desktop"), std::string::npos) << list;
  EXPECT_NE(list.find("image/png=gimp.desktop;"), std::string::npos) << list;
  EXPECT_NE(list.find("x-scheme-handler/sayloom=sayloom.desktop"), std::string::npos) << list;

  // Again: nothing is written.
  auto entryTime = fs::last_write_time(entry());
  auto listTime = fs::last_write_time(mimeapps());
  auto again = install();
  EXPECT_EQ(again.second, 0) << again.first;
  // The rerun prints nothing at all.
  EXPECT_EQ(again.first, "");
  EXPECT_EQ(fs::last_write_time(entry()), entryTime);
  EXPECT_EQ(fs::last_write_time(mimeapps()), listTime);
  EXPECT_EQ(readFile(mimeapps()), list);
}

TEST_F(InstallDesktopTest, RefusesSomethingThatIsNoProgram) {
  // A path that does not exist is refused with status 2.
  auto [output, status] = run("'" + std::string(SAYLOOM_SOURCE_DIR) + "/scripts/install-desktop' /nonexistent/sayloom");
  EXPECT_EQ(status, 2);
  // The refusal leaves no desktop entry behind.
  EXPECT_FALSE(fs::exists(entry()));
}

}  // namespace
}  // namespace sayloom
