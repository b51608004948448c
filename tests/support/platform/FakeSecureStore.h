#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/store/SecureStore.h"

namespace sayloom {

// In-memory backend for tests. Failures are injected per account (every
// operation on it fails with that code, as a locked or refusing store does)
// or for the whole store (no secret service).
class FakeSecureStore : public SecureStore::Backend {
 public:
  SecureStore::ReadAnswer read(const std::string& account) override;
  SecureStore::Answer probe(const std::string& account) override;
  SecureStore::Answer store(const std::string& account, const std::string& bytes) override;
  SecureStore::Answer erase(const std::string& account) override;

  // Puts raw bytes in place without any check (e.g. data that is not UTF-8).
  void put(const std::string& account, const std::string& bytes);
  std::optional<std::string> stored(const std::string& account) const;
  std::map<std::string, std::string> items() const;

  void failAccount(const std::string& account, int code = 1);
  void clearFailure(const std::string& account);
  void setUnavailable(bool unavailable, int code = 2);

 private:
  std::optional<int> failureFor(const std::string& account) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::string> items_;
  std::map<std::string, int> failures_;
  std::optional<int> unavailable_;
};

}  // namespace sayloom
