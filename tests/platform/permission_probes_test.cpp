#include "support/platform/FakePermissionProbes.h"
#include "platform/desktop/PermissionProbes.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "support/TempHome.h"
#include "support/TestSupport.h"

namespace sayloom {
namespace {

namespace fs = std::filesystem;
using Authorization = PermissionProbes::Authorization;

using test::ScopedEnv;

class LinuxProbes : public test::TempHomeTest {
 protected:
  test::ScopedMainQueue main;  // made here: this thread is the main one
};

// The probes read and wait off the main thread (on it they answer the last
// answer read in the background): these tests ask from a worker.
template <class F>
auto offMain(F f) {
  return std::async(std::launch::async, f).get();
}

// A socket that accepts connections (through the backlog) and never answers;
// -1 when it cannot be made.
int listenSilently(const fs::path& socketPath) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(LinuxProbes, MicrophoneWithoutAudioServerIsDenied) {
  ScopedEnv server("PULSE_SERVER", "unix:" + (tempHome.root() / "no-such-socket").string());
  LinuxPermissionProbes probes;
  EXPECT_EQ(offMain([&] { return probes.microphone(); }), Authorization::denied);

  std::promise<bool> answer;
  probes.requestMicrophone([&answer](bool granted) { answer.set_value(granted); });
  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(future.get());
}

TEST_F(LinuxProbes, SilentAudioServerIsUndeterminedWithinItsBound) {
  fs::path socketPath = tempHome.root() / "silent";
  int fd = listenSilently(socketPath);
  ASSERT_GE(fd, 0);

  ScopedEnv server("PULSE_SERVER", "unix:" + socketPath.string());
  EXPECT_EQ(offMain([] { return LinuxPermissionProbes().microphone(); }), Authorization::notDetermined);
  ::close(fd);
}

TEST_F(LinuxProbes, MicrophoneWithAudioServerIsAuthorized) {
  const char* server = std::getenv("PULSE_SERVER");
  if (server == nullptr) GTEST_SKIP() << "needs the test audio server (scripts/with-test-services)";
  EXPECT_EQ(offMain([] { return LinuxPermissionProbes().microphone(); }), Authorization::authorized);
}

// A recording asks as it starts: once the server has shown a microphone, the
// answer does not wait for the server again (a silent one would hold it up
// for the probe's whole bound and answer notDetermined).
TEST_F(LinuxProbes, AMicrophoneOnceSeenIsGrantedWithoutAskingAgain) {
  if (std::getenv("PULSE_SERVER") == nullptr) GTEST_SKIP() << "needs the test audio server (scripts/with-test-services)";
  ASSERT_EQ(offMain([] { return LinuxPermissionProbes().microphone(); }), Authorization::authorized);

  fs::path socketPath = tempHome.root() / "silent";
  int fd = listenSilently(socketPath);
  ASSERT_GE(fd, 0);
  {
    ScopedEnv server("PULSE_SERVER", "unix:" + socketPath.string());
    EXPECT_EQ(offMain([] { return LinuxPermissionProbes().microphone(); }), Authorization::authorized);
  }
  ::close(fd);
}

TEST_F(LinuxProbes, SpeechRecognitionFollowsTheInstalledModel) {
  bool installed = fs::exists(fs::path(LinuxPermissionProbes::kSpeechModelDir) / "en-us.lm.bin");
  LinuxPermissionProbes probes;
  EXPECT_EQ(probes.speechRecognition(), installed ? Authorization::authorized : Authorization::denied);

  std::promise<Authorization> answer;
  probes.requestSpeechRecognition([&answer](Authorization a) { answer.set_value(a); });
  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get(), probes.speechRecognition());
}

TEST_F(LinuxProbes, AccessibilityWithoutDisplayIsNotTrusted) {
  ScopedEnv display("DISPLAY", std::nullopt);
  EXPECT_FALSE(offMain([] { return LinuxPermissionProbes().accessibilityTrusted(); }));
}

TEST(PermissionProbesSeam, InstalledProbesAreShared) {
  auto fake = std::make_shared<FakePermissionProbes>();
  PermissionProbes::install(fake);
  EXPECT_EQ(PermissionProbes::shared(), fake);
  PermissionProbes::install(nullptr);
  EXPECT_NE(dynamic_cast<LinuxPermissionProbes*>(PermissionProbes::shared().get()), nullptr);
}

}  // namespace
}  // namespace sayloom
