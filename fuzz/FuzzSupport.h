/*
 * Shared start-up for the MCP fuzzers. setUp() points HOME and the XDG config and data folders at
 * a fresh temporary directory, then installs an in-memory secret-store backend that already holds
 * kKey under the server's key account. MemorySecureStore keeps accounts in one map behind one
 * mutex, so calls from several threads see one consistent map. setUp() must run before any request
 * is handled, so that the settings load from the private folder and the server finds the key.
 */
#pragma once
// What both MCP fuzzers set up once: a private HOME (the settings load from
// there) and an in-memory secret store holding a known key.
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "mcp/MCPServer.h"
#include "platform/store/SecureStore.h"

namespace sayloom::fuzz {

inline const std::string kKey = "sl_" + std::string(64, 'b');

class MemorySecureStore : public SecureStore::Backend {
 public:
  SecureStore::ReadAnswer read(const std::string& account) override {
    std::lock_guard lock(mutex_);
    auto it = items_.find(account);
    // A missing account answers notFound with empty bytes, store overwrites any earlier value, and
    // erase reports notFound when nothing was removed.
    if (it == items_.end()) return {SecureStore::Outcome::notFound, 0, {}};
    return {SecureStore::Outcome::ok, 0, it->second};
  }
  SecureStore::Answer probe(const std::string& account) override {
    std::lock_guard lock(mutex_);
    return {items_.count(account) ? SecureStore::Outcome::ok : SecureStore::Outcome::notFound, 0};
  }
  SecureStore::Answer store(const std::string& account, const std::string& bytes) override {
    std::lock_guard lock(mutex_);
    items_[account] = bytes;
    return {};
  }
  SecureStore::Answer erase(const std::string& account) override {
    std::lock_guard lock(mutex_);
    return {items_.erase(account) ? SecureStore::Outcome::ok : SecureStore::Outcome::notFound, 0};
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

inline void setUp() {
  char folder[] = "/tmp/sayloom-fuzz-XXXXXX";
  if (const char* made = ::mkdtemp(folder)) {
    ::setenv("HOME", made, 1);
    ::setenv("XDG_CONFIG_HOME", (std::string(made) + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (std::string(made) + "/.local/share").c_str(), 1);
  }
  auto store = std::make_shared<MemorySecureStore>();
  store->store(MCPServer::kKeyAccount, kKey);
  SecureStore::install(store);
}

}  // namespace sayloom::fuzz
