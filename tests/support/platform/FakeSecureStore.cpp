/*
 * Keeps secrets in a map keyed by account and answers reads, probes, stores and erases from it
 * unless failureFor gives an error code. Whole-store unavailability wins over a per-account
 * failure, and either one blocks every operation on that account, writes included. put, stored and
 * items reach the map directly for test setup and checks, ignoring failures.
 */
#include "support/platform/FakeSecureStore.h"



namespace sayloom {

// Called with mutex_ already held by each operation, so it takes no lock. Example: after
// setUnavailable(true, 2) and failAccount("a", 1), operations on "a" fail with 2.
std::optional<int> FakeSecureStore::failureFor(const std::string& account) const {
  if (unavailable_) return unavailable_;
  auto it = failures_.find(account);
  if (it != failures_.end()) return it->second;
  return std::nullopt;
}

SecureStore::ReadAnswer FakeSecureStore::read(const std::string& account) {
  std::lock_guard lock(mutex_);
  // Failed and notFound answers carry empty data; notFound uses code 0, as ok does.
  if (auto code = failureFor(account)) return {SecureStore::Outcome::failed, *code, {}};
  auto it = items_.find(account);
  if (it == items_.end()) return {SecureStore::Outcome::notFound, 0, {}};
  return {SecureStore::Outcome::ok, 0, it->second};
}

SecureStore::Answer FakeSecureStore::probe(const std::string& account) {
  std::lock_guard lock(mutex_);
  if (auto code = failureFor(account)) return {SecureStore::Outcome::failed, *code};
  // Reports presence without handing out the bytes.
  return {items_.count(account) > 0 ? SecureStore::Outcome::ok : SecureStore::Outcome::notFound, 0};
}

SecureStore::Answer FakeSecureStore::store(const std::string& account, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  if (auto code = failureFor(account)) return {SecureStore::Outcome::failed, *code};
  // Overwrites any earlier value.
  items_[account] = bytes;
  return {SecureStore::Outcome::ok, 0};
}

SecureStore::Answer FakeSecureStore::erase(const std::string& account) {
  std::lock_guard lock(mutex_);
  if (auto code = failureFor(account)) return {SecureStore::Outcome::failed, *code};
  // Erasing a missing account gives notFound, not failed.
  return {items_.erase(account) > 0 ? SecureStore::Outcome::ok : SecureStore::Outcome::notFound, 0};
}

void FakeSecureStore::put(const std::string& account, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  items_[account] = bytes;
}

std::optional<std::string> FakeSecureStore::stored(const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(account);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> FakeSecureStore::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

void FakeSecureStore::failAccount(const std::string& account, int code) {
  std::lock_guard lock(mutex_);
  failures_[account] = code;
}

void FakeSecureStore::clearFailure(const std::string& account) {
  std::lock_guard lock(mutex_);
  failures_.erase(account);
}

void FakeSecureStore::setUnavailable(bool unavailable, int code) {
  std::lock_guard lock(mutex_);
  // Turning unavailability off drops its code; per-account failures stay until clearFailure.
  unavailable_ = unavailable ? std::optional<int>(code) : std::nullopt;
}

}  // namespace sayloom
