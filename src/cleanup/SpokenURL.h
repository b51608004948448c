#pragma once
// Writes out web addresses, paths and e-mail addresses that were dictated
// word by word ("example dot com slash docs", "sales 艾特 example dot com").
// Pure functions, safe from any thread.
#include <string>
#include <string_view>

namespace sayloom {

class SpokenURL {
 public:
  SpokenURL() = delete;

  // Spoken hosts, then the paths around them, then e-mail addresses.
  static std::string normalize(std::string_view text);
  // `text` with the spoken slashes, colons and dashes that join ASCII words
  // to the written `host` written out.
  static std::string joinPaths(std::string_view host, std::string_view text);
  // `text` with spoken e-mail addresses (after a cue word and "at", or around
  // 艾特) written out; the domain must already be written.
  static std::string rewriteEmails(std::string_view text);
};

}  // namespace sayloom
