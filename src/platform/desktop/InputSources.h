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
  virtual ~InputSources() = default;

  // The active source; nullopt when none can be read.
  virtual std::optional<InputSource> current() = 0;
  // The enabled sources that can type ASCII, in the system's order.
  virtual std::vector<InputSource> enabledASCIICapable() = 0;
  // Makes `source` the active one; false when the system refused.
  virtual bool select(const InputSource& source) = 0;

  // The layouts to choose first when one that types ASCII is needed.
  static constexpr const char* preferredASCIIIdentifiers[] = {"us"};

  // The process-wide layouts (XKB groups unless a test installed a fake).
  static std::shared_ptr<InputSources> shared();
  static void install(std::shared_ptr<InputSources> sources);
};

}  // namespace sayloom
