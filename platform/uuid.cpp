#include "platform/uuid.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace platform {
namespace {

std::array<std::uint8_t, 16> random_uuid_bytes() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        // getrandom on 16 bytes fails only when the kernel lacks it; ids must never
        // repeat, so there is no weaker fallback.
        if (n < 0 && errno != EINTR) std::abort();
        if (n > 0) filled += static_cast<std::size_t>(n);
    }
    bytes[6] = (bytes[6] & 0x0F) | 0x40;  // version 4
    bytes[8] = (bytes[8] & 0x3F) | 0x80;  // RFC 4122 variant
    return bytes;
}

std::string to_hex(const std::array<std::uint8_t, 16>& bytes, bool hyphens) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out += '-';
        fmt::format_to(std::back_inserter(out), "{:02x}", bytes[i]);
    }
    return out;
}

}  // namespace

std::string new_uuid_v4() { return to_hex(random_uuid_bytes(), true); }

std::string new_uuid_v4_simple() { return to_hex(random_uuid_bytes(), false); }

}  // namespace platform
