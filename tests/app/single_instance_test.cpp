// The single-instance socket: what a start hands over, what the running
// program accepts, stale sockets and the round trip.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/SingleInstance.h"
#include "support/QtPump.h"
#include "support/OffscreenQt.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

using test::pumpUntil;

namespace fs = std::filesystem;
using Messages = std::vector<std::string>;

// An empty argument list and arguments without the scheme both become one "reopen". Links keep
// their order and drop whatever sits between them. A link holding a newline turns the whole start
// into "reopen". Forty links are cut to sixteen messages.
TEST(SingleInstanceTest, WhatAStartHandsOver) {
  EXPECT_EQ(SingleInstance::messagesFor({}), Messages{"reopen"});
  EXPECT_EQ(SingleInstance::messagesFor({"--verbose", "http://x"}), Messages{"reopen"});
  EXPECT_EQ(SingleInstance::messagesFor({"sayloom://connect?a=1", "x", "sayloom:b"}),
            (Messages{"sayloom://connect?a=1", "sayloom:b"}));
  EXPECT_EQ(SingleInstance::messagesFor({"sayloom:bad\nline"}), Messages{"reopen"});
  EXPECT_EQ(SingleInstance::messagesFor(Messages(40, "sayloom:x")).size(), 16u);
}

// `acceptedMessages` parses what arrived on the socket, one message per newline-terminated line.
TEST(SingleInstanceTest, WhatTheRunningProgramAccepts) {
  // 5000 characters after the scheme, long enough to be dropped as too long.
  std::string longLink = "sayloom:" + std::string(5000, 'a');
  struct Case {
    const char* name;
    std::string received;
    Messages accepted;
  };
  std::string many;
  // Thirty lines, sayloom:0 to sayloom:29, each ending in a newline.
  for (int i = 0; i < 30; ++i) many += "sayloom:" + std::to_string(i) + "\n";
  const Case cases[] = {
      {"reopen", "reopen\n", {"reopen"}},
      {"links in order", "sayloom:a\nsayloom:b\n", {"sayloom:a", "sayloom:b"}},
      {"others dropped", "open /etc/passwd\nreopen\nhttps://x\n", {"reopen"}},
      {"control characters dropped", "sayloom:a\x01" "b\nsayloom:c\r\n", {}},
      {"too long dropped", longLink + "\nreopen\n", {"reopen"}},
      {"cut off last line dropped", "sayloom:a\nsayloom:b", {"sayloom:a"}},
      {"at most sixteen", many, Messages{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = SingleInstance::acceptedMessages(c.received);
    // This case is checked by count and last element rather than by a list. Thirty links go in,
    // the first sixteen are kept, so the last one kept is "sayloom:15".
    if (std::string(c.name) == "at most sixteen") {
      EXPECT_EQ(got.size(), 16u);
      EXPECT_EQ(got.back(), "sayloom:15");
    } else {
      EXPECT_EQ(got, c.accepted);
    }
  }
}

class SingleInstanceSocketTest : public ::testing::Test {
 protected:
  SingleInstanceSocketTest() {
    test::application();
    // Each process gets its own folder, named after its pid, so runs side by side do not share a
    // socket path. The folder is made owner-only before the socket goes into it.
    folder = fs::temp_directory_path() / ("sayloom-instance-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    path = (folder / "sayloom.sock").string();
  }
  // Removing the folder also removes any socket file a test left behind.
  ~SingleInstanceSocketTest() override { fs::remove_all(folder); }
  fs::path folder;
  std::string path;
};

TEST_F(SingleInstanceSocketTest, RoundTripAndOnlyOneListener) {
  std::vector<Messages> received;
  SingleInstance first;
  first.onMessages = [&](const Messages& m) { received.push_back(m); };
  ASSERT_TRUE(first.listen(path));
  // Masking with 077 keeps only the group and other permission bits, so a result of zero means
  // only the owner can reach the socket.
  EXPECT_EQ(test::modeOf(path) & 077, 0u);

  SingleInstance second;
  // A second `listen` on a path whose socket answers fails instead of taking over the path.
  EXPECT_FALSE(second.listen(path));  // the first answers

  EXPECT_TRUE(SingleInstance::forward(path, {"reopen"}));
  // The running instance screens forwarded messages again, so "not this" never reaches
  // `onMessages`.
  EXPECT_TRUE(SingleInstance::forward(path, {"sayloom:x", "not this"}));
  // Messages arrive through the Qt event loop, so it is pumped until both batches have been
  // handled.
  ASSERT_TRUE(pumpUntil([&] { return received.size() == 2; }));
  EXPECT_EQ(received[0], Messages{"reopen"});
  EXPECT_EQ(received[1], Messages{"sayloom:x"});
}

TEST_F(SingleInstanceSocketTest, AStaleSocketIsReplacedAndNobodyMeansNoForward) {
  // With nobody listening, `forward` reports false, which tells a start to run as the first
  // instance.
  EXPECT_FALSE(SingleInstance::forward(path, {"reopen"}));
  {
    // A socket file nobody listens on, as a crash leaves it.
    SingleInstance crashed;
    // Leaving this scope destroys the listener, but the test then assumes a socket file stays at
    // the path with nobody behind it.
    ASSERT_TRUE(crashed.listen(path));
  }
  std::ofstream(path).close();  // (or a plain file in its place)
  SingleInstance next;
  // A path that no listener answers, whether a dead socket or a plain file, is taken over by the
  // next `listen`.
  EXPECT_TRUE(next.listen(path));
}

TEST(SingleInstancePathTest, UsesThePrivateRuntimeFolderOnly) {
  auto mine = fs::temp_directory_path() / ("sayloom-rt-" + std::to_string(::getpid()));
  fs::create_directories(mine);
  fs::permissions(mine, fs::perms::owner_all);
  {
    // `ScopedEnv` sets `XDG_RUNTIME_DIR` for this scope only, so later tests see the environment
    // as it was.
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", mine.string());
    EXPECT_EQ(SingleInstance::socketPath(), (mine / "sayloom.sock").string());
    // A folder others may enter is not trusted.
    fs::permissions(mine, fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
    auto fallback = SingleInstance::socketPath();
    // The fallback path holds "sayloom-" followed by the user id, so two users on one machine get
    // different folders.
    EXPECT_NE(fallback.find("sayloom-" + std::to_string(::getuid())), std::string::npos);
    // The fallback folder itself is created owner-only.
    EXPECT_EQ(test::modeOf(fs::path(fallback).parent_path()) & 077, 0u);
  }
  fs::remove_all(mine);
}

}  // namespace
}  // namespace sayloom
