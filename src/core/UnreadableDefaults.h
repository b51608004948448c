#pragma once
// A stored defaults value that cannot be read is about to be replaced; its
// bytes are kept beside the defaults file first, as
// "<key>.unreadable-<UTC timestamp>" (mode 0600), and that is logged. Only
// that value is copied, never the rest of the defaults.
#include <filesystem>
#include <optional>
#include <string>

namespace sayloom {

class Defaults;

// Keeps the current value under `key` of the standard defaults; the path of
// the copy, or nullopt when there is no value or it could not be written.
std::optional<std::filesystem::path> keepUnreadableDefaultsValue(const std::string& key);
// The same for the value under `key` of `defaults`, kept beside its file.
std::optional<std::filesystem::path> keepUnreadableDefaultsValue(Defaults& defaults, const std::string& key);

}  // namespace sayloom
