/*
 * Makes version-4 UUID text: sixteen bytes are filled from getrandom, or from random_device if
 * that fails, then given their fixed bits and written as hex.
 */
#include "core/persistence/uuid.hpp"

#include <cerrno>
#include <cstddef>
#include <random>

#include <sys/random.h>

namespace zarn::core::persistence {

std::string uuid_v4_text(UuidBytes bytes) {
  // Only the fixed bits change: 0xFF becomes 0x4F here and 0xBF in byte 8.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string random_uuid_v4() {
  UuidBytes bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // A call may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what is filled.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  if (filled < bytes.size()) {
    // getrandom is missing only on very old kernels; random_device reads /dev/urandom there.
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(device());
  }
  return uuid_v4_text(bytes);
}

}  // namespace zarn::core::persistence
