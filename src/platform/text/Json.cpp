/*
 * Reads values from a parsed nlohmann::json document through Json views, each holding a pointer to
 * one value and the dotted key path that led to it. Every accessor first finds the key with
 * field(), then passes it to requiredField or optionalField, which apply one of the as*
 * converters. Any mismatch throws DecodingError naming the path, such as "items[2].name". Dates
 * are read and written in three encodings; counts are split into whole units and a fraction. A
 * Json never owns its value, so the document must outlive every view made from it, including
 * nested ones.
 */
#include "platform/text/Json.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace sayloom {
namespace {

using TimePoint = Json::TimePoint;
using nlohmann::json;

// 2001-01-01T00:00:00Z in seconds since 1970.
constexpr std::int64_t kReferenceDateUnix = 978307200;
// system_clock counts nanoseconds in int64 (about +-292 years around 1970).
// Dates stay within 8e9 s of 1970 so that adding the reference-date offset
// or converting to nanoseconds never overflows.
constexpr double kMaxSecondsFrom1970 = 8.0e9;

// These are the names used in error messages. Signed and unsigned integers both read as "integer",
// and types outside this list, such as binary, read as "unsupported value".
const char* typeName(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "bool";
    case json::value_t::string: return "string";
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer";
    case json::value_t::number_float: return "number";
    default: return "unsupported value";
  }
}

// Always throws, so the converters below can end with a call to it instead of a return.
[[noreturn]] void wrongType(const json& v, const std::string& path, const char* expected) {
  throw DecodingError(path, std::string("expected ") + expected + ", found " + typeName(v));
}

std::string asString(const json& v, const std::string& path) {
  if (!v.is_string()) wrongType(v, path, "a string");
  return v.get<std::string>();
}

bool asBool(const json& v, const std::string& path) {
  if (!v.is_boolean()) wrongType(v, path, "a bool");
  return v.get<bool>();
}

std::int64_t asInt(const json& v, const std::string& path) {
  // Accepts three kinds of number. A signed integer such as 5 is returned directly. An unsigned
  // value above the int64 maximum is refused. A float is accepted only if finite and whole, so 3.0
  // gives 3 while 3.5 and 1e19 are rejected.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw DecodingError(path, "integer out of range");
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || d != std::trunc(d)) throw DecodingError(path, "expected an integer, found a fraction");
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (d >= 9223372036854775808.0 || d < -9223372036854775808.0) throw DecodingError(path, "integer out of range");
    return static_cast<std::int64_t>(d);
  }
  wrongType(v, path, "an integer");
}

double asDouble(const json& v, const std::string& path) {
  if (!v.is_number()) wrongType(v, path, "a number");
  // Integers are accepted as well as floats and are converted to double.
  return v.get<double>();
}

std::vector<std::string> asStringList(const json& v, const std::string& path) {
  if (!v.is_array()) wrongType(v, path, "an array of strings");
  std::vector<std::string> out;
  out.reserve(v.size());
  // Each element is checked under its own path, so a bad third element is reported as "key[2]".
  for (std::size_t i = 0; i < v.size(); ++i) out.push_back(asString(v[i], path + "[" + std::to_string(i) + "]"));
  return out;
}

Json asObject(const json& v, const std::string& path) {
  if (!v.is_object()) wrongType(v, path, "an object");
  // The returned view points into `v`, so it is only usable while the document lives.
  return Json(v, path);
}

std::vector<Json> asObjectList(const json& v, const std::string& path) {
  if (!v.is_array()) wrongType(v, path, "an array of objects");
  std::vector<Json> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out.push_back(asObject(v[i], path + "[" + std::to_string(i) + "]"));
  return out;
}

// `count` units of `Unit` since 1970 as a time point. Whole units and the
// fraction are converted apart: scaling the whole double to nanoseconds would
// lose the sub-millisecond part of present-day dates.
template <typename Unit>
TimePoint fromCount(double count, const std::string& path) {
  // The ±8e9 s bound expressed in `Unit`: 8e9 for seconds and 8e12 for milliseconds. NaN and
  // infinities fail the same check.
  const double limit = kMaxSecondsFrom1970 * static_cast<double>(Unit::period::den) / static_cast<double>(Unit::period::num);
  if (!std::isfinite(count) || std::fabs(count) > limit) throw DecodingError(path, "date out of range");
  // Flooring keeps the fraction in [0, 1). So -1.25 ms splits into -2 ms plus 0.75 ms, and 1.25 ms
  // into 1 ms plus 250,000 ns.
  const double whole = std::floor(count);
  const auto fraction = std::chrono::duration<double, typename Unit::period>(count - whole);
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(Unit(static_cast<std::int64_t>(whole))) +
                   std::chrono::round<TimePoint::duration>(fraction));
}

// `date` as a count of `Unit` since `origin`, fraction included.
template <typename Unit>
double toCount(TimePoint date, TimePoint origin) {
  // Flooring keeps `rest` non-negative, so dates before `origin` split the same way fromCount
  // builds them.
  const auto whole = std::chrono::floor<Unit>(date - origin);
  const auto rest = (date - origin) - whole;
  return static_cast<double>(whole.count()) + std::chrono::duration<double, typename Unit::period>(rest).count();
}

// An integral double as an integer, so every writer prints it without ".0".
json number(double d) {
  // Integral values under 9e15 in magnitude become int64. Everything else, including any fraction,
  // stays a double.
  if (d == std::trunc(d) && std::fabs(d) < 9.0e15) return static_cast<std::int64_t>(d);
  return d;
}

// Reads exactly `count` ASCII digits starting at `at` into `out`. A range that runs past the end,
// or any non-digit, returns false, so callers can probe fixed offsets without checking the length
// first.
bool digits(std::string_view s, std::size_t at, std::size_t count, int& out) {
  if (at + count > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

// An empty key path, used for errors about the whole text, appears as "(document)" in the message,
// while keyPath_ itself stays empty.
DecodingError::DecodingError(std::string keyPath, const std::string& reason)
    : std::runtime_error((keyPath.empty() ? std::string("(document)") : keyPath) + ": " + reason),
      keyPath_(std::move(keyPath)) {}

json Json::parse(std::string_view text) {
  try {
    // Only syntax errors become a DecodingError, with an empty path. The returned document is what
    // Json views later point into.
    return json::parse(text.begin(), text.end());
  } catch (const json::parse_error& e) {
    throw DecodingError("", std::string("not valid JSON: ") + e.what());
  }
}

Json::Json(const json& value, std::string keyPath) : value_(&value), keyPath_(std::move(keyPath)) {}

std::string Json::pathFor(std::string_view key) const {
  // Top-level keys get no leading dot: "name" at the root, "meta.name" under "meta".
  if (keyPath_.empty()) return std::string(key);
  return keyPath_ + "." + std::string(key);
}

const json* Json::field(std::string_view key) const {
  // Reading a key from a non-object throws, using this view's own path.
  if (!value_->is_object()) wrongType(*value_, keyPath_, "an object");
  const auto it = value_->find(key);
  // An explicit null counts as absent. Optional accessors therefore give nullopt for it, and
  // required ones report the value as missing.
  if (it == value_->end() || it->is_null()) return nullptr;
  return &*it;
}

bool Json::contains(std::string_view key) const { return field(key) != nullptr; }

namespace {
template <typename Convert>
auto requiredField(const json* v, const std::string& path, Convert convert) {
  // Converters receive the key's path, so nested failures such as a bad list element extend it.
  if (!v) throw DecodingError(path, "required value is missing");
  return convert(*v, path);
}
template <typename Convert>
auto optionalField(const json* v, const std::string& path, Convert convert) -> std::optional<decltype(convert(*v, path))> {
  if (!v) return std::nullopt;
  return convert(*v, path);
}
}  // namespace

// Each accessor below pairs field() with one converter. Required ones throw when the key is absent
// or null. Optional ones return nullopt only in that case and still throw on a wrong type.
std::string Json::requiredString(std::string_view key) const { return requiredField(field(key), pathFor(key), asString); }
std::optional<std::string> Json::optionalString(std::string_view key) const {
  return optionalField(field(key), pathFor(key), asString);
}
bool Json::requiredBool(std::string_view key) const { return requiredField(field(key), pathFor(key), asBool); }
std::optional<bool> Json::optionalBool(std::string_view key) const { return optionalField(field(key), pathFor(key), asBool); }
std::int64_t Json::requiredInt(std::string_view key) const { return requiredField(field(key), pathFor(key), asInt); }
std::optional<std::int64_t> Json::optionalInt(std::string_view key) const {
  return optionalField(field(key), pathFor(key), asInt);
}
double Json::requiredDouble(std::string_view key) const { return requiredField(field(key), pathFor(key), asDouble); }
std::optional<double> Json::optionalDouble(std::string_view key) const {
  return optionalField(field(key), pathFor(key), asDouble);
}
std::vector<std::string> Json::requiredStringList(std::string_view key) const {
  return requiredField(field(key), pathFor(key), asStringList);
}
std::optional<std::vector<std::string>> Json::optionalStringList(std::string_view key) const {
  return optionalField(field(key), pathFor(key), asStringList);
}
Json Json::requiredObject(std::string_view key) const { return requiredField(field(key), pathFor(key), asObject); }
std::optional<Json> Json::optionalObject(std::string_view key) const {
  return optionalField(field(key), pathFor(key), asObject);
}
std::vector<Json> Json::requiredObjectList(std::string_view key) const {
  return requiredField(field(key), pathFor(key), asObjectList);
}
std::optional<std::vector<Json>> Json::optionalObjectList(std::string_view key) const {
  return optionalField(field(key), pathFor(key), asObjectList);
}
// The lambdas capture `encoding` so that decodeDate fits the two-argument converter shape the
// helpers call.
Json::TimePoint Json::requiredDate(std::string_view key, DateEncoding encoding) const {
  return requiredField(field(key), pathFor(key),
                  [encoding](const json& v, const std::string& path) { return decodeDate(v, encoding, path); });
}
std::optional<Json::TimePoint> Json::optionalDate(std::string_view key, DateEncoding encoding) const {
  return optionalField(field(key), pathFor(key),
                  [encoding](const json& v, const std::string& path) { return decodeDate(v, encoding, path); });
}

json Json::encodeDate(TimePoint date, DateEncoding encoding) {
  using namespace std::chrono;
  switch (encoding) {
    case DateEncoding::secondsSinceReferenceDate:
      // Counts seconds from the reference date, whole and fraction together; number() then
      // shortens the value when it is integral.
      return number(toCount<seconds>(date, TimePoint(seconds(kReferenceDateUnix))));
    case DateEncoding::millisecondsSince1970:
      return number(toCount<milliseconds>(date, TimePoint()));
    case DateEncoding::iso8601:
      return iso8601String(date);
  }
  // Reached only for a value outside the three enumerated encodings, and yields JSON null.
  return nullptr;
}

Json::TimePoint Json::decodeDate(const json& value, DateEncoding encoding, const std::string& keyPath) {
  switch (encoding) {
    case DateEncoding::secondsSinceReferenceDate:
      // The range check applies to the count itself, before the reference offset is added.
      return fromCount<std::chrono::seconds>(asDouble(value, keyPath), keyPath) +
             std::chrono::seconds(kReferenceDateUnix);
    case DateEncoding::millisecondsSince1970:
      return fromCount<std::chrono::milliseconds>(asDouble(value, keyPath), keyPath);
    case DateEncoding::iso8601: {
      const std::string text = asString(value, keyPath);
      // A string that fails parseIso8601 is quoted in full in the message.
      if (auto date = parseIso8601(text)) return *date;
      throw DecodingError(keyPath, "expected an ISO 8601 date, found \"" + text + "\"");
    }
  }
  // Reached only for an encoding value outside the enumeration.
  throw DecodingError(keyPath, "unknown date encoding");
}

std::string Json::iso8601String(TimePoint date) {
  using namespace std::chrono;
  // Sub-second parts are dropped, and the zone is always written as "Z". Flooring rather than
  // truncating keeps dates before 1970 on the right day and second.
  const auto secs = floor<seconds>(date);
  const auto day = floor<days>(secs);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> hms(secs - day);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::optional<Json::TimePoint> Json::parseIso8601(std::string_view s) {
  using namespace std::chrono;
  int y, mo, d, h, mi, se;
  // The first 19 characters must match "YYYY-MM-DDTHH:MM:SS" exactly. digits() checks its own
  // bounds, so the length test can safely come after the year.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
      s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // Years that system_clock's nanosecond ticks can hold.
  if (y < 1678 || y > 2261) return std::nullopt;
  // ok() rejects impossible days, such as a 31st in a 30-day month. A 60th second is refused.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;

  std::size_t i = 19;
  nanoseconds fraction{0};
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    std::int64_t ns = 0;
    std::int64_t scale = 100'000'000;
    // Digit k after the dot is worth 10^(9-k) ns, so ".5" gives 500,000,000 ns and ".000001" gives
    // 1,000 ns.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      ns += (s[i] - '0') * scale;  // digits past nanoseconds add nothing
      scale /= 10;
    }
    // A dot with no digit after it is malformed.
    if (i == start) return std::nullopt;
    fraction = nanoseconds(ns);
  }

  seconds offset{0};
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    // The offset may be "+HH", "+HH:MM" or "+HHMM". The bare "+HH" form is allowed only at the
    // very end, because any other following character must start two minute digits.
    const int sign = s[i] == '-' ? -1 : 1;
    int oh = 0, om = 0;
    if (!digits(s, i + 1, 2, oh)) return std::nullopt;
    i += 3;
    if (i < s.size() && s[i] == ':') {
      if (!digits(s, i + 1, 2, om)) return std::nullopt;
      i += 3;
    } else if (i < s.size()) {
      if (!digits(s, i, 2, om)) return std::nullopt;
      i += 2;
    }
    // Offsets are limited to 23:59 in either direction.
    if (oh > 23 || om > 59) return std::nullopt;
    offset = seconds(sign * (oh * 3600 + om * 60));
  } else {
    return std::nullopt;  // a date without a zone is ambiguous
  }
  // Nothing may follow the zone.
  if (i != s.size()) return std::nullopt;

  const sys_seconds local = sys_days(ymd) + hours(h) + minutes(mi) + seconds(se);
  // A positive offset means local time runs ahead of UTC, so it is subtracted: "10:20:30.5+01:30"
  // becomes 08:50:30.5 UTC.
  return time_point_cast<TimePoint::duration>(local - offset + fraction);
}

}  // namespace sayloom
