/*
 * Holds off idle sleep by calling logind's Inhibit method over D-Bus. Each successful call yields
 * a lock descriptor that is duplicated and stored under a fresh token. endActivity closes that
 * descriptor, which releases the lock, and the destructor closes whatever is still held. The
 * blocking D-Bus call runs without the mutex; only the token counter and the map are guarded.
 */
#include "platform/qt/LogindPowerActivity.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QVariant>

#include "platform/dispatch/Log.h"

namespace sayloom {

namespace {

Logger& log() {
  static Logger logger("PowerActivity");
  return logger;
}

// Upper bound for the blocking Inhibit call, so a missing or hung logind delays the caller by at
// most 5 seconds.
constexpr int callTimeoutMs = 5000;

}  // namespace

LogindPowerActivity::LogindPowerActivity(Bus bus, std::string service) : bus_(bus), service_(std::move(service)) {}

LogindPowerActivity::~LogindPowerActivity() {
  // Closing each descriptor releases its lock.
  for (const auto& [token, fd] : held_) ::close(fd);
}

// The D-Bus round trip happens before the mutex is taken, so a slow reply does not hold up
// endActivity on other threads.
PowerActivity::Token LogindPowerActivity::beginActivity(const std::string& reason) {
  QDBusConnection connection =
      bus_ == Bus::system ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
  QDBusMessage call =
      QDBusMessage::createMethodCall(QString::fromStdString(service_), QStringLiteral("/org/freedesktop/login1"),
                                     QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
  call << QStringLiteral("idle") << QStringLiteral("Sayloom") << QString::fromStdString(reason)
       << QStringLiteral("block");
  const QDBusMessage reply = connection.call(call, QDBus::Block, callTimeoutMs);

  int fd = -1;
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
    const auto descriptor = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    // The reply's descriptor goes with the reply; keep our own copy.
    if (descriptor.isValid()) fd = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
  }
  if (fd < 0) {
    log().info("Idle sleep not held: {}", pub(reply.errorMessage().toStdString()));
  }
  std::lock_guard lock(mutex_);
  // Tokens start at 1 and are handed out even when nothing is held, so callers treat success and
  // failure alike.
  const Token token = ++next_;
  if (fd >= 0) held_[token] = fd;
  return token;
}

void LogindPowerActivity::endActivity(Token token) {
  std::lock_guard lock(mutex_);
  const auto it = held_.find(token);
  // Unknown tokens, repeated calls and tokens that never held a lock are ignored.
  if (it == held_.end()) return;
  ::close(it->second);
  held_.erase(it);
}

}  // namespace sayloom
