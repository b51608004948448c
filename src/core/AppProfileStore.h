#pragma once
// Per-application profiles: for a front application, which key sends a
// message, whether a paste there is sent automatically and after how long.
// Stored as one JSON array under the defaults key "appProfilesV1"; twenty
// built-in profiles are seeded once ("appProfilesSeededV1"), so a built-in
// the user deleted stays deleted until resetToBuiltIns(). Thread-safe.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/SharedTypes.h"

namespace sayloom {

struct AppProfile {
  std::string bundleID;  // compared exactly
  std::string displayName;
  SendKeyType sendKey = SendKeyType::enter;
  bool autoSend = false;
  std::optional<double> autoSendDelay;  // absent: the general delay applies

  // Requires "bundleID", "displayName", "sendKey", "autoSend"; throws DecodingError.
  static AppProfile decode(const nlohmann::json& value, const std::string& keyPath = {});
  // "autoSendDelay" only when present.
  nlohmann::json encode() const;

  bool operator==(const AppProfile&) const = default;
};

class AppProfileStore {
 public:
  static constexpr const char* defaultsKey = "appProfilesV1";
  static constexpr const char* seededKey = "appProfilesSeededV1";

  // The process-wide store, loaded (and seeded when due) on first use.
  static AppProfileStore& shared();
  // Drops the shared store so the next shared() loads afresh (tests change HOME).
  static void resetSharedForTesting();

  // Loads from the standard defaults and seeds when due.
  AppProfileStore();
  AppProfileStore(const AppProfileStore&) = delete;
  AppProfileStore& operator=(const AppProfileStore&) = delete;

  static const std::vector<AppProfile>& builtIns();

  std::optional<AppProfile> profile(const std::string& bundleID) const;
  // Sorted by display name compared in lower case.
  std::vector<AppProfile> all() const;
  // Each change saves at once; false when the save did not reach the disk.
  bool upsert(const AppProfile& profile);
  bool remove(const std::string& bundleID);
  bool resetToBuiltIns();
  bool save();

 private:
  void load();
  void seedIfNeeded();

  mutable std::mutex lock_;
  std::map<std::string, AppProfile> profiles_;
};

}  // namespace sayloom
