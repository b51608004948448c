#pragma once
// Names that come from outside the program (a synced document, an AI
// client's argument, a file found in a watched folder) become paths only
// through here, so each stays one entry directly inside its folder.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sayloom::SafeName {

// Most file systems take 255 bytes a name.
inline constexpr std::size_t kMaxBytes = 255;

// True when `name` is one entry directly inside a folder: not empty, not "."
// or "..", no "/" or "\", no NUL or other control character, well-formed
// UTF-8, at most kMaxBytes bytes, and no leading "." (a hidden file) unless
// `hiddenAllowed`.
bool isSafe(std::string_view name, bool hiddenAllowed = false);

// `folder / name` when `name` is safe, else nullopt.
std::optional<std::filesystem::path> confined(const std::filesystem::path& folder, std::string_view name,
                                              bool hiddenAllowed = false);

// A safe name standing for any text: "%", separators, control characters,
// bytes of broken UTF-8 and a leading "." become "%XX"; empty text becomes
// "_". Different texts give different names (before fitted() cuts them).
std::string encoded(std::string_view text);

// `stem` + `suffix`, whole characters dropped from the end of `stem` until the
// whole fits in kMaxBytes.
std::string fitted(std::string_view stem, std::string_view suffix);

}  // namespace sayloom::SafeName
