#pragma once
// Writes JSON byte for byte as Apple's JSONEncoder does, for stored files and
// peers that compare or hash the bytes:
//  - compact: {"a":1,"b":[true,null]}
//  - pretty (JSONEncoder [.prettyPrinted, .sortedKeys]): two-space indent,
//    "key" : value, one member per line; an empty object or array is written
//    "{}" / "[]" on one line.
// Keys are always sorted by UTF-8 byte order (= code point order). Integers
// print plainly; doubles in their shortest round-trip form without a trailing
// ".0" (1.0 -> 1, 0.5 -> 0.5, 1e-07, 1e+20). Text stays UTF-8 (ill-formed bytes
// become U+FFFD); quote, backslash and control characters are escaped, "/" as
// "\/" unless turned off.
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace sayloom {

class JsonWriter {
 public:
  struct Options {
    bool prettyPrinted = false;  // the pretty layout above
    bool escapeSlashes = true;   // "/" -> "\/" like JSONEncoder without .withoutEscapingSlashes
  };

  // `value` as text; throws std::invalid_argument for NaN, infinities and binary values.
  static std::string write(const nlohmann::json& value, const Options& options);
  // `value` as compact text with escaped slashes.
  static std::string write(const nlohmann::json& value) { return write(value, Options{}); }

  // Appends `text` as a JSON string the way write() does, for callers that
  // lay out a large document themselves.
  static void appendString(std::string& out, const std::string& text, bool escapeSlashes = true);

  // A double as the writer prints it (throws std::invalid_argument when not finite).
  static std::string formatDouble(double value);
};

}  // namespace sayloom
