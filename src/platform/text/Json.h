#pragma once
// Strict, typed reading of JSON documents (what Swift's Decodable gives the
// stored files and peer messages), plus the date encodings they use.
// Key paths in errors look like "settings.profiles[2].name".
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sayloom {

// A document that does not have the expected shape; names where it went wrong.
class DecodingError : public std::runtime_error {
 public:
  DecodingError(std::string keyPath, const std::string& reason);
  // Where the fault is ("" for the document itself).
  const std::string& keyPath() const { return keyPath_; }

 private:
  std::string keyPath_;
};

// How a date is stored.
enum class DateEncoding {
  secondsSinceReferenceDate,  // number, seconds since 2001-01-01T00:00:00Z (Apple's default)
  iso8601,                    // string "2024-05-01T12:30:00Z" (decoding also takes fractions and offsets)
  millisecondsSince1970,      // number, milliseconds since the Unix epoch
};

// A read-only view of one JSON value and its key path. It refers to the value:
// keep the document alive while the view is in use.
class Json {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // Parses `text`; throws DecodingError (empty key path) when it is not JSON.
  static nlohmann::json parse(std::string_view text);

  // Views `value`, reporting errors under `keyPath`.
  explicit Json(const nlohmann::json& value, std::string keyPath = {});
  // A view of a temporary would dangle.
  Json(nlohmann::json&&, std::string = {}) = delete;

  // The viewed value.
  const nlohmann::json& value() const { return *value_; }
  // The viewed value's key path.
  const std::string& keyPath() const { return keyPath_; }
  // True when this object has `key` with a non-null value (throws if this is not an object).
  bool contains(std::string_view key) const;

  // Required fields: missing, null or of the wrong type throws DecodingError.
  // Optional fields: missing or null gives nullopt; the wrong type still throws.
  std::string requiredString(std::string_view key) const;
  std::optional<std::string> optionalString(std::string_view key) const;
  bool requiredBool(std::string_view key) const;
  std::optional<bool> optionalBool(std::string_view key) const;
  // Integers accept integral numbers only (3 and 3.0, not 3.5) within int64.
  std::int64_t requiredInt(std::string_view key) const;
  std::optional<std::int64_t> optionalInt(std::string_view key) const;
  // Doubles accept any number, integers included.
  double requiredDouble(std::string_view key) const;
  std::optional<double> optionalDouble(std::string_view key) const;
  // Arrays whose every element is a string.
  std::vector<std::string> requiredStringList(std::string_view key) const;
  std::optional<std::vector<std::string>> optionalStringList(std::string_view key) const;
  // A nested object, viewed with its key path.
  Json requiredObject(std::string_view key) const;
  std::optional<Json> optionalObject(std::string_view key) const;
  // An array whose every element is an object, each viewed with its key path.
  std::vector<Json> requiredObjectList(std::string_view key) const;
  std::optional<std::vector<Json>> optionalObjectList(std::string_view key) const;
  // A date in the given encoding.
  TimePoint requiredDate(std::string_view key, DateEncoding encoding) const;
  std::optional<TimePoint> optionalDate(std::string_view key, DateEncoding encoding) const;

  // The JSON value storing `date` (integral numbers are stored as integers).
  static nlohmann::json encodeDate(TimePoint date, DateEncoding encoding);
  // Reads a date stored as `encoding`; throws DecodingError under `keyPath`.
  static TimePoint decodeDate(const nlohmann::json& value, DateEncoding encoding, const std::string& keyPath = {});
  // "2024-05-01T12:30:00Z": UTC, whole seconds (rounded down).
  static std::string iso8601String(TimePoint date);
  // Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|+HHMM|+HH)"; nullopt otherwise.
  static std::optional<TimePoint> parseIso8601(std::string_view text);

 private:
  const nlohmann::json* field(std::string_view key) const;  // nullptr when missing or null
  std::string pathFor(std::string_view key) const;

  const nlohmann::json* value_;
  std::string keyPath_;
};

}  // namespace sayloom
