// Sensor-bus request frames: HART long frames to the radars, the command 0 short frame to
// a polling address and the short poll frame of the other sensors, with their checksum.
#include <cstring>

#include "communication_dip.h"

namespace {

constexpr std::size_t kLongPreamble = 5;
constexpr std::size_t kCommand0Preamble = 20;

std::size_t preamble(std::uint8_t* out, std::size_t n) {
    std::memset(out, 0xFF, n);
    return n;
}

// The checksum covers the delimiter through the byte before it.
std::size_t close_frame(std::uint8_t* out, std::size_t delimiter_at, std::size_t end) {
    // The XOR runs over end - delimiter_at bytes, so the 0xFF preamble stays out of it and its
    // length can change without touching the checksum.
    out[end] = bus_checksum(out + delimiter_at, end - delimiter_at);
    return end + 1;
}

}  // namespace

// An XOR over n bytes, starting from zero, so an empty range gives 0.
std::uint8_t bus_checksum(const std::uint8_t* bytes, std::size_t n) {
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < n; ++i) x = static_cast<std::uint8_t>(x ^ bytes[i]);
    return x;
}

// A result of 0 means the command carries no data, while -1 means it is in none of the lists;
// callers must keep the two apart.
int radar_data_length(std::uint8_t cmd) {
    static constexpr std::uint8_t kOne[] = {6, 109, 130, 136, 142, 144, 154, 156, 158, 160, 187, 189};
    static constexpr std::uint8_t kTwo[] = {53, 166, 168, 171};
    static constexpr std::uint8_t kFour[] = {33, 34, 51, 132, 134, 140, 181, 191};
    for (std::uint8_t c : kOne) if (c == cmd) return 1;
    for (std::uint8_t c : kTwo) if (c == cmd) return 2;
    for (std::uint8_t c : kFour) if (c == cmd) return 4;
    return cmd == 42 ? 0 : -1;
}

std::size_t hart_long_frame(std::uint8_t* out, std::uint8_t n, std::uint8_t cmd, const std::uint8_t* data,
                            std::uint8_t count) {
    // The 14 bytes are 5 of preamble, 8 of head and 1 of checksum. The clamp comes before the head
    // is built, so the count byte agrees with the data copied.
    if (count > kBusFrameMax - 14) count = static_cast<std::uint8_t>(kBusFrameMax - 14);
    std::size_t i = preamble(out, kLongPreamble);
    const std::size_t start = i;
    const std::uint8_t head[] = {kHartLongDelimiter, kRadarAddress0, kRadarAddress1, 0x00, 0x00, n, cmd, count};
    std::memcpy(out + i, head, sizeof head);
    i += sizeof head;
    if (count > 0) std::memcpy(out + i, data, count);
    return close_frame(out, start, i + count);
}

// Writes 20 + 4 + 1 = 25 bytes, which out must have room for.
std::size_t hart_command0_frame(std::uint8_t* out, std::uint8_t polling_address) {
    std::size_t i = preamble(out, kCommand0Preamble);
    const std::size_t start = i;
    const std::uint8_t body[] = {kHartShortDelimiter, polling_address, 0x00, 0x00};
    std::memcpy(out + i, body, sizeof body);
    return close_frame(out, start, i + sizeof body);
}

// Writes 5 + 2 + 1 = 8 bytes.
std::size_t short_poll_frame(std::uint8_t* out, std::uint8_t address) {
    std::size_t i = preamble(out, kLongPreamble);
    out[i] = kHartShortDelimiter;
    out[i + 1] = address;
    return close_frame(out, i, i + 2);
}

// Each channel takes a block of 16 addresses: channel 2 with n = 3 gives the base plus 35, cut to
// one byte.
std::uint8_t temp_sensor_address(std::uint8_t n, std::uint8_t channel) {
    return static_cast<std::uint8_t>(kTempAddressBase + 16u * channel + n);
}
