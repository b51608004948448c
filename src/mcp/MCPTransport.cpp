// The HTTP side of MCPServer: head parsing, the access checks, the response
// layout and the JSON checks of a complete request. No sockets here.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "mcp/MCPServer.h"
#include "platform/text/JsonWriter.h"
#include "platform/text/Text.h"
#include "platform/text/Url.h"

namespace sayloom {

namespace {

using nlohmann::json;

// Length of the UTF-8 sequence of a space separator (Zs) or tab starting at
// `i`, 0 when there is none. Line breaks are not trimmed.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  // Cast to unsigned so comparisons with 0xC2 and the like hold where char is signed.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // Indexes s[i] unchecked, so callers pass i < s.size(); the multi-byte cases check the bytes
  // they need against the size.
  if (s[i] == ' ' || s[i] == '\t') return 1;
  if (i + 1 < s.size() && byte(i) == 0xC2 && byte(i + 1) == 0xA0) return 2;  // U+00A0
  if (i + 2 < s.size()) {
    unsigned a = byte(i), b = byte(i + 1), c = byte(i + 2);
    if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;                           // U+1680
    if (a == 0xE2 && b == 0x80 && (c <= 0x8A || c == 0xAF)) return 3;            // U+2000..U+200A, U+202F
    if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;                           // U+205F
    if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;                           // U+3000
  }
  return 0;
}

// Length of a space separator or tab ending just before `end`, 0 when none.
std::size_t spaceBefore(std::string_view s, std::size_t end) {
  // Tries lengths 1, 2, 3 and takes the first sequence ending exactly at `end`. For "a\xC2\xA0"
  // with end 3, n=1 fails on 0xA0 and n=2 finds U+00A0 at offset 1.
  for (std::size_t n : {1u, 2u, 3u}) {
    if (end >= n && spaceAt(s, end - n) == n) return n;
  }
  return 0;
}

std::string trimSpaces(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    auto n = spaceAt(s, begin);
    if (n == 0) break;
    begin += n;
  }
  while (end > begin) {
    auto n = spaceBefore(s, end);
    // The `end - n < begin` test stops the trailing trim from reaching back into bytes the leading
    // trim already passed.
    if (n == 0 || end - n < begin) break;
    end -= n;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  // The unsigned cast keeps std::tolower defined for bytes above 0x7F.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A whole decimal number with an optional sign, within int64.
std::optional<std::int64_t> parseContentLength(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  std::size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  // A negative number may reach 2^63 in magnitude, one more than a positive one.
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                                       : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Rejects before the multiply can exceed the limit. With the positive limit
    // 9223372036854775807 and value 922337203685477580, digit 7 passes but digit 8 fails.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // "-0" reads as 0; any other negative collapses to -1, which the caller rejects.
  if (negative) return value == 0 ? std::optional<std::int64_t>(0) : std::optional<std::int64_t>(-1);
  return static_cast<std::int64_t>(value);
}

// Deepest nesting of arrays and objects in JSON text (strings skipped); stops
// counting past `limit`.
int nestingDepth(std::string_view text, int limit) {
  // Brackets inside strings are skipped, with backslash escapes honoured so "\"[" adds nothing.
  // Stray closers can drive `depth` below zero, but `deepest` never goes below 0.
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // Returns as soon as the limit is passed, without scanning the rest of the body.
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::optional<std::string> MCPServer::Head::header(const std::string& name) const {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::optional<MCPServer::Head> MCPServer::parseHead(std::string_view buffer, std::size_t end) {
  // bodyStart = end + 4 below takes the four-byte blank-line separator to start at `end`.
  if (end > buffer.size()) return std::nullopt;
  std::string_view text = buffer.substr(0, end);
  // A head that is not valid UTF-8 is refused whole.
  if (!Text::isValidUtf8(text)) return std::nullopt;

  Head head;
  std::size_t lineStart = 0;
  bool first = true;
  while (lineStart <= text.size()) {
    auto lineEnd = text.find("\r\n", lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    if (first) {
      first = false;
      std::vector<std::string_view> words;
      std::size_t i = 0;
      // The request line is split on spaces only; runs of spaces collapse, and words after the
      // path (such as the version) are ignored.
      while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        if (j > i) words.push_back(line.substr(i, j - i));
        i = j;
      }
      if (words.size() < 2) return std::nullopt;
      head.method = std::string(words[0]);
      head.path = std::string(words[1]);
    } else {
      // Lines without a colon are skipped. Names are lower-cased, a repeated header keeps its last
      // value, and values lose spaces and tabs but not line breaks.
      auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        head.headers[lowerAscii(line.substr(0, colon))] = trimSpaces(line.substr(colon + 1));
      }
    }
    // The last line needs no trailing CRLF; the loop condition also admits an empty final line.
    if (lineEnd == text.size()) break;
    lineStart = lineEnd + 2;
  }

  // A missing Content-Length counts as "0". A negative value, a value past kMaxContentLength or a
  // malformed number refuses the whole head.
  auto length = parseContentLength(head.header("content-length").value_or("0"));
  if (!length || *length < 0 || *length > kMaxContentLength) return std::nullopt;
  head.contentLength = *length;
  head.bodyStart = end + 4;
  return head;
}

std::optional<std::string> MCPServer::check(const Head& head) {
  // Path: the part before the first "?" that is not empty.
  std::string_view path = head.path;
  std::size_t start = path.find_first_not_of('?');
  std::string_view first;
  if (start != std::string_view::npos) {
    auto stop = path.find('?', start);
    first = path.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start);
  }
  if (first != "/mcp" && first != "/mcp/") return "404 Not Found";

  // A request without Origin passes. An Origin that does not parse, or has no host, leaves `host`
  // empty and gets 403.
  if (auto origin = head.header("origin")) {
    std::string host;
    if (auto url = Url::parse(*origin); url && url->host) host = *url->host;
    if (host != "localhost" && host != "127.0.0.1" && host != "::1") return "403 Forbidden";
  }
  // The checks run in a fixed order (path, origin, key, method), so an unauthorised GET gets 401,
  // not 405.
  if (!isAuthorized(head.header("authorization"))) return "401 Unauthorized";
  if (head.method != "POST" && head.method != "DELETE") return "405 Method Not Allowed";
  return std::nullopt;
}

bool MCPServer::isAuthorized(const std::optional<std::string>& value) {
  static constexpr std::string_view scheme = "Bearer ";
  // The scheme must match "Bearer " exactly, including case and the single space.
  if (!value || value->compare(0, scheme.size(), scheme) != 0) return false;
  auto key = accessKey();
  // With no access key, every request is refused.
  if (!key) return false;
  std::string_view given = std::string_view(*value).substr(scheme.size());
  if (given.size() != key->size()) return false;
  // The XOR sum visits every byte wherever the first difference lies, so for equal lengths the
  // time taken does not depend on how many leading bytes match.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>((*key)[i]);
  }
  return difference == 0;
}

std::string MCPServer::respond(std::string_view status, const std::optional<json>& body) {
  std::string text;
  if (body) {
    try {
      // If writing fails, the body is sent empty with Content-Length 0, but the JSON Content-Type
      // still follows because `body` was given.
      text = JsonWriter::write(*body);
    } catch (const std::exception&) {
      text.clear();
    }
  }
  std::string out;
  out.reserve(160 + text.size());
  out += "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Length: ";
  out += std::to_string(text.size());
  out += "\r\nConnection: close\r\n";
  if (body) out += "Content-Type: application/json\r\n";
  // Only the first three characters of the status are compared, so any reason phrase works.
  if (status.substr(0, 3) == "401") out += "WWW-Authenticate: Bearer\r\n";
  if (status.substr(0, 3) == "405") out += "Allow: POST, DELETE\r\n";
  out += "\r\n";
  out += text;
  return out;
}

std::variant<MCPServer::Reply, json> MCPServer::admit(const Head& head, std::string_view body) {
  // DELETE is answered 200 with no body, before the body is looked at.
  if (head.method == "DELETE") return Reply{"200 OK", std::nullopt};
  // Deep nesting is refused before parsing: echoing a very deep "id" would
  // recurse through the writer.
  if (nestingDepth(body, kMaxJsonDepth) > kMaxJsonDepth) {
    return Reply{"400 Bad Request", rpcError(nullptr, -32700, "Parse error")};
  }
  // With exceptions off, a parse failure yields a discarded value instead of throwing.
  json message = json::parse(body, nullptr, false);
  // A scalar is treated as a parse error (-32700), while a top-level array is well-formed but
  // refused below as an invalid request (-32600).
  if (message.is_discarded() || !(message.is_object() || message.is_array())) {
    return Reply{"400 Bad Request", rpcError(nullptr, -32700, "Parse error")};
  }
  if (!message.is_object()) return Reply{"400 Bad Request", rpcError(nullptr, -32600, "Invalid Request")};
  return message;
}

}  // namespace sayloom
