/*
 * Builds a version 4 UUID from 16 bytes read with getrandom, calling it in a loop because one call
 * may return fewer bytes or be interrupted by a signal. It then formats the bytes as 36 upper-case
 * hex characters in 8-4-4-4-12 groups.
 */
#include "platform/text/Uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace sayloom::Uuid {

std::string generate() {
  std::array<std::uint8_t, 16> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without a good random source an identifier could collide; never guess.
      throw std::runtime_error("getrandom failed");
    }
    filled += static_cast<size_t>(n);
  }
  // The high nibble of byte 6 becomes 4, the version. The top two bits of byte 8 become 10, so its
  // first hex digit is 8, 9, A or B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);

  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 0x0f];
  }
  return out;
}

}  // namespace sayloom::Uuid
