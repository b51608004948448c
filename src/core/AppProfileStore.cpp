/*
 * Keeps per-application profiles in a map keyed by bundle identifier and persists it as one JSON
 * array in the standard defaults. The constructor loads and then seeds the built-ins when due.
 * Every mutation changes the map under lock_ and then calls save(). save() copies the map under
 * the lock, then encodes and writes outside it. shared() creates the single process-wide instance
 * on first use, under its own mutex.
 */
#include "core/AppProfileStore.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/UnreadableDefaults.h"
#include "platform/store/Defaults.h"
#include "platform/text/Json.h"
#include "platform/dispatch/Log.h"
#include "platform/text/Text.h"

namespace sayloom {
namespace {

using nlohmann::json;

const Logger& log() {
  static const Logger logger("AppProfile");
  return logger;
}

std::mutex sharedMutex;
std::unique_ptr<AppProfileStore> sharedStore;

// No delay of its own is set, so the general delay applies to every built-in.
AppProfile builtIn(const char* bundleID, const char* name, SendKeyType key, bool autoSend) {
  return AppProfile{bundleID, name, key, autoSend, std::nullopt};
}

}  // namespace

// keyPath only labels errors: element 3 of the stored array decodes with "[3]", so a bad send key
// is reported at "[3].sendKey".
AppProfile AppProfile::decode(const json& value, const std::string& keyPath) {
  if (!value.is_object()) throw DecodingError(keyPath, "expected an object");
  Json object(value, keyPath);
  AppProfile profile;
  profile.bundleID = object.requiredString("bundleID");
  profile.displayName = object.requiredString("displayName");
  std::string keyPathOfKey = keyPath.empty() ? "sendKey" : keyPath + ".sendKey";
  auto key = fromString<SendKeyType>(object.requiredString("sendKey"));
  if (!key) throw DecodingError(keyPathOfKey, "unknown send key");
  profile.sendKey = *key;
  profile.autoSend = object.requiredBool("autoSend");
  profile.autoSendDelay = object.optionalDouble("autoSendDelay");
  return profile;
}

json AppProfile::encode() const {
  json object{{"bundleID", bundleID},
              {"displayName", displayName},
              {"sendKey", std::string(toString(sendKey))},
              {"autoSend", autoSend}};
  if (autoSendDelay) object["autoSendDelay"] = *autoSendDelay;
  return object;
}

// Built once. Both Telegram identifiers and both Teams identifiers get separate entries, since the
// store matches identifiers exactly.
const std::vector<AppProfile>& AppProfileStore::builtIns() {
  using enum SendKeyType;
  static const std::vector<AppProfile> profiles{
      builtIn("com.tencent.xinWeChat", "WeChat", enter, true),
      builtIn("com.tencent.qq", "QQ", enter, true),
      builtIn("org.telegram.desktop", "Telegram", enter, true),
      builtIn("ru.keepcoder.Telegram", "Telegram", enter, true),
      builtIn("com.apple.MobileSMS", "Messages", enter, true),
      builtIn("com.hnc.Discord", "Discord", enter, true),
      builtIn("com.tinyspeck.slackmacgap", "Slack", enter, true),
      builtIn("com.facebook.archon", "Messenger", enter, true),
      builtIn("net.whatsapp.WhatsApp", "WhatsApp", enter, true),
      builtIn("com.microsoft.teams2", "Teams", enter, true),
      builtIn("com.microsoft.teams", "Teams", enter, true),
      builtIn("com.electron.lark", "Lark (飞书)", cmdEnter, true),
      builtIn("com.bytedance.lark", "Lark (飞书)", cmdEnter, true),
      builtIn("com.alibaba.DingTalkMac", "DingTalk (钉钉)", cmdEnter, true),
      builtIn("com.apple.Notes", "Notes", enter, false),
      builtIn("md.obsidian", "Obsidian", enter, false),
      builtIn("notion.id", "Notion", enter, false),
      builtIn("com.apple.dt.Xcode", "Xcode", enter, false),
      builtIn("com.microsoft.VSCode", "VS Code", enter, false),
      builtIn("com.apple.TextEdit", "TextEdit", enter, false),
  };
  return profiles;
}

// The constructor, and with it load and seeding, runs while sharedMutex is held, so concurrent
// first callers get one fully loaded store.
AppProfileStore& AppProfileStore::shared() {
  std::lock_guard lock(sharedMutex);
  if (!sharedStore) sharedStore = std::make_unique<AppProfileStore>();
  return *sharedStore;
}

void AppProfileStore::resetSharedForTesting() {
  std::lock_guard lock(sharedMutex);
  sharedStore.reset();
}

AppProfileStore::AppProfileStore() {
  load();
  seedIfNeeded();
}

// With no stored key the map stays empty and seeding fills it. The decoded map is assigned only
// after every element decodes, so one bad element discards the whole array, not just that entry.
void AppProfileStore::load() {
  Defaults& defaults = Defaults::standard();
  if (!defaults.contains(defaultsKey)) return;
  try {
    auto data = defaults.getData(defaultsKey);
    if (!data) throw DecodingError(defaultsKey, "not a data value");
    // The stored data value is taken as UTF-8 JSON text.
    json root = Json::parse(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!root.is_array()) throw DecodingError("", "expected an array");
    std::map<std::string, AppProfile> loaded;
    for (size_t i = 0; i < root.size(); ++i) {
      AppProfile profile = AppProfile::decode(root[i], "[" + std::to_string(i) + "]");
      loaded.insert_or_assign(profile.bundleID, std::move(profile));  // a duplicate: the later one wins
    }
    profiles_ = std::move(loaded);
  } catch (const std::exception& e) {
    log().error("Load failed: {}", priv(e.what()));
    // The next save writes over the stored profiles; keep what was there.
    keepUnreadableDefaultsValue(defaultsKey);
  }
}

// try_emplace leaves a loaded profile with the same bundle identifier untouched, so a user's edit
// of a built-in survives seeding.
void AppProfileStore::seedIfNeeded() {
  if (Defaults::standard().getBool(seededKey).value_or(false)) return;
  {
    std::lock_guard lock(lock_);
    for (const auto& profile : builtIns()) profiles_.try_emplace(profile.bundleID, profile);
  }
  // Marked as seeded only once the profiles are stored, so a failed write
  // seeds again on the next start instead of losing the built-ins.
  if (save()) Defaults::standard().setBool(seededKey, true);
  // Reports the size of the built-in list, not how many were new, and logs even when the save
  // failed.
  log().info("Seeded {} built-in profiles", pub(builtIns().size()));
}

std::optional<AppProfile> AppProfileStore::profile(const std::string& bundleID) const {
  std::lock_guard lock(lock_);
  auto it = profiles_.find(bundleID);
  if (it == profiles_.end()) return std::nullopt;
  return it->second;
}

// Copied under the lock and sorted outside it. The map yields bundle-identifier order, and
// stable_sort keeps that order for equal names, so "org.telegram.desktop" stays before
// "ru.keepcoder.Telegram".
std::vector<AppProfile> AppProfileStore::all() const {
  std::vector<AppProfile> list;
  {
    std::lock_guard lock(lock_);
    for (const auto& [id, profile] : profiles_) list.push_back(profile);
  }
  std::stable_sort(list.begin(), list.end(), [](const AppProfile& a, const AppProfile& b) {
    return Text::lowercased(a.displayName) < Text::lowercased(b.displayName);
  });
  return list;
}

// The in-memory map changes even when the save fails, so memory and disk differ until a later save
// succeeds.
bool AppProfileStore::upsert(const AppProfile& profile) {
  {
    std::lock_guard lock(lock_);
    profiles_.insert_or_assign(profile.bundleID, profile);
  }
  return save();
}

bool AppProfileStore::remove(const std::string& bundleID) {
  {
    std::lock_guard lock(lock_);
    profiles_.erase(bundleID);
  }
  return save();
}

// Profiles the user added are dropped too, and edited built-ins return to their built-in form.
bool AppProfileStore::resetToBuiltIns() {
  {
    std::lock_guard lock(lock_);
    profiles_.clear();
    for (const auto& profile : builtIns()) profiles_.emplace(profile.bundleID, profile);
  }
  return save();
}

// Only a copy is encoded, so the lock is not held during encoding or the defaults write.
bool AppProfileStore::save() {
  std::vector<AppProfile> profiles;
  {
    std::lock_guard lock(lock_);
    for (const auto& [id, profile] : profiles_) profiles.push_back(profile);
  }
  std::string text;
  try {
    json list = json::array();
    for (const auto& profile : profiles) {
      // JSON has no NaN or infinities: such a list is not written at all.
      if (profile.autoSendDelay && !std::isfinite(*profile.autoSendDelay))
        throw std::domain_error("the delay of " + profile.bundleID + " is not a finite number");
      list.push_back(profile.encode());
    }
    text = list.dump();
  } catch (const std::exception& e) {
    log().error("Save failed: {}", pub(e.what()));
    return false;
  }
  // The JSON text is stored as raw bytes, which is the form load() parses back.
  if (!Defaults::standard().setData(defaultsKey, bytesOf(text))) {
    log().error("Save failed: {}", pub("the defaults could not be written"));
    return false;
  }
  return true;
}

}  // namespace sayloom
