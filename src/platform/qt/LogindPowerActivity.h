#pragma once
// Holding off idle sleep through systemd-logind: Inhibit("idle", "Sayloom",
// reason, "block") on the login manager returns a file descriptor that keeps
// the lock until it is closed. Used when the session has a logind to ask.
#include <map>
#include <mutex>
#include <string>

#include "platform/desktop/PowerActivity.h"

namespace sayloom {

class LogindPowerActivity : public PowerActivity {
 public:
  enum class Bus { system, session };
  static constexpr const char* defaultService = "org.freedesktop.login1";

  // The bus and service name are for tests, which stand in for logind.
  explicit LogindPowerActivity(Bus bus = Bus::system, std::string service = defaultService);
  ~LogindPowerActivity() override;  // releases what is still held

  // A token even when logind refuses or is missing (then nothing is held).
  Token beginActivity(const std::string& reason) override;
  void endActivity(Token token) override;

 private:
  Bus bus_;
  std::string service_;
  std::mutex mutex_;
  Token next_ = 0;
  std::map<Token, int> held_;  // token -> inhibitor fd
};

}  // namespace sayloom
