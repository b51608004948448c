#include "platform/store/SecureStore.h"

// The object-path calls are marked unstable by libsecret; they are the thin
// wrapper over the Secret Service's SearchItems that a presence check needs.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "platform/dispatch/Log.h"
#include "platform/dispatch/SharedInstance.h"
#include "platform/text/Text.h"

namespace sayloom {
namespace {

const Logger& log() {
  static const Logger logger("SecureStore");
  return logger;
}

SharedInstance<SecureStore::Backend, LibsecretSecureStore>& sharedBackend() {
  static SharedInstance<SecureStore::Backend, LibsecretSecureStore> instance;
  return instance;
}

// Items are matched by service and account only, whatever schema name they
// were stored under, so an item made by another tool is the same item.
const SecretSchema* schema() {
  static const SecretSchema value = {
      SecureStore::kService,
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

// Takes ownership of a GError and turns it into a failed answer.
SecureStore::Answer failure(GError* error) {
  SecureStore::Answer answer{SecureStore::Outcome::failed, error != nullptr ? error->code : -1};
  if (error != nullptr) g_error_free(error);
  return answer;
}

}  // namespace

std::shared_ptr<SecureStore::Backend> SecureStore::backend() { return sharedBackend().get(); }

void SecureStore::install(std::shared_ptr<Backend> backend) { sharedBackend().install(std::move(backend)); }

std::optional<std::string> SecureStore::get(const std::string& account) {
  ReadAnswer answer = backend()->read(account);
  switch (answer.outcome) {
    case Outcome::notFound:
      return std::nullopt;
    case Outcome::ok:
      if (Text::isValidUtf8(answer.bytes)) return std::move(answer.bytes);
      log().error("SecItemCopyMatching failed for {}: {}", pub(account), pub(0));
      return std::nullopt;
    case Outcome::failed:
      break;
  }
  log().error("SecItemCopyMatching failed for {}: {}", pub(account), pub(answer.code));
  return std::nullopt;
}

bool SecureStore::isMissing(const std::string& account) {
  return backend()->probe(account).outcome == Outcome::notFound;
}

bool SecureStore::remove(const std::string& account) {
  Answer answer = backend()->erase(account);
  if (answer.outcome != Outcome::failed) return true;
  log().error("SecureStore delete failed for {}: {}", pub(account), pub(answer.code));
  return false;
}

bool SecureStore::set(const std::string& account, const std::optional<std::string>& value) {
  if (!value || value->empty()) return remove(account);
  Answer answer = backend()->store(account, *value);
  if (answer.outcome == Outcome::ok) return true;
  log().error("SecureStore set failed for {}: {}", pub(account), pub(answer.code));
  return false;
}

// --- libsecret ---

SecureStore::ReadAnswer LibsecretSecureStore::read(const std::string& account) {
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", SecureStore::kService,
                                                           "account", account.c_str(), nullptr);
  if (value != nullptr) {
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    SecureStore::ReadAnswer answer{SecureStore::Outcome::ok, 0, std::string(data, length)};
    secret_value_unref(value);
    return answer;
  }
  if (error != nullptr) {
    auto answer = failure(error);
    return {answer.outcome, answer.code, {}};
  }
  // No value and no error is also what a locked collection answers: only an
  // item that does not exist at all is "not found".
  auto exists = probe(account);
  if (exists.outcome == SecureStore::Outcome::notFound) return {SecureStore::Outcome::notFound, 0, {}};
  return {SecureStore::Outcome::failed, exists.outcome == SecureStore::Outcome::failed ? exists.code : -1, {}};
}

SecureStore::Answer LibsecretSecureStore::probe(const std::string& account) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr) return failure(error);
  GHashTable* attributes =
      secret_attributes_build(schema(), "service", SecureStore::kService, "account", account.c_str(), nullptr);
  // Asks for object paths only: locked items are listed too, nothing is
  // unlocked or prompted for, and no item objects are made.
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  gboolean answered = secret_service_search_for_dbus_paths_sync(service, schema(), attributes, nullptr, &unlocked,
                                                                &locked, &error);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  bool found = (unlocked != nullptr && unlocked[0] != nullptr) || (locked != nullptr && locked[0] != nullptr);
  g_strfreev(unlocked);
  g_strfreev(locked);
  if (!answered || error != nullptr) return failure(error);
  return {found ? SecureStore::Outcome::ok : SecureStore::Outcome::notFound, 0};
}

SecureStore::Answer LibsecretSecureStore::store(const std::string& account, const std::string& bytes) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) return failure(error);
  SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");

  // Update first: an item that another tool made under the same service and
  // account carries other attributes, so creating with "replace" would add a
  // second item beside it and reads could keep finding the old value.
  GHashTable* attributes =
      secret_attributes_build(schema(), "service", SecureStore::kService, "account", account.c_str(), nullptr);
  GList* items = secret_service_search_sync(service, schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  if (error != nullptr) {
    g_list_free_full(items, g_object_unref);
    secret_value_unref(value);
    return failure(error);
  }
  if (items != nullptr) {
    bool updated = true;
    for (GList* item = items; item != nullptr && updated; item = item->next)
      updated = secret_item_set_secret_sync(SECRET_ITEM(item->data), value, nullptr, &error) != FALSE;
    g_list_free_full(items, g_object_unref);
    secret_value_unref(value);
    if (!updated || error != nullptr) return failure(error);
    return {SecureStore::Outcome::ok, 0};
  }

  std::string label = std::string("Sayloom: ") + account;
  gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                      nullptr, &error, "service", SecureStore::kService, "account",
                                                      account.c_str(), nullptr);
  secret_value_unref(value);
  if (!stored || error != nullptr) return failure(error);
  return {SecureStore::Outcome::ok, 0};
}

SecureStore::Answer LibsecretSecureStore::erase(const std::string& account) {
  GError* error = nullptr;
  gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", SecureStore::kService,
                                                "account", account.c_str(), nullptr);
  if (error != nullptr) return failure(error);
  return {removed ? SecureStore::Outcome::ok : SecureStore::Outcome::notFound, 0};
}

// --- fake ---

}  // namespace sayloom
