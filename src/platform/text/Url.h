#pragma once
// URL splitting by RFC 3986's generic syntax, with what callers rely on: a
// string without "//" still parses and simply has no host; parts are kept as
// written (not percent-decoded), except the scheme, which is lower-cased.
#include <optional>
#include <string>
#include <string_view>

namespace sayloom {

struct Url {
  std::string scheme;                     // lower-cased; empty when there is none
  std::optional<std::string> userInfo;    // "user:password" before '@', as written
  std::optional<std::string> host;        // case kept, IPv6 without brackets; nullopt when absent or empty
  std::optional<int> port;                // nullopt when absent or empty ("host:")
  std::string path;                       // may be empty
  std::optional<std::string> query;       // after '?', without it; "" for a bare '?'
  std::optional<std::string> fragment;    // after '#', without it

  // Splits `text`; nullopt only for a malformed authority (control characters or spaces in the host, a bad port, an unclosed '[').
  static std::optional<Url> parse(std::string_view text);
  // The URL as a string (IPv6 hosts get their brackets back; an empty authority, as in "file:///x", is not written).
  std::string toString() const;

  // Percent-encodes everything but A-Z a-z 0-9 - . _ ~, so the result is safe as a query name or value.
  static std::string percentEncodeQueryComponent(std::string_view text);
  // Decodes %XX escapes ('+' stays '+'); nullopt for a bad escape or a result that is not UTF-8.
  static std::optional<std::string> percentDecode(std::string_view text);

  bool operator==(const Url&) const = default;
};

}  // namespace sayloom
