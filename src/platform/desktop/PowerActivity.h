#pragma once
// Holding off idle sleep while long work runs. The default does nothing: the
// application installs a backend that asks the session's power manager.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace sayloom {

class PowerActivity {
 public:
  // Identifies one begun activity; 0 is never handed out.
  using Token = std::uint64_t;

  virtual ~PowerActivity() = default;

  // Keeps the system from idle sleep until endActivity(token), for `reason`.
  virtual Token beginActivity(const std::string& reason) = 0;
  // Ends one activity; an unknown or ended token is ignored.
  virtual void endActivity(Token token) = 0;

  // The process-wide activity (the no-op unless a backend or fake was installed).
  static std::shared_ptr<PowerActivity> shared();
  static void install(std::shared_ptr<PowerActivity> activity);
};

// Holds nothing; hands out distinct tokens.
class NoPowerActivity : public PowerActivity {
 public:
  Token beginActivity(const std::string& reason) override;
  void endActivity(Token token) override;

 private:
  std::atomic<Token> next_{0};
};

}  // namespace sayloom
