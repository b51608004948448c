/*
 * Stores typed settings in a JSON file. Each key holds an object with a "type" and a "value", and
 * the whole map is loaded on creation or reload and rewritten atomically on every change. A mutex
 * guards the file path and the map, and the methods ending in Locked expect it to be held. Getters
 * convert between bool, integer, double and string. Setters and remove post a notification per
 * changed key after the lock is released; observers receive it on the main queue.
 */
#include "platform/store/Defaults.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/text/Encoding.h"
#include "platform/store/Files.h"
#include "platform/dispatch/Log.h"
#include "platform/store/Paths.h"

namespace sayloom {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const Logger& log() {
  static const Logger logger("Defaults");
  return logger;
}

// Strict UTF-8 check: rejects stray continuation bytes, truncated sequences, overlong forms,
// surrogates and code points above U+10FFFF.
bool isValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    std::uint32_t cp;
    // The lead byte gives the sequence length and the top bits of the code point; 0x80–0xBF and
    // 0xF8–0xFF match no branch and are rejected.
    if ((c & 0xe0) == 0xc0) {
      length = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      length = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      length = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + length > s.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Smallest code point for each length. Example: C0 80 decodes to 0, below 0x80, so it is an
    // overlong encoding and fails.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Example: ED A0 80 decodes to U+D800, a surrogate, and fails; F4 90 80 80 decodes to 0x110000
    // and fails.
    if (cp < kMin[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

std::string_view trimmed(std::string_view s) {
  const char* space = " \t\n\r\f\v";
  auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  // All-whitespace text yields an empty view, which the parsers reject.
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// Whole-string parse only: "12" gives 12, while "12abc" and "1.5" fail because from_chars stops
// before the end.
std::optional<std::int64_t> parseInteger(std::string_view s) {
  s = trimmed(s);
  // from_chars accepts a leading "-" but not "+", so "+7" has its sign removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

// Same rules as parseInteger; "1e3" gives 1000.
std::optional<double> parseDouble(std::string_view s) {
  s = trimmed(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

// Truncates toward zero: 3.9 gives 3 and −3.9 gives −3; NaN, infinities and values outside int64
// give nullopt.
std::optional<std::int64_t> truncated(double d) {
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// Shortest text that reads back to the same double, e.g. 0.1 becomes "0.1".
std::string doubleText(double d) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The type tag is written beside the value, so an integer 1 and a double 1.0 read back as
// different types.
json encodeValue(const Defaults::Value& value) {
  json entry = json::object();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Bytes>) {
          entry["type"] = "data";
          entry["value"] = Base64::encode(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          entry["type"] = "string";
          entry["value"] = v;
        } else if constexpr (std::is_same_v<T, bool>) {
          entry["type"] = "bool";
          entry["value"] = v;
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          entry["type"] = "integer";
          entry["value"] = v;
        } else if constexpr (std::is_same_v<T, double>) {
          entry["type"] = "double";
          // JSON has no NaN or infinities; those are written as words.
          if (std::isnan(v)) {
            entry["value"] = "nan";
          } else if (std::isinf(v)) {
            entry["value"] = v > 0 ? "inf" : "-inf";
          } else {
            entry["value"] = v;
          }
        } else {
          entry["type"] = "stringList";
          entry["value"] = v;
        }
      },
      value);
  return entry;
}

// Returns nullopt for a missing tag, an unknown tag, or a value of the wrong JSON kind; loadLocked
// then skips that entry.
std::optional<Defaults::Value> decodeValue(const json& entry) {
  if (!entry.is_object() || !entry.contains("type") || !entry.contains("value")) return std::nullopt;
  const json& type = entry["type"];
  const json& v = entry["value"];
  if (!type.is_string()) return std::nullopt;
  const auto& name = type.get_ref<const std::string&>();
  if (name == "data" && v.is_string()) {
    // Base64 that does not decode falls through to nullopt.
    if (auto bytes = Base64::decode(v.get_ref<const std::string&>())) return Defaults::Value(std::move(*bytes));
  } else if (name == "string" && v.is_string()) {
    return Defaults::Value(v.get<std::string>());
  } else if (name == "bool" && v.is_boolean()) {
    return Defaults::Value(v.get<bool>());
  } else if (name == "integer" && v.is_number_integer()) {
    // nlohmann stores large non-negative numbers as unsigned; anything above INT64_MAX would wrap,
    // so it is refused.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return Defaults::Value(v.get<std::int64_t>());
  } else if (name == "double" && v.is_number()) {
    // Any JSON number is accepted for a double, integers included.
    return Defaults::Value(v.get<double>());
  } else if (name == "double" && v.is_string()) {
    const auto& word = v.get_ref<const std::string&>();
    if (word == "nan") return Defaults::Value(std::numeric_limits<double>::quiet_NaN());
    if (word == "inf") return Defaults::Value(std::numeric_limits<double>::infinity());
    if (word == "-inf") return Defaults::Value(-std::numeric_limits<double>::infinity());
  } else if (name == "stringList" && v.is_array()) {
    // A single non-string element rejects the whole list.
    Defaults::StringList list;
    for (const auto& item : v) {
      if (!item.is_string()) return std::nullopt;
      list.push_back(item.get<std::string>());
    }
    return Defaults::Value(std::move(list));
  }
  return std::nullopt;
}

// Only text values need checking; bytes, numbers and bools are always accepted.
bool isValidValue(const Defaults::Value& value) {
  if (auto s = std::get_if<std::string>(&value)) return isValidUtf8(*s);
  if (auto list = std::get_if<Defaults::StringList>(&value)) {
    for (const auto& s : *list)
      if (!isValidUtf8(s)) return false;
  }
  return true;
}

}  // namespace

// Loaded once on first use; later file changes are only seen through reload.
Defaults& Defaults::standard() {
  static Defaults instance(standardFile());
  return instance;
}

Defaults& Defaults::legacy() {
  static Defaults instance(legacyFile());
  return instance;
}

fs::path Defaults::standardFile() { return Paths::configDir() / "defaults.json"; }
fs::path Defaults::legacyFile() { return Paths::configDir() / "com.sayloom.app.json"; }

Defaults::Defaults(fs::path file) : file_(std::move(file)) {
  // loadLocked expects the mutex held, even in the constructor.
  std::lock_guard lock(mutex_);
  loadLocked();
}

void Defaults::reloadForTesting() {
  standard().reload(standardFile());
  legacy().reload(legacyFile());
}

// A nullopt file keeps the current path. Changed keys are found by comparing the old map with the
// new one in both directions, so edits, removals and additions each notify.
void Defaults::reload(std::optional<fs::path> file) {
  std::vector<std::string> changed;
  {
    std::lock_guard lock(mutex_);
    if (file) file_ = std::move(*file);
    auto before = std::move(values_);
    loadLocked();
    for (const auto& [key, value] : before) {
      auto it = values_.find(key);
      if (it == values_.end() || !(it->second == value)) changed.push_back(key);
    }
    for (const auto& [key, value] : values_) {
      if (!before.contains(key)) changed.push_back(key);
    }
  }
  // Posted after the lock is released, so nothing the notification centre does runs under mutex_.
  announce(changed);
}

NotificationCenter::Observer Defaults::observe(const std::string& key, std::function<void()> changed) {
  // Observers run on the main queue, whatever thread made the change.
  return changes_.addObserver(key, &MainQueue::shared(),
                              [changed = std::move(changed)](const NotificationCenter::Notification&) { changed(); });
}

void Defaults::announce(const std::vector<std::string>& keys) {
  for (const auto& key : keys) changes_.post(key);
}

fs::path Defaults::file() const {
  std::lock_guard lock(mutex_);
  return file_;
}

void Defaults::loadLocked() {
  values_.clear();
  std::error_code ec;
  // symlink_status, so a link that points nowhere still counts as present and goes down the
  // unreadable path rather than being taken for a first run.
  if (!fs::exists(fs::symlink_status(file_, ec))) return;  // a first run: nothing stored yet
  auto contents = Files::read(file_, &ec);
  if (!contents) {
    log().error("Cannot read {}: {}", pub(file_), pub(ec.message()));
    // The unreadable file is moved aside so the next save cannot overwrite it.
    Files::keepUnreadableAside(file_);
    return;
  }
  // Parsing with exceptions off gives a discarded value on bad JSON instead of throwing.
  json root = json::parse(*contents, nullptr, false);
  if (root.is_discarded() || !root.is_object()) {
    log().error("Defaults file {} is not readable JSON; starting empty", pub(file_));
    Files::keepUnreadableAside(file_);
    return;
  }
  size_t skipped = 0;
  for (const auto& [key, entry] : root.items()) {
    if (auto value = decodeValue(entry)) {
      values_.emplace(key, std::move(*value));
    } else {
      ++skipped;
    }
  }
  // With copy set, the original stays in place while a copy is kept aside.
  if (skipped > 0) {
    // The next write drops those entries, so keep the original for inspection.
    log().error("Skipped {} unreadable entries in {}", pub(skipped), pub(file_));
    Files::keepUnreadableAside(file_, /*copy=*/true);
  }
}

// Rewrites the whole map each time; any entries skipped on load are lost from the file here.
bool Defaults::saveLocked() {
  json root = json::object();
  for (const auto& [key, value] : values_) root[key] = encodeValue(value);
  // ensureDirectory gives no reason text, so this default describes its failure; writeAtomically
  // replaces it with its own.
  std::string error = "cannot create the folder";
  // The folder is owner-only (0700) and the file owner read-write (0600).
  if (!Files::ensureDirectory(file_.parent_path(), 0700) ||
      !Files::writeAtomically(file_, root.dump(2) + "\n", 0600, &error)) {
    log().error("Cannot write {}: {}", pub(file_), pub(error));
    return false;
  }
  return true;
}

std::optional<Defaults::Value> Defaults::value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool Defaults::contains(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return values_.count(key) > 0;
}

// A copy taken under the lock, so later changes do not affect it.
std::map<std::string, Defaults::Value> Defaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  return values_;
}

std::optional<Bytes> Defaults::getData(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  // No conversion for bytes: a value of another type gives nullopt.
  if (auto bytes = std::get_if<Bytes>(&it->second)) return *bytes;
  return std::nullopt;
}

std::optional<Defaults::StringList> Defaults::getStringList(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  if (auto list = std::get_if<StringList>(&it->second)) return *list;
  return std::nullopt;
}

std::optional<std::string> Defaults::getString(const std::string& key) const {
  auto v = value(key);
  if (!v) return std::nullopt;
  if (auto s = std::get_if<std::string>(&*v)) return *s;
  // Bools read as "1" or "0"; bytes and lists give nullopt.
  if (auto b = std::get_if<bool>(&*v)) return std::string(*b ? "1" : "0");
  if (auto i = std::get_if<std::int64_t>(&*v)) return std::to_string(*i);
  if (auto d = std::get_if<double>(&*v)) return doubleText(*d);
  return std::nullopt;
}

std::optional<bool> Defaults::getBool(const std::string& key) const {
  auto v = value(key);
  if (!v) return std::nullopt;
  if (auto b = std::get_if<bool>(&*v)) return *b;
  if (auto i = std::get_if<std::int64_t>(&*v)) return *i != 0;
  if (auto d = std::get_if<double>(&*v)) return *d != 0;
  if (auto s = std::get_if<std::string>(&*v)) {
    // Case and surrounding space are ignored: " YES " is true, "0.0" is false through parseDouble,
    // and "maybe" gives nullopt.
    auto word = lowered(trimmed(*s));
    if (word == "yes" || word == "true") return true;
    if (word == "no" || word == "false") return false;
    if (auto i = parseInteger(word)) return *i != 0;
    if (auto d = parseDouble(word)) return *d != 0;
  }
  return std::nullopt;
}

std::optional<std::int64_t> Defaults::getInteger(const std::string& key) const {
  auto v = value(key);
  if (!v) return std::nullopt;
  if (auto i = std::get_if<std::int64_t>(&*v)) return *i;
  if (auto b = std::get_if<bool>(&*v)) return *b ? 1 : 0;
  // Example: a stored double 2.7 reads as 2, and 1e300 as nullopt.
  if (auto d = std::get_if<double>(&*v)) return truncated(*d);
  if (auto s = std::get_if<std::string>(&*v)) {
    // "42" parses directly; "42.9" fails as an integer and then reads as 42 through parseDouble.
    if (auto i = parseInteger(*s)) return i;
    if (auto d = parseDouble(*s)) return truncated(*d);
  }
  return std::nullopt;
}

std::optional<double> Defaults::getDouble(const std::string& key) const {
  auto v = value(key);
  if (!v) return std::nullopt;
  if (auto d = std::get_if<double>(&*v)) return *d;
  if (auto i = std::get_if<std::int64_t>(&*v)) return static_cast<double>(*i);
  if (auto b = std::get_if<bool>(&*v)) return *b ? 1.0 : 0.0;
  // Text that is not a whole number gives nullopt.
  if (auto s = std::get_if<std::string>(&*v)) return parseDouble(*s);
  return std::nullopt;
}

bool Defaults::set(const std::string& key, Value value) {
  if (!isValidUtf8(key) || !isValidValue(value)) {
    // An invalid key is logged as "?" so its bytes never reach the log.
    log().error("Refused a value that is not valid UTF-8 for key {}", pub(isValidUtf8(key) ? key : "?"));
    return false;
  }
  bool saved = false;
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    // The file is written even when the value is unchanged, but only a real change notifies.
    changed = it == values_.end() || !(it->second == value);
    values_[key] = std::move(value);
    saved = saveLocked();
  }
  if (changed) announce({key});
  // False when the file could not be written; the value stays in memory either way.
  return saved;
}

bool Defaults::setData(const std::string& key, const Bytes& value) { return set(key, Value(value)); }
bool Defaults::setString(const std::string& key, const std::string& value) { return set(key, Value(value)); }
bool Defaults::setBool(const std::string& key, bool value) { return set(key, Value(value)); }
bool Defaults::setInteger(const std::string& key, std::int64_t value) { return set(key, Value(value)); }
bool Defaults::setDouble(const std::string& key, double value) { return set(key, Value(value)); }
bool Defaults::setStringList(const std::string& key, const StringList& value) { return set(key, Value(value)); }

bool Defaults::remove(const std::string& key) {
  bool saved = false;
  {
    std::lock_guard lock(mutex_);
    // Removing a missing key succeeds without writing the file or notifying.
    if (values_.erase(key) == 0) return true;
    saved = saveLocked();
  }
  announce({key});
  // False when the file could not be written; the key is already gone from memory.
  return saved;
}

}  // namespace sayloom
