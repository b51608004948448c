/*
 * Keeps one running program per user and hands a later start's messages to it over a local socket.
 * A later start uses socketPath(), messagesFor() and forward(); the running program calls listen()
 * once and then receives connections through accept(). Whoever holds the flock on "<socket>.lock"
 * is the running program, and only that holder may replace the socket. Each connection is checked
 * by peer uid, capped in size, read until the peer hangs up, and then split into newline-ended
 * lines by acceptedMessages(). acceptable() checks messages on both the sending and the receiving
 * side.
 */
#include "app/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/dispatch/Log.h"

namespace sayloom {
namespace {

// Built on first use and shared by every call.
const Logger& log() {
  static const Logger logger("App");
  return logger;
}

// Each message may be followed by its newline: 16 * (4096 + 1) = 65552 bytes.
constexpr qint64 kMaxReceivedBytes = SingleInstance::kMaxMessages * (SingleInstance::kMaxMessageBytes + 1);
constexpr int kConnectTimeoutMs = 1000;

// lstat does not follow a symlink, so a link to a folder fails S_ISDIR. The folder must belong to
// this uid and grant nothing to group or others: 0700 passes, 0755 fails because 0755 & 077 is
// 055.
bool ownedPrivateFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

// Reads the peer's uid from the kernel; if getsockopt fails, the peer counts as another user.
bool samePeerUser(qintptr descriptor) {
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::getuid();
}

// Accepts 1 to 4096 bytes with no control byte or DEL, so a newline can never split a message;
// bytes of 0x80 and above pass. The text must be exactly "reopen" or start with "sayloom:".
bool acceptable(const std::string& message) {
  if (message.empty() || message.size() > static_cast<size_t>(SingleInstance::kMaxMessageBytes)) return false;
  for (unsigned char c : message) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return message == SingleInstance::kReopen || message.rfind("sayloom:", 0) == 0;
}

}  // namespace

// Returns an empty path when neither folder is usable; forward() and listen() then return false.
std::string SingleInstance::socketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0' && ownedPrivateFolder(runtime)) {
    return (std::filesystem::path(runtime) / "sayloom.sock").string();
  }
  // The result of mkdir is ignored: an existing folder is fine, and the check below decides either
  // way.
  auto folder = std::filesystem::temp_directory_path() / ("sayloom-" + std::to_string(::getuid()));
  ::mkdir(folder.c_str(), 0700);
  // A folder that someone else made, or that others may enter, is not used.
  if (!ownedPrivateFolder(folder.string())) return {};
  return (folder / "sayloom.sock").string();
}

// Only arguments starting with "sayloom:" are kept, so a literal "reopen" argument is dropped. At
// most 16 are kept; with none kept, the result is just "reopen".
std::vector<std::string> SingleInstance::messagesFor(const std::vector<std::string>& arguments) {
  std::vector<std::string> messages;
  for (const auto& argument : arguments) {
    if (argument.rfind("sayloom:", 0) == 0 && acceptable(argument)) messages.push_back(argument);
    if (messages.size() == static_cast<size_t>(kMaxMessages)) break;
  }
  if (messages.empty()) messages.emplace_back(kReopen);
  return messages;
}

// Rejected lines do not count toward the limit of 16. For example, "x\nsayloom:a\nsayloom:b"
// yields only "sayloom:a": "x" is not acceptable and the last line has no newline.
std::vector<std::string> SingleInstance::acceptedMessages(const std::string& received) {
  std::vector<std::string> messages;
  size_t start = 0;
  while (start < received.size() && messages.size() < static_cast<size_t>(kMaxMessages)) {
    size_t end = received.find('\n', start);
    // A last line without its newline was cut off: it is not taken.
    if (end == std::string::npos) break;
    std::string line = received.substr(start, end - start);
    if (acceptable(line)) messages.push_back(std::move(line));
    start = end + 1;
  }
  return messages;
}

// Returns true once connected, even if nothing was acceptable to send or the write did not finish
// within the timeout.
bool SingleInstance::forward(const std::string& path, const std::vector<std::string>& messages) {
  if (path.empty()) return false;
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(path));
  if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
  QByteArray payload;
  for (const auto& message : messages) {
    if (!acceptable(message)) continue;
    payload.append(message.data(), static_cast<qsizetype>(message.size()));
    payload.append('\n');
  }
  socket.write(payload);
  socket.waitForBytesWritten(kConnectTimeoutMs);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kConnectTimeoutMs);
  return true;
}

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

// Closing the descriptor releases the flock, so a later start can take over.
SingleInstance::~SingleInstance() {
  if (server_ != nullptr) server_->close();
  if (lockFd_ >= 0) ::close(lockFd_);
}

bool SingleInstance::listen(const std::string& path) {
  if (path.empty()) return false;
  // The lock decides who runs: listening alone would not, because the
  // server's socket is moved into place over whatever is there.
  std::string lockPath = path + ".lock";
  // O_NOFOLLOW makes the open fail if the lock path is a symlink.
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0) {
    log().error("Single instance: cannot open the lock: {}", pub(std::strerror(errno)));
    return false;
  }
  // The flock is non-blocking, so it fails at once while another program holds it.
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(lockFd_);
    lockFd_ = -1;
    return false;
  }
  // Whatever socket is left belongs to a program that has ended.
  QString name = QString::fromStdString(path);
  // Removing the socket file is done only after the lock is taken, so it can only delete a file
  // left by an ended holder.
  QLocalServer::removeServer(name);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  server_->setMaxPendingConnections(kMaxMessages);
  // If listening fails, the lock stays held until this object is destroyed.
  if (!server_->listen(name)) {
    log().error("Single instance: cannot listen: {}", pub(server_->errorString().toStdString()));
    return false;
  }
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
  return true;
}

// Drains every pending connection. Each one gets its own buffer, shared by its two handlers
// through a shared_ptr so that it lives as long as either handler does.
void SingleInstance::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!samePeerUser(socket->socketDescriptor())) {
      log().error("Single instance: dropped a connection from another user");
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto received = std::make_shared<std::string>();
    connect(socket, &QLocalSocket::readyRead, this, [socket, received] {
      QByteArray chunk = socket->readAll();
      // Example: with 65000 bytes held and a 1000-byte chunk, the chunk is cut to 552 bytes so the
      // total reaches exactly 65552, and the connection is closed.
      if (static_cast<qint64>(received->size()) + chunk.size() > kMaxReceivedBytes) {
        // More than any start sends: keep what fits and stop listening to it.
        chunk.truncate(static_cast<qsizetype>(kMaxReceivedBytes - static_cast<qint64>(received->size())));
        received->append(chunk.constData(), static_cast<size_t>(chunk.size()));
        socket->disconnectFromServer();
        return;
      }
      received->append(chunk.constData(), static_cast<size_t>(chunk.size()));
    });
    // A peer that never hangs up is cut off.
    QTimer::singleShot(kConnectTimeoutMs * 2, socket, [socket] { socket->abort(); });
    // Messages are parsed only after the peer hangs up, with the last bytes still bounded by the
    // remaining room.
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, received] {
      QByteArray rest = socket->readAll();
      auto room = static_cast<qint64>(kMaxReceivedBytes) - static_cast<qint64>(received->size());
      if (room > 0) received->append(rest.constData(), static_cast<size_t>(std::min<qint64>(room, rest.size())));
      socket->deleteLater();
      auto messages = acceptedMessages(*received);
      if (!messages.empty() && onMessages) onMessages(messages);
    });
  }
}

}  // namespace sayloom
