// The logind inhibitor against a stand-in login manager on the test session
// bus: the four arguments go out, the descriptor is held until endActivity.
#include "platform/qt/LogindPowerActivity.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace sayloom {
namespace {

using namespace std::chrono_literals;

constexpr const char* standInName = "org.sayloom.test.login1";

// Answers Inhibit with the write end of a pipe, so the test sees from the
// read end when every copy of the descriptor is closed.
class StandInLogin : public QDBusVirtualObject {
 public:
  StandInLogin() {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
    ::fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
  }
  ~StandInLogin() override {
    if (pipe_[0] >= 0) ::close(pipe_[0]);
    if (pipe_[1] >= 0) ::close(pipe_[1]);
  }
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != QStringLiteral("Inhibit")) return false;
    {
      std::lock_guard lock(mutex_);
      for (const auto& a : message.arguments()) arguments_.push_back(a.toString().toStdString());
    }
    connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(pipe_[1]))));
    ::close(pipe_[1]);  // the reply carried its own copy
    pipe_[1] = -1;
    return true;
  }
  std::vector<std::string> arguments() {
    std::lock_guard lock(mutex_);
    return arguments_;
  }
  // Every write end closed: the read end reports end of file.
  bool released() const {
    char byte;
    return ::read(pipe_[0], &byte, 1) == 0;
  }

 private:
  int pipe_[2] = {-1, -1};
  std::mutex mutex_;
  std::vector<std::string> arguments_;
};

// Runs `work` on another thread while this one serves the bus.
template <class F>
auto served(F work) {
  auto result = std::async(std::launch::async, work);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (result.wait_for(1ms) != std::future_status::ready && std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents();
  }
  return result.get();
}

TEST(LogindPowerActivityTest, SendsTheInhibitCallAndClosesTheDescriptorAtTheEnd) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) GTEST_SKIP() << "no session bus (run under with-test-services)";
  // Kept to the end of the process, as a program's is (so are the arguments
  // it refers to): Qt ends its D-Bus thread with the application, and an
  // application ended in the middle of the process left that thread's object
  // behind now and then, which LeakSanitizer reported.
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
  QDBusConnection connection = QDBusConnection::sessionBus();
  ASSERT_TRUE(connection.isConnected());
  ASSERT_TRUE(connection.registerService(standInName));
  StandInLogin login;
  ASSERT_TRUE(connection.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &login));

  LogindPowerActivity activity(LogindPowerActivity::Bus::session, standInName);
  const auto token = served([&] { return activity.beginActivity("Sayloom nightly review"); });
  EXPECT_EQ(login.arguments(), (std::vector<std::string>{"idle", "Sayloom", "Sayloom nightly review", "block"}));
  QCoreApplication::processEvents();
  EXPECT_FALSE(login.released());
  activity.endActivity(token);
  EXPECT_TRUE(test::eventually([&] {
    QCoreApplication::processEvents();
    return login.released();
  }));

  // No login manager: a token all the same, nothing held.
  LogindPowerActivity missing(LogindPowerActivity::Bus::session, "org.sayloom.test.nobody");
  const auto other = served([&] { return missing.beginActivity("Sayloom nightly review"); });
  EXPECT_NE(other, 0u);
  missing.endActivity(other);
  connection.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
  connection.unregisterService(standInName);
}

}  // namespace
}  // namespace sayloom
