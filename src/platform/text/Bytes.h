#pragma once
// Raw bytes (recordings, encoded files, stored data values), kept apart from
// text so that the two cannot be mixed up by overloads.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sayloom {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string stringOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace sayloom
