// The QSPI module's RAM behind its data register, and the temperature converter's answer.
#include "qspi_converter.h"

#include <array>
#include <cstring>

#include "board.h"
#include "panel_model.h"
#include "registers.h"

namespace host {

namespace {

// Transmit area 0x00.., receive area 0x10.., command area 0x20..
std::array<std::uint16_t, 0x30> g_ram{};
constexpr std::uint16_t kReceiveArea = 0x10;

// The converter's count at -40.0 C, and 6386 counts per 100 C.
constexpr int kRawAtMinus40 = 622;
constexpr int kRawMax = 0x3FFF;

std::uint16_t address() {
    std::uint16_t a;
    std::memcpy(&a, __IPSBAR + REG_QAR, sizeof a);
    return a;
}

void set_address(std::uint16_t a) { std::memcpy(__IPSBAR + REG_QAR, &a, sizeof a); }

}  // namespace

std::uint16_t converter_raw(int tenths) {
    if (tenths == panel::kProbeFailed) return 0;
    // The smallest count that the firmware's integer arithmetic reads back as this
    // temperature (counts = tenths above -40.0 C x 6386 / 1000, rounded up).
    long above = static_cast<long>(tenths) + 400;
    if (above < 0) return static_cast<std::uint16_t>(kRawAtMinus40 - 1);
    long raw = kRawAtMinus40 + (above * 3193 + 499) / 500;
    if (raw > kRawMax) raw = kRawMax;
    return static_cast<std::uint16_t>(raw);
}

void qspi_converter_answer(int tenths) {
    std::uint16_t raw = converter_raw(tenths);
    // Three received words: the two high bits, the next eight, the low four in the high
    // nibble of the third word's low byte.
    g_ram[kReceiveArea] = static_cast<std::uint16_t>((raw >> 12) & 0x3);
    g_ram[kReceiveArea + 1] = static_cast<std::uint16_t>((raw >> 4) & 0xFF);
    g_ram[kReceiveArea + 2] = static_cast<std::uint16_t>((raw & 0xF) << 4);
    std::uint16_t done = 1;
    std::memcpy(__IPSBAR + REG_QIR, &done, sizeof done);
}

void qspi_reset() { g_ram.fill(0); }

}  // namespace host

std::uint16_t Board_QspiDataRead(void) {
    std::uint16_t a = host::address();
    std::uint16_t v = host::g_ram[a % host::g_ram.size()];
    host::set_address(static_cast<std::uint16_t>(a + 1));
    return v;
}

void Board_QspiDataWrite(std::uint16_t value) {
    std::uint16_t a = host::address();
    host::g_ram[a % host::g_ram.size()] = value;
    host::set_address(static_cast<std::uint16_t>(a + 1));
}
