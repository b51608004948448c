/*
 * Wraps the shared cloud database with name checks and a fetch-decide-save loop. The loop passes
 * the fetched change tag back on save, so a concurrent change shows up as serverRecordChanged and
 * the loop fetches and decides again. save and update both go through that loop, and put uses save
 * or deleteRecord. fetchRecord, load and put treat a missing record as no data rather than as an
 * error. SyncedProfile stores a profile text and its terms as one JSON document.
 */
#include "history/CloudDocuments.h"

#include <nlohmann/json.hpp>

#include "platform/text/Json.h"
#include "platform/text/JsonWriter.h"

namespace sayloom {

namespace CloudDocuments {

namespace {

CloudError badName(const std::string& name) {
  return CloudError{CloudError::invalidArguments, "not a document name: \"" + name + "\""};
}

// The shared loop of save and update: fetch, decide the bytes, write if the
// document is unchanged; start again on a conflict, at most three times.
CloudStatus write(const std::string& name,
                  const std::function<std::optional<Bytes>(const std::optional<Bytes>&)>& decide) {
  // An invalid name fails before any database call is made.
  if (!CloudDatabase::isValidName(name)) return badName(name);
  // Attempts count from 0, so with maxConflictRetries at n, up to n + 1 saves are tried before the
  // conflict error is returned.
  for (int attempt = 0;; ++attempt) {
    auto database = CloudDatabase::shared();
    auto fetched = fetchRecord(name);
    if (!fetched) return fetched.error();
    std::optional<Bytes> current;
    // With no record there is no tag, and the save is made without one.
    std::optional<std::string> tag;
    if (*fetched) {
      current = (*fetched)->data;
      tag = (*fetched)->changeTag;
    }
    // decide sees the current bytes, or nullopt when there is no record. If it returns nullopt,
    // nothing is written and the result is success.
    auto next = decide(current);
    if (!next) return {};
    auto saved = database->save(name, *next, tag);
    if (saved) return {};
    // Only a conflict is retried; every other save error is returned at once.
    if (saved.error().code != CloudError::serverRecordChanged) return saved.error();
    if (attempt == maxConflictRetries)
      return CloudError{CloudError::serverRecordChanged, "document \"" + name + "\" kept changing while being written"};
  }
}

}  // namespace

bool isAvailable() {
  auto status = CloudDatabase::shared()->accountStatus();
  // A failure to get the account status counts as unavailable.
  return status && *status == CloudDatabase::AccountStatus::available;
}

CloudResult<std::optional<CloudRecord>> fetchRecord(const std::string& name) {
  if (!CloudDatabase::isValidName(name)) return badName(name);
  auto record = CloudDatabase::shared()->fetch(name);
  if (record) return std::optional<CloudRecord>(std::move(*record));
  // unknownItem means the document does not exist, which is an empty optional rather than an
  // error.
  if (record.error().code == CloudError::unknownItem) return std::optional<CloudRecord>();
  return record.error();
}

CloudResult<std::optional<Bytes>> load(const std::string& name) {
  auto record = fetchRecord(name);
  if (!record) return record.error();
  if (!*record) return std::optional<Bytes>();
  return std::optional<Bytes>(std::move((*record)->data));
}

CloudStatus save(const std::string& name, const Bytes& data) {
  return write(name, [&](const std::optional<Bytes>&) { return std::optional<Bytes>(data); });
}

CloudStatus update(const std::string& name,
                   const std::function<std::optional<Bytes>(const std::optional<Bytes>&)>& transform) {
  return write(name, transform);
}

CloudStatus put(const std::string& name, const std::optional<Bytes>& data) {
  if (data) return save(name, *data);
  auto removed = deleteRecord(name);
  // Removing a document that does not exist counts as success.
  if (!removed && removed.error().code == CloudError::unknownItem) return {};
  return removed;
}

CloudStatus deleteRecord(const std::string& name) {
  if (!CloudDatabase::isValidName(name)) return badName(name);
  return CloudDatabase::shared()->remove(name);
}

}  // namespace CloudDocuments

Bytes SyncedProfile::encode() const {
  // Written as one object with the keys "profile" and "terms".
  nlohmann::json json = {{"profile", profile}, {"terms", terms}};
  return bytesOf(JsonWriter::write(json));
}

SyncedProfile SyncedProfile::decode(const Bytes& data) {
  nlohmann::json document = Json::parse(stringOf(data));
  Json json(document);
  // Malformed JSON, a missing field or a field of the wrong type throws here instead of giving a
  // partial profile.
  return SyncedProfile{json.requiredString("profile"), json.requiredStringList("terms")};
}

}  // namespace sayloom
