#pragma once
// Keyboard layouts held in memory: the test lists them in the system's order
// and says which is active; select() makes a listed, enabled one active.
// Thread-safe.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/InputSources.h"

namespace sayloom {

class FakeInputSources final : public InputSources {
 public:
  std::optional<InputSource> current() override;
  std::vector<InputSource> enabledASCIICapable() override;
  bool select(const InputSource& source) override;

  // The listed sources; the active one becomes `activeIdentifier` (nullopt:
  // none can be read).
  void setSources(std::vector<InputSource> sources, std::optional<std::string> activeIdentifier);
  // When false, select() records the call and changes nothing (default true).
  void setSelectWorks(bool works);
  // Identifiers of every source select() was asked for, in order.
  std::vector<std::string> selections() const;

 private:
  mutable std::mutex mutex_;
  std::vector<InputSource> sources_;
  std::optional<std::string> active_;
  bool selectWorks_ = true;
  std::vector<std::string> selections_;
};

}  // namespace sayloom
