#pragma once
// What this platform offers where the settings window shows a row only when
// the system can back it. On Linux the on-device recognizer gives a live
// preview and its model is probed like a permission, so both hold; tests
// build either value.
namespace sayloom {

struct PlatformCapabilities {
  // The on-device recognizer can show text while the user speaks.
  bool liveSpeechPreview = true;
  // The speech recognition permission has a state of its own worth showing.
  bool speechPermission = true;

  static PlatformCapabilities current() { return {}; }
  bool operator==(const PlatformCapabilities&) const = default;
};

}  // namespace sayloom
