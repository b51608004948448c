#pragma once
// Keyboard layouts: which one is active, which are enabled, and switching.
// A synthetic Ctrl+V only types V when the active layout can type ASCII.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sayloom {

struct InputSource {
  std::string identifier;             // "" when the system gives none
  std::optional<bool> asciiCapable;   // nullopt when the system does not say
  bool enabled = true;

  bool operator==(const InputSource&) const = default;
};

class InputSources {
 public:
  // The desktop's own until the app or a test installs another.
  static std::shared_ptr<InputSources> shared();
  static void install(std::shared_ptr<InputSources> instance);

  virtual ~InputSources() = default;

  // The active source; nullopt when none can be read.
  virtual std::optional<InputSource> current() = 0;
  // The enabled sources that can type ASCII, in the system's order.
  virtual std::vector<InputSource> enabledASCIICapable() = 0;
  // Makes `source` the active one; false when the system refused.
  virtual bool select(const InputSource& source) = 0;
};

}  // namespace sayloom
