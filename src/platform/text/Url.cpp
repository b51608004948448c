/*
 * Splits a URL in a fixed order: the scheme, then the fragment at the first '#', then the query at
 * the first remaining '?'. Then, only if what is left starts with "//", the authority runs up to
 * the next '/', and the remainder is the path. parseAuthority checks the host and port, and it is
 * the only step that can reject the input. toString puts the fields back together. The percent
 * helpers stand apart from parsing: one encodes a query component, the other decodes.
 */
#include "platform/text/Url.h"

#include "platform/text/Text.h"

namespace sayloom {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Control characters, space and DEL never belong in a host; they are how
// header and request-line injection gets in.
bool badHostChar(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return c <= 0x20 || c == 0x7F;
}

// RFC 3986 scheme: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
std::size_t schemeLength(std::string_view s) {
  if (s.empty() || !isAlpha(s[0])) return 0;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':') return i;
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  // Text with no ':' has no scheme.
  return 0;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parseAuthority(std::string_view authority, Url& url) {
  // The last '@' splits, so "a@b@host" gives userInfo "a@b" and host "host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.userInfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  std::string_view rest;
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    // "[::1]:80" gives host "::1" and rest ":80".
    host = authority.substr(1, close - 1);
    rest = authority.substr(close + 1);
    // After the closing ']' only a port may follow.
    if (!rest.empty() && rest[0] != ':') return false;
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    // An unbracketed host ends at the first colon, so "::1" gives an empty host and rest "::1",
    // whose ":1" then fails as a port.
    if (host.find_first_of("[]") != std::string_view::npos) return false;
  }
  for (const char c : host)
    if (badHostChar(c)) return false;
  if (!rest.empty()) {
    const auto digits = rest.substr(1);
    // Capping the digits at five keeps the int from overflowing before the range check: "99999"
    // passes the length test but fails at 65535.
    if (digits.size() > 5) return false;
    int port = 0;
    for (const char c : digits) {
      if (!isDigit(c)) return false;
      port = port * 10 + (c - '0');
    }
    if (port > 65535) return false;
    // "host:" has empty digits and leaves port unset.
    if (!digits.empty()) url.port = port;
  }
  if (!host.empty()) url.host = std::string(host);
  return true;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  Url url;
  if (const auto n = schemeLength(text)) {
    url.scheme = std::string(text.substr(0, n));
    for (char& c : url.scheme)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    text.remove_prefix(n + 1);
  }
  // The fragment is split off before the query, so "a#b?c" has fragment "b?c" and no query.
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (const auto question = text.find('?'); question != std::string_view::npos) {
    url.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  // Without "//" there is no authority, and everything left is the path.
  if (text.substr(0, 2) == "//") {
    text.remove_prefix(2);
    const auto slash = text.find('/');
    if (!parseAuthority(text.substr(0, slash), url)) return std::nullopt;
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  }
  url.path = std::string(text);
  return url;
}

std::string Url::toString() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (host || userInfo || port) {
    out += "//";
    if (userInfo) out += *userInfo + "@";
    // A colon in the host can only come from a bracketed IPv6 literal, so the brackets are
    // restored.
    if (host) out += host->find(':') != std::string::npos ? "[" + *host + "]" : *host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::percentEncodeQueryComponent(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isAlpha(ch) || isDigit(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out += ch;
    } else {
      out += '%';
      // High nibble, then low: a space (0x20) becomes "%20".
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::optional<std::string> Url::percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two characters must follow '%', so a trailing "%4" or "%" makes the whole decode fail.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Escapes decode to raw bytes, so "%FF" alone is rejected here as invalid UTF-8.
  if (!Text::isValidUtf8(out)) return std::nullopt;
  return out;
}

}  // namespace sayloom
