#pragma once
// The one place secrets are kept: items of the service "com.sayloom.app",
// one per account name, in the desktop's secret service (libsecret; on the
// test machines gnome-keyring). Fails closed: when the secret service cannot
// be reached, reads give nothing and writes report failure; nothing is ever
// written anywhere else. Secrets never reach the log; account names do.
//
// The four operations keep no state and may be called from any thread. The
// backend underneath is replaceable: tests install a FakeSecureStore.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sayloom {

class SecureStore {
 public:
  static constexpr const char* kService = "com.sayloom.app";

  // The secret of `account`, or nullopt when there is none or it cannot be
  // read (a failure other than "no such item" is logged; a secret that is not
  // UTF-8 counts as unreadable).
  static std::optional<std::string> get(const std::string& account);
  // True only when the store answers that no such item exists; a refused or
  // failed lookup (a locked keyring, no secret service) counts as present.
  static bool isMissing(const std::string& account);
  // Removes the item. A missing item is no failure; false when the store
  // refused (logged).
  static bool remove(const std::string& account);
  // Stores `value`, replacing an existing item; an absent or empty value
  // removes the item instead. False when the write failed (logged without
  // the value).
  static bool set(const std::string& account, const std::optional<std::string>& value);

  // What the secret service answered.
  enum class Outcome { ok, notFound, failed };
  struct Answer {
    Outcome outcome = Outcome::ok;
    int code = 0;  // the service's error code when failed
  };
  struct ReadAnswer {
    Outcome outcome = Outcome::ok;
    int code = 0;
    std::string bytes;  // the stored secret when ok (not checked for UTF-8 here)
  };

  // The raw operations underneath; they do not log.
  class Backend {
   public:
    virtual ~Backend() = default;
    virtual ReadAnswer read(const std::string& account) = 0;
    // ok when an item exists, whether or not it can be read now.
    virtual Answer probe(const std::string& account) = 0;
    // Creates the item or replaces its value.
    virtual Answer store(const std::string& account, const std::string& bytes) = 0;
    // notFound when there was nothing to remove.
    virtual Answer erase(const std::string& account) = 0;
  };

  // The process-wide backend (libsecret unless a test installed another).
  static std::shared_ptr<Backend> backend();
  static void install(std::shared_ptr<Backend> backend);
};

// libsecret backend: generic items with the attributes "service" (kService)
// and "account", stored in the default collection. A lookup that returns
// nothing for an item that exists (a locked collection) is a failure with
// code -1, not a missing item.
class LibsecretSecureStore : public SecureStore::Backend {
 public:
  SecureStore::ReadAnswer read(const std::string& account) override;
  SecureStore::Answer probe(const std::string& account) override;
  SecureStore::Answer store(const std::string& account, const std::string& bytes) override;
  SecureStore::Answer erase(const std::string& account) override;
};

}  // namespace sayloom
