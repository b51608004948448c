/*
 * Stores each cloud document as one file in a folder behind the CloudDatabase calls. The folder is
 * either fixed at construction or re-derived from the environment on each call, names pass
 * isValidName before any file is touched, and change tags are recomputed from the bytes on every
 * fetch and save. save and remove serialise through a flock on the folder's .lock file, while
 * fetch takes no lock.
 */
#include "platform/store/FolderCloudDatabase.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/store/Files.h"
#include "platform/store/Paths.h"

namespace sayloom {

namespace fs = std::filesystem;

namespace {

CloudError internal(std::string description) { return CloudError{CloudError::internalError, std::move(description)}; }

CloudError badName(const std::string& name) {
  return CloudError{CloudError::invalidArguments, "not a document name: \"" + name + "\""};
}

CloudError missing(const std::string& name) {
  return CloudError{CloudError::unknownItem, "no document \"" + name + "\""};
}

// Takes the error number as an argument so callers can capture errno before a later close changes
// it.
std::string errnoText(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// An exclusive lock on the folder's lock file while it lives. flock() locks
// belong to the open file, so two threads of one process exclude each other too.
class FolderLock {
 public:
  // Opens or creates .lock and blocks in flock until the exclusive lock is granted, retrying when
  // a signal interrupts the wait. On failure the reason is kept and ok() returns false.
  explicit FolderLock(const fs::path& folder) {
    fd_ = ::open((folder / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error_ = errnoText("open lock file", errno);
      return;
    }
    int rc;
    do {
      rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      error_ = errnoText("lock", errno);
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

// The document's bytes; nullopt when missing, an error when unreadable.
CloudResult<std::optional<Bytes>> readDocument(const fs::path& file) {
  std::error_code ec;
  auto text = Files::read(file, &ec);
  if (text) return std::optional<Bytes>(bytesOf(*text));
  // When the read fails, symlink_status decides: nothing at all at the path means no document,
  // while anything present, including a link whose target is gone, is an internal error.
  std::error_code statError;
  if (!fs::exists(fs::symlink_status(file, statError)))
    return std::optional<Bytes>();
  return internal("could not read " + file.string() + ": " + (ec ? ec.message() : std::string("read failed")));
}

}  // namespace

FolderCloudDatabase::FolderCloudDatabase(std::optional<fs::path> folder) : folder_(std::move(folder)) {}

fs::path FolderCloudDatabase::defaultFolder() {
  // An empty SAYLOOM_CLOUD_DIR counts as unset.
  if (const char* dir = std::getenv("SAYLOOM_CLOUD_DIR"); dir != nullptr && *dir != '\0') return fs::path(dir);
  // Beside the application data folder, under the program's lowercase name.
  return Paths::applicationSupportDir().parent_path() / "sayloom" / "cloud";
}

// The tag is the byte count in hex, a dash, and the 64-bit hash as 16 hex digits. For example, 3
// bytes give "3-" followed by 16 digits, and equal bytes always give equal tags.
std::string FolderCloudDatabase::changeTag(const Bytes& data) {
  // FNV-1a over the bytes, with the length: only needs to change when they do.
  std::uint64_t hash = 14695981039346656037ull;
  for (std::uint8_t byte : data) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%zx-%016llx", data.size(), static_cast<unsigned long long>(hash));
  return buffer;
}

fs::path FolderCloudDatabase::folder() const { return folder_ ? *folder_ : defaultFolder(); }

std::string FolderCloudDatabase::location() const { return folder().string(); }

CloudResult<CloudDatabase::AccountStatus> FolderCloudDatabase::accountStatus() {
  fs::path dir = folder();
  if (!Files::ensureDirectory(dir, 0700)) return AccountStatus::noAccount;
  std::error_code ec;
  // Execute permission is checked alongside write because creating files in a folder needs both.
  // Any failure here reports noAccount rather than an error.
  if (!fs::is_directory(dir, ec) || ::access(dir.c_str(), W_OK | X_OK) != 0) return AccountStatus::noAccount;
  return AccountStatus::available;
}

CloudResult<CloudRecord> FolderCloudDatabase::fetch(const std::string& name) {
  if (!isValidName(name)) return badName(name);
  auto data = readDocument(folder() / name);
  if (!data) return data.error();
  if (!*data) return missing(name);
  CloudRecord record{std::move(**data), {}};
  record.changeTag = changeTag(record.data);
  return record;
}

CloudResult<CloudRecord> FolderCloudDatabase::save(const std::string& name, const Bytes& data,
                                                   const std::optional<std::string>& expectedTag) {
  if (!isValidName(name)) return badName(name);
  fs::path dir = folder();
  if (!Files::ensureDirectory(dir, 0700)) return internal("could not create the folder " + dir.string());
  // The lock is held from reading the current document until the replacement is written, which
  // makes the tag check and the write one compare-and-swap. It is released when lock leaves scope.
  FolderLock lock(dir);
  if (!lock.ok()) return internal(lock.error());

  auto current = readDocument(dir / name);
  if (!current) return current.error();
  std::optional<std::string> currentTag;
  if (*current) currentTag = changeTag(**current);
  // A missing document has no tag, so a nullopt expectedTag means create-only and any existing
  // document conflicts. A given tag conflicts when the document is missing or its bytes hash
  // differently.
  if (currentTag != expectedTag)
    return CloudError{CloudError::serverRecordChanged, "document \"" + name + "\" was changed by another writer"};

  std::string reason;
  if (!Files::writeAtomically(dir / name, std::span<const std::uint8_t>(data), 0600, &reason))
    return internal("could not write " + (dir / name).string() + ": " + reason);
  return CloudRecord{data, changeTag(data)};
}

CloudStatus FolderCloudDatabase::remove(const std::string& name) {
  if (!isValidName(name)) return badName(name);
  fs::path dir = folder();
  std::error_code ec;
  // A folder that does not exist holds no documents, so this reports unknownItem without creating
  // the folder.
  if (!fs::is_directory(dir, ec)) return missing(name);
  FolderLock lock(dir);
  if (!lock.ok()) return internal(lock.error());
  // Removal checks no tag; the lock only keeps it from interleaving with a save in progress.
  if (::unlink((dir / name).c_str()) != 0) {
    int error = errno;
    if (error == ENOENT) return missing(name);
    return internal(errnoText(("remove " + (dir / name).string()).c_str(), error));
  }
  return {};
}

}  // namespace sayloom
