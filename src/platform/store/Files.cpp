/*
 * Implements the store's file helpers on raw POSIX descriptors. It covers whole-file reads that
 * tolerate a size change, replacement through a fsynced temporary sibling renamed over the target,
 * a bounded read judged and read through one descriptor, recursive folder creation, and setting a
 * file aside under a free timestamped name. The helpers share no state and close every descriptor
 * they open.
 */
#include "platform/store/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "platform/dispatch/Log.h"

namespace sayloom::Files {
namespace fs = std::filesystem;
namespace {

const Logger& log() {
  static const Logger logger("Files");
  return logger;
}

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Loops because write may accept only part of the buffer. EINTR retries, and any other error
// returns false with errno intact for the caller's errnoText.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// UTC to the second, written as year, month, day, 'T', hours, minutes, seconds and 'Z' without
// separators (16 characters), which fits the 32-byte buffer.
std::string utcStamp() {
  auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
  return buffer;
}

}  // namespace

// Sizes the buffer from fstat but reads until read returns 0, adding 64 KiB whenever the buffer
// fills, so a file that grew or reports size 0 still comes back whole. For example, st_size 0
// gives a 65536-byte buffer on the first pass, and the final resize trims it to what arrived.
std::optional<std::string> read(const fs::path& path, std::error_code* error) {
  const auto fail = [&](int code) -> std::optional<std::string> {
    if (error) *error = std::error_code(code, std::generic_category());
    return std::nullopt;
  };
  // O_NONBLOCK: a FIFO in the path's place must not hang the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A failed fstat leaves st_mode 0 from the zeroed struct, so errno is the reason. Otherwise
    // the file is open but not regular, reported as EISDIR for a folder and EINVAL for anything
    // else.
    const int code = st.st_mode == 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return fail(code);
  }
  std::string contents;
  contents.resize(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  for (;;) {
    if (have == contents.size()) contents.resize(contents.size() + 65536);
    const ssize_t n = ::read(fd, contents.data() + have, contents.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return fail(code);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  contents.resize(have);
  if (error) error->clear();
  return contents;
}

// Each step runs only while the previous ones succeeded, and reason keeps the first failure. The
// temporary sits in the target's folder so the final rename stays within one file system, and the
// target only ever changes to a fully written, fsynced file.
bool writeAtomically(const fs::path& path, std::string_view contents, mode_t mode, std::string* error) {
  auto fail = [&](std::string reason) {
    if (error) *error = std::move(reason);
    return false;
  };
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string tempName = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  int fd = mkstemp(tempName.data());
  if (fd < 0) return fail(errnoText("create temporary file"));

  bool ok = fchmod(fd, mode) == 0;
  std::string reason = ok ? "" : errnoText("set mode");
  if (ok && !(ok = writeAll(fd, contents.data(), contents.size()))) reason = errnoText("write");
  if (ok && !(ok = ::fsync(fd) == 0)) reason = errnoText("fsync");
  if (::close(fd) != 0 && ok) {
    ok = false;
    reason = errnoText("close");
  }
  if (ok && !(ok = ::rename(tempName.c_str(), path.c_str()) == 0)) reason = errnoText("rename");
  if (!ok) {
    ::unlink(tempName.c_str());
    return fail(reason);
  }
  // The rename is durable only once the folder itself is on disk.
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  if (error) error->clear();
  return true;
}

bool writeAtomically(const fs::path& path, std::span<const std::uint8_t> contents, mode_t mode,
                     std::string* error) {
  return writeAtomically(
      path, std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()), mode, error);
}

CheckedRead readRegularFile(const fs::path& path, std::uintmax_t maxBytes) {
  CheckedRead result;
  const std::string& name = path.native();
  if (name.empty() || name.find('\0') != std::string::npos) return result;
  int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return result;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return result;
  }
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
    ::close(fd);
    result.status = CheckedRead::Status::tooLarge;
    return result;
  }
  // The file may change while it is read: read at most one byte past the
  // limit and judge what actually arrived.
  std::string contents;
  contents.resize(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  // Grows in 64 KiB steps but never past maxBytes + 1, and stops once that extra byte is in. With
  // maxBytes 10 and st_size 4, the buffer goes from 4 to 11 bytes; if the file has grown to 20,
  // reading stops at 11 and the result is tooLarge.
  for (;;) {
    if (have == contents.size()) {
      if (contents.size() > maxBytes) break;
      contents.resize(std::min<std::uintmax_t>(maxBytes + 1, contents.size() + 65536));
    }
    ssize_t n = ::read(fd, contents.data() + have, contents.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return result;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  contents.resize(have);
  if (contents.empty()) {
    result.status = CheckedRead::Status::empty;
    return result;
  }
  if (contents.size() > maxBytes) {
    result.status = CheckedRead::Status::tooLarge;
    return result;
  }
  result.status = CheckedRead::Status::read;
  result.contents = std::move(contents);
  return result;
}

bool ensureDirectory(const fs::path& dir, mode_t mode) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  fs::path parent = dir.parent_path();
  // Parents are created first, with the same mode. The parent != dir test stops the recursion at
  // the root, whose parent is itself.
  if (!parent.empty() && parent != dir && !ensureDirectory(parent, mode)) return false;
  if (::mkdir(dir.c_str(), mode) == 0) {
    ::chmod(dir.c_str(), mode);  // the umask may have taken bits away
    return true;
  }
  // mkdir failing with EEXIST still counts as success when a folder is there, for example one made
  // by another process after the first check.
  return errno == EEXIST && fs::is_directory(dir, ec);
}

std::optional<fs::path> keepUnreadableAside(const fs::path& path, bool copy) {
  std::string base = path.string() + ".unreadable-" + utcStamp();
  fs::path target = base;
  std::error_code ec;
  // symlink_status counts even a dangling link as taken. The first clash adds "-2", the next "-3",
  // and so on.
  for (int n = 2; fs::exists(fs::symlink_status(target, ec)); ++n) target = base + "-" + std::to_string(n);
  if (copy) {
    fs::copy_file(path, target, fs::copy_options::none, ec);
  } else {
    fs::rename(path, target, ec);
  }
  if (ec) {
    log().error("Could not keep unreadable file {} aside: {}", pub(path), pub(ec.message()));
    return std::nullopt;
  }
  log().error("Kept unreadable file {} as {}", pub(path), pub(target));
  return target;
}

}  // namespace sayloom::Files
