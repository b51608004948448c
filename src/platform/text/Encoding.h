#pragma once
// Base64 in the standard and the URL-safe alphabet.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/text/Bytes.h"

namespace sayloom::Base64 {

// Standard alphabet with "=" padding.
std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);
// Accepts only the standard alphabet in whole groups of four with correct
// padding; white space, URL-safe letters or a wrong length give nullopt.
std::optional<Bytes> decode(std::string_view text);

// URL-safe alphabet ("-" and "_"), without padding.
std::string encodeUrl(std::span<const std::uint8_t> bytes);
std::string encodeUrl(std::string_view bytes);
// Accepts the URL-safe alphabet with or without padding; anything else
// (standard "+" or "/", white space, an impossible length) gives nullopt.
std::optional<Bytes> decodeUrl(std::string_view text);

}  // namespace sayloom::Base64
