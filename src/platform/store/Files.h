#pragma once
// File helpers with the guarantees the stores rely on: whole-file reads,
// atomic durable replacement, and keeping an unreadable file aside instead of
// overwriting it.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace sayloom::Files {

// The whole regular file (a final symbolic link is followed); nullopt when it
// is missing, not a regular file (a folder gives EISDIR) or cannot be read
// (`error` tells which). Never throws.
std::optional<std::string> read(const std::filesystem::path& path, std::error_code* error = nullptr);

// Replaces `path` with `contents`: writes a temporary file in the same folder,
// fsyncs it, renames it over the target and fsyncs the folder. On failure the
// old file is untouched, no temporary file is left, and false is returned
// (`error` receives a short reason).
bool writeAtomically(const std::filesystem::path& path, std::string_view contents, mode_t mode = 0600,
                     std::string* error = nullptr);
bool writeAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> contents,
                     mode_t mode = 0600, std::string* error = nullptr);

// A file read for someone outside the program: `path` is opened once without
// following a final symbolic link and without blocking (a FIFO cannot hang
// the caller), judged through that descriptor (a regular file of at most
// `maxBytes` bytes) and read through it, so what was judged is what was read.
struct CheckedRead {
  enum class Status { read, empty, notAFile, tooLarge };
  Status status = Status::notAFile;
  std::string contents;  // when read
};
CheckedRead readRegularFile(const std::filesystem::path& path, std::uintmax_t maxBytes);

// Creates `dir` and missing parents; folders it creates get `mode`.
bool ensureDirectory(const std::filesystem::path& dir, mode_t mode = 0700);

// Keeps an unreadable file beside itself as "<name>.unreadable-<UTC timestamp>"
// (a counter is added if that name is taken) and logs it. `copy` keeps the
// original in place as well. Returns the new path, or nullopt on failure.
std::optional<std::filesystem::path> keepUnreadableAside(const std::filesystem::path& path, bool copy = false);

}  // namespace sayloom::Files
