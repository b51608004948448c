/*
 * Serialises an nlohmann::json tree to text by a recursive walk. write() starts writeValue at
 * depth 0, which dispatches on the value's type and recurses into arrays and objects. Every string
 * and key goes through writeString, and every floating-point number through formatDouble. The
 * Options are read unchanged at every level, and depth only sets the pretty layout's indentation.
 * All output is appended to one std::string, which write() returns only if the whole walk finishes
 * without throwing.
 */
#include "platform/text/JsonWriter.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "platform/text/Text.h"

namespace sayloom {
namespace {

using nlohmann::json;

void writeString(std::string& out, const std::string& raw, bool escapeSlashes) {
  static constexpr char hex[] = "0123456789abcdef";
  // Valid UTF-8 is used as is; otherwise the repaired copy is written. That copy is never empty
  // when taken, since each ill-formed run becomes three bytes.
  const std::string repaired = Text::isValidUtf8(raw) ? std::string() : Text::repairedUtf8(raw);
  const std::string& s = repaired.empty() ? raw : repaired;
  out += '"';
  // Plain runs are copied whole; only the bytes that need escaping go one by one.
  std::size_t plainFrom = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Bytes 0x80 and above pass through unescaped, so multi-byte UTF-8 stays literal; only control
    // bytes, quote, backslash and, when enabled, slash end the plain run.
    if (c >= 0x20 && c != '"' && c != '\\' && (c != '/' || !escapeSlashes)) continue;
    out.append(s, plainFrom, i - plainFrom);
    plainFrom = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(s, plainFrom, s.size() - plainFrom);
  out += '"';
}

void newline(std::string& out, int depth) {
  out += '\n';
  // Two spaces per level: an element at depth 2 starts after four spaces.
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void writeValue(std::string& out, const json& v, const JsonWriter::Options& o, int depth) {
  switch (v.type()) {
    case json::value_t::null: out += "null"; return;
    case json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case json::value_t::number_float: out += JsonWriter::formatDouble(v.get<double>()); return;
    case json::value_t::string: writeString(out, v.get_ref<const std::string&>(), o.escapeSlashes); return;
    case json::value_t::array: {
      // Empty containers return before any newline is written, which gives the one-line [] and {}
      // of the pretty layout.
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : v) {
        if (!first) out += ',';
        first = false;
        if (o.prettyPrinted) newline(out, depth + 1);
        writeValue(out, element, o, depth + 1);
      }
      // The closing bracket goes on its own line at the parent's indentation, below the last
      // element.
      if (o.prettyPrinted) newline(out, depth);
      out += ']';
      return;
    }
    case json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      // nlohmann::json keeps members in a std::map<std::string>: byte order.
      for (const auto& [key, member] : v.items()) {
        if (!first) out += ',';
        first = false;
        if (o.prettyPrinted) newline(out, depth + 1);
        writeString(out, key, o.escapeSlashes);
        // Pretty output puts a space on both sides of the colon.
        out += o.prettyPrinted ? " : " : ":";
        writeValue(out, member, o, depth + 1);
      }
      if (o.prettyPrinted) newline(out, depth);
      out += '}';
      return;
    }
    // Binary and discarded values have no JSON text, so they are rejected here.
    default: throw std::invalid_argument("JSON value of this kind cannot be written");
  }
}

}  // namespace

std::string JsonWriter::formatDouble(double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("JSON cannot hold NaN or infinity");
  // Zero is handled before to_chars so that negative zero keeps its sign as "-0".
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  // Same notation choice as Swift's Double.description, which JSONEncoder
  // prints: exponential below 1e-4 and above 2^54, decimal in between.
  const double magnitude = std::fabs(value);
  // to_chars without a precision gives the shortest text that reads back to the same double. For
  // example, 1e-5 takes the scientific branch and prints "1e-05", 12345.5 prints "12345.5" in
  // fixed form, and 1.0 prints "1".
  const auto format = (magnitude < 1e-4 || magnitude > 0x1.0p54) ? std::chars_format::scientific
                                                                 : std::chars_format::fixed;
  // Fixed form is only used between 1e-4 and 2^54, so the shortest text stays well inside 64
  // characters.
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, format);
  return std::string(buf, result.ptr);
}

void JsonWriter::appendString(std::string& out, const std::string& text, bool escapeSlashes) {
  // Exposes the same escaping and UTF-8 repair that write() applies to strings and keys.
  writeString(out, text, escapeSlashes);
}

std::string JsonWriter::write(const json& value, const Options& options) {
  std::string out;
  writeValue(out, value, options, 0);
  return out;
}

}  // namespace sayloom
