#pragma once
// User defaults: typed values under string keys, kept in one JSON file per
// domain and written atomically (mode 0600) on every change. Thread-safe.
//
// Each entry is stored with its type tag ({"type": "double", "value": 1.5}),
// data as base64, so a reopened store reads back exactly what was written.
//
// Reading a key stored as another type follows the system user defaults where
// that is cheap: numbers and Booleans convert into each other (a double read
// as an integer is truncated), they read as strings in decimal (Booleans as
// "1"/"0"), and a string reads as a number or Boolean when it holds one
// ("YES"/"true"/"NO"/"false" in any case for Booleans). Data and string lists
// are only ever read as themselves; anything else is nullopt.
//
// observe(key) calls back on the main queue after each change of that key's
// value (a set to another value, a removal, or a reload that changed it),
// whoever made it; writing the value it already holds is no change.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/text/Bytes.h"

namespace sayloom {

class Defaults {
 public:
  using StringList = std::vector<std::string>;
  using Value = std::variant<Bytes, std::string, bool, std::int64_t, double, StringList>;

  // The standard domain, $XDG_CONFIG_HOME/sayloom/defaults.json.
  static Defaults& standard();
  // The legacy domain "com.sayloom.app", beside it as "com.sayloom.app.json".
  static Defaults& legacy();

  // A store over `file`; reads it now (a missing file is an empty store).
  explicit Defaults(std::filesystem::path file);

  // Re-derives both shared stores' paths from the environment and reads them
  // from disk again (tests change HOME between cases).
  static void reloadForTesting();
  // Reads this store's file again, at `file` when given.
  void reload(std::optional<std::filesystem::path> file = std::nullopt);

  std::filesystem::path file() const;

  std::optional<Bytes> getData(const std::string& key) const;
  std::optional<std::string> getString(const std::string& key) const;
  std::optional<bool> getBool(const std::string& key) const;
  std::optional<std::int64_t> getInteger(const std::string& key) const;
  std::optional<double> getDouble(const std::string& key) const;
  std::optional<StringList> getStringList(const std::string& key) const;
  std::optional<Value> value(const std::string& key) const;
  bool contains(const std::string& key) const;
  // Every key with its value.
  std::map<std::string, Value> dictionaryRepresentation() const;

  // Each change is kept in memory and written to disk at once; the result
  // says whether it reached the disk. Keys and strings must be valid UTF-8
  // (anything else is refused and returns false without a change).
  bool setData(const std::string& key, const Bytes& value);
  bool setString(const std::string& key, const std::string& value);
  bool setBool(const std::string& key, bool value);
  bool setInteger(const std::string& key, std::int64_t value);
  bool setDouble(const std::string& key, double value);
  bool setStringList(const std::string& key, const StringList& value);
  bool set(const std::string& key, Value value);
  bool remove(const std::string& key);

  // The token stops the callbacks when removed or destroyed.
  [[nodiscard]] NotificationCenter::Observer observe(const std::string& key, std::function<void()> changed);

  static std::filesystem::path standardFile();
  static std::filesystem::path legacyFile();

 private:
  void loadLocked();
  bool saveLocked();
  void announce(const std::vector<std::string>& keys);

  mutable std::mutex mutex_;
  std::filesystem::path file_;
  std::map<std::string, Value> values_;
  NotificationCenter changes_;  // one notification name per key
};

}  // namespace sayloom
