#pragma once
// Whole documents by name in the user's shared store: the stand-in for a
// private cloud database. Each document is a blob of bytes with a change tag;
// a write names the tag it read, and fails with `serverRecordChanged` when
// another writer got there first, so read-modify-write loops can retry.
//
// Results are values, never exceptions. The error codes are those the callers
// rely on: 1 internal, 11 unknown item, 12 invalid arguments, 14 changed.
// The process-wide database is a folder (FolderCloudDatabase) unless a test
// installs another.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/text/Bytes.h"
#include "platform/dispatch/Result.h"

namespace sayloom {

struct CloudError {
  static constexpr int internalError = 1;
  static constexpr int unknownItem = 11;
  static constexpr int invalidArguments = 12;
  static constexpr int serverRecordChanged = 14;

  int code = internalError;
  std::string description;  // a short reason, for messages and the log
};

template <class T>
using CloudResult = Result<T, CloudError>;
using CloudStatus = Result<void, CloudError>;

// One stored document.
struct CloudRecord {
  Bytes data;
  std::string changeTag;  // changes whenever the bytes do
};

class CloudDatabase {
 public:
  // The account states of a cloud account; only `available` lets callers sync.
  enum class AccountStatus { couldNotDetermine = 0, available = 1, restricted = 2, noAccount = 3 };

  virtual ~CloudDatabase() = default;

  virtual CloudResult<AccountStatus> accountStatus() = 0;
  // The document, or `unknownItem` when there is none.
  virtual CloudResult<CloudRecord> fetch(const std::string& name) = 0;
  // Stores `data` as the document when its change tag is still `expectedTag`
  // (nullopt: the document must not exist yet); `serverRecordChanged` when it
  // is not. A failed write leaves the document as it was.
  virtual CloudResult<CloudRecord> save(const std::string& name, const Bytes& data,
                                        const std::optional<std::string>& expectedTag) = 0;
  // Removes the document; `unknownItem` when there is none.
  virtual CloudStatus remove(const std::string& name) = 0;
  // Where the documents live, for messages ("the sync folder /x/y").
  virtual std::string location() const = 0;

  // The process-wide database (the folder store unless a test installed another).
  static std::shared_ptr<CloudDatabase> shared();
  static void install(std::shared_ptr<CloudDatabase> database);

  // Names a document may have: letters, digits, ".", "_" and "-", not
  // starting with "." (so no name reaches outside the store or hides).
  static bool isValidName(const std::string& name);
};

}  // namespace sayloom
