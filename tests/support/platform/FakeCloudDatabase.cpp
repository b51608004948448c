/*
 * Keeps named byte documents in a locked map, each with a version taken from one counter shared by
 * all documents, and shows that version to callers as the change tag. save() only stores when the
 * caller's expected tag matches the current one, after first using up any one-time failure queued
 * for that name and any pending injected conflict. remove() uses up the same queued failures.
 * Setters let a test set the account answer, queue failures and conflicts, and read or write
 * documents directly, while counters record calls per name.
 */
#include "support/platform/FakeCloudDatabase.h"

#include <utility>

namespace sayloom {

namespace {

// Shared by fetch, save and remove for names that isValidName rejects; those calls return before
// taking the lock, so no counter moves.
CloudError badName(const std::string& name) {
  return CloudError{CloudError::invalidArguments, "not a document name: \"" + name + "\""};
}

}  // namespace

// Tags are "v" plus the stored version, so version 3 gives "v3"; because nextVersion_ is shared,
// each store of any document produces a tag not used before.
std::string FakeCloudDatabase::tagOf(const Stored& stored) const { return "v" + std::to_string(stored.version); }

CloudResult<CloudDatabase::AccountStatus> FakeCloudDatabase::accountStatus() {
  std::function<void()> hook;
  {
    // The hook is copied under the lock and run after the lock is released, so it may block or
    // call setStatus without deadlocking on mutex_.
    std::lock_guard lock(mutex_);
    ++statusCalls_;
    hook = onStatus_;
  }
  if (hook) hook();
  // The lock is taken again to read status_, so a hook that called setStatus changes what this
  // same call returns.
  std::lock_guard lock(mutex_);
  return status_;
}

CloudResult<CloudRecord> FakeCloudDatabase::fetch(const std::string& name) {
  if (!isValidName(name)) return badName(name);
  std::lock_guard lock(mutex_);
  auto found = documents_.find(name);
  if (found == documents_.end()) return CloudError{CloudError::unknownItem, "no document \"" + name + "\""};
  return CloudRecord{found->second.data, tagOf(found->second)};
}

CloudResult<CloudRecord> FakeCloudDatabase::save(const std::string& name, const Bytes& data,
                                                 const std::optional<std::string>& expectedTag) {
  if (!isValidName(name)) return badName(name);
  std::lock_guard lock(mutex_);
  // Counted before failures and conflicts apply, so saveCalls includes attempts that fail or
  // conflict.
  ++saveCalls_[name];
  // A queued failure is returned once and then forgotten; it returns before any conflict is used
  // up and leaves documents_ untouched.
  if (auto failure = failures_.find(name); failure != failures_.end()) {
    CloudError error = failure->second;
    failures_.erase(failure);
    return error;
  }
  // Each pending conflict overwrites the document, creating it if absent, with conflictBytes_ and
  // a fresh version. The caller's tag then cannot match, so this save fails below. The count is
  // shared by all names.
  if (conflicts_ > 0) {
    --conflicts_;
    documents_[name] = Stored{conflictBytes_, nextVersion_++};
  }
  auto found = documents_.find(name);
  std::optional<std::string> current;
  if (found != documents_.end()) current = tagOf(found->second);
  // Both sides are optional: an expected nullopt matches only a missing document, and a string
  // must equal the current tag. Example: the document holds version 4, the caller expects "v4",
  // and the store takes the next version, say 7, returning "v7".
  if (current != expectedTag) return CloudError{CloudError::serverRecordChanged, "changed by another writer"};
  Stored& stored = documents_[name];
  stored = Stored{data, nextVersion_++};
  // Only saves that reach this point count as writes.
  ++writes_[name];
  return CloudRecord{data, tagOf(stored)};
}

CloudStatus FakeCloudDatabase::remove(const std::string& name) {
  if (!isValidName(name)) return badName(name);
  std::lock_guard lock(mutex_);
  ++removeCalls_[name];
  if (auto failure = failures_.find(name); failure != failures_.end()) {
    CloudError error = failure->second;
    failures_.erase(failure);
    return error;
  }
  // map::erase returns how many entries went, 0 for a missing name, which becomes unknownItem.
  if (documents_.erase(name) == 0) return CloudError{CloudError::unknownItem, "no document \"" + name + "\""};
  return {};
}

void FakeCloudDatabase::setStatus(CloudResult<AccountStatus> status) {
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
}

void FakeCloudDatabase::injectConflicts(int count, Bytes otherBytes) {
  std::lock_guard lock(mutex_);
  conflicts_ = count;
  conflictBytes_ = std::move(otherBytes);
}

void FakeCloudDatabase::failNext(const std::string& name, CloudError error) {
  std::lock_guard lock(mutex_);
  failures_[name] = std::move(error);
}

void FakeCloudDatabase::onStatus(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  onStatus_ = std::move(hook);
}

std::optional<Bytes> FakeCloudDatabase::document(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto found = documents_.find(name);
  if (found == documents_.end()) return std::nullopt;
  return found->second.data;
}

// Bypasses failures, conflicts and counters, but still takes a fresh version, so any tag a client
// holds goes stale; nullopt deletes the document.
void FakeCloudDatabase::setDocument(const std::string& name, std::optional<Bytes> data) {
  std::lock_guard lock(mutex_);
  if (data) {
    documents_[name] = Stored{std::move(*data), nextVersion_++};
  } else {
    documents_.erase(name);
  }
}

int FakeCloudDatabase::statusCalls() const {
  std::lock_guard lock(mutex_);
  return statusCalls_;
}

int FakeCloudDatabase::saveCalls(const std::string& name) const {
  std::lock_guard lock(mutex_);
  // Names never saved read as 0 and are not inserted into the map.
  auto found = saveCalls_.find(name);
  return found == saveCalls_.end() ? 0 : found->second;
}

int FakeCloudDatabase::writes(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto found = writes_.find(name);
  return found == writes_.end() ? 0 : found->second;
}

int FakeCloudDatabase::removeCalls(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto found = removeCalls_.find(name);
  return found == removeCalls_.end() ? 0 : found->second;
}

}  // namespace sayloom
