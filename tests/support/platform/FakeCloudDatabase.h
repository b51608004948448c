#pragma once
// An in-memory cloud database for tests: documents in a map, a change tag that
// counts writes, and injected trouble: a failing or signed-out account status,
// conflicts (another writer slipping in before the next saves), and failures
// of the next writes or removals. Counts every call. Thread-safe.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/store/CloudDatabase.h"

namespace sayloom {

class FakeCloudDatabase final : public CloudDatabase {
 public:
  CloudResult<AccountStatus> accountStatus() override;
  CloudResult<CloudRecord> fetch(const std::string& name) override;
  CloudResult<CloudRecord> save(const std::string& name, const Bytes& data,
                                const std::optional<std::string>& expectedTag) override;
  CloudStatus remove(const std::string& name) override;
  std::string location() const override { return "the test cloud"; }

  // What accountStatus() answers; an error makes the call fail.
  void setStatus(CloudResult<AccountStatus> status);
  // The next `count` saves find the document changed by another writer: it is
  // rewritten with `otherBytes` (its tag moves on) just before the check.
  void injectConflicts(int count, Bytes otherBytes = bytesOf("other writer"));
  // The next save or remove of `name` fails with `error` (once).
  void failNext(const std::string& name, CloudError error);
  // Called at the start of every accountStatus() (outside the lock), e.g. to
  // hold a sync run while a test acts.
  void onStatus(std::function<void()> hook);

  // Test access to the stored documents, outside the conflict machinery.
  std::optional<Bytes> document(const std::string& name) const;
  void setDocument(const std::string& name, std::optional<Bytes> data);

  int statusCalls() const;
  int saveCalls(const std::string& name) const;   // attempts, conflicts included
  int writes(const std::string& name) const;      // saves that stored bytes
  int removeCalls(const std::string& name) const;

 private:
  struct Stored {
    Bytes data;
    std::uint64_t version = 0;
  };
  std::string tagOf(const Stored& stored) const;

  mutable std::mutex mutex_;
  std::map<std::string, Stored> documents_;
  std::uint64_t nextVersion_ = 1;
  CloudResult<AccountStatus> status_ = AccountStatus::available;
  int conflicts_ = 0;
  Bytes conflictBytes_;
  std::map<std::string, CloudError> failures_;
  std::function<void()> onStatus_;
  int statusCalls_ = 0;
  std::map<std::string, int> saveCalls_, writes_, removeCalls_;
};

}  // namespace sayloom
