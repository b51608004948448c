#pragma once
// One running program per user. The first start listens on a local socket
// (user only, in $XDG_RUNTIME_DIR); a later start hands its "sayloom:" links,
// or "reopen" when it has none, to the running one and exits. Messages are
// bounded in number and size; anything else, and any peer of another user,
// is dropped.
#include <QObject>

#include <functional>
#include <string>
#include <vector>

class QLocalServer;

namespace sayloom {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxMessages = 16;
  static constexpr int kMaxMessageBytes = 4096;
  static constexpr const char* kReopen = "reopen";

  // $XDG_RUNTIME_DIR/sayloom.sock, or the same name in a private folder of
  // the temporary folder when the runtime folder is unset or not ours.
  static std::string socketPath();
  // What a start hands over: its "sayloom:" arguments, else "reopen".
  static std::vector<std::string> messagesFor(const std::vector<std::string>& arguments);
  // The acceptable messages of a received text, in order, at most kMaxMessages.
  static std::vector<std::string> acceptedMessages(const std::string& received);
  // Hands `messages` to the program listening at `path`; false when none is.
  static bool forward(const std::string& path, const std::vector<std::string>& messages);

  explicit SingleInstance(QObject* parent = nullptr);
  ~SingleInstance() override;

  // Takes the lock beside `path` (held for the life of this object) and
  // listens there, replacing a socket left by an ended program. False when
  // another program holds the lock (or the socket cannot be made).
  bool listen(const std::string& path);

  // Called on the UI thread with each connection's accepted messages.
  std::function<void(const std::vector<std::string>&)> onMessages;

 private:
  void accept();
  QLocalServer* server_ = nullptr;
  int lockFd_ = -1;
};

}  // namespace sayloom
