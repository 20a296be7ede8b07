// Relay outputs: the ten internal relay signals, the relay modes and the port writes.
#include "delivery.h"

#include <cstring>

#include "metering.h"
#include "registers.h"

std::uint8_t relay_signal[10];
std::uint8_t relay_state[4] = {1, 1, 1, 1};
std::uint8_t relay1_lamp;
std::uint8_t relay2_lamp;
std::uint8_t remote_reset_pulsing;

// Each name fills its 11-character field: the relay pages and the setup report show it whole.
const char* const relay_mode_names[10] = {
    "-----------", "OFF--------", "OFF        ", "ON         ", "STANDARD R1", "STANDARD R2",
    "STANDARD R3", "STANDARD R4", "DIP OV/FLOW", "DIP DELIVER",
};

namespace {

const eRelayMode_t kDefaultMode[4] = {RELAY_MODE_R1, RELAY_MODE_R2, RELAY_MODE_R3, RELAY_MODE_R4};

// How each relay reaches its output line: relays 1, 2 and 4 on port 1 (set register
// releases), relay 3 on port 11 with the opposite polarity.
struct RelayLine {
    std::uint32_t set_reg;
    std::uint8_t set_value;
    std::uint32_t clear_reg;
    std::uint8_t clear_value;
    bool inverted;  // the set register energises
};

const RelayLine kRelayLines[4] = {
    {REG_PORT1_SET, 0x10, REG_PORT1_CLR, 0xEF, false},
    {REG_PORT1_SET, 0x20, REG_PORT1_CLR, 0xDF, false},
    {REG_PORT11_SET, 0x10, REG_PORT11_CLR, 0xEF, true},
    {REG_PORT1_SET, 0x08, REG_PORT1_CLR, 0xF7, false},
};

// What the outputs were last brought up to date from. The main loop updates the relays on
// every pass; while none of this has changed since, every output already matches.
std::uint8_t applied_signal[10];
std::uint8_t applied_state[4];
eRelayMode_t applied_mode[4];

bool inputs_as_applied(void) {
    return std::memcmp(applied_signal, relay_signal, sizeof applied_signal) == 0 &&
           std::memcmp(applied_state, relay_state, sizeof applied_state) == 0 &&
           std::memcmp(applied_mode, Control_RelayMode, sizeof applied_mode) == 0;
}

std::uint8_t signal_of(int relay) {
    std::uint32_t mode = Control_RelayMode[relay];
    if (mode < 1 || mode > 9) mode = kDefaultMode[relay];
    return relay_signal[mode] ? 1 : 0;
}

}  // namespace

void relay_init(void) {
    for (std::uint8_t& s : relay_signal) s = 1;
    relay_signal[3] = 0;  // mode 3 is "ON"
    for (int i = 0; i < 4; ++i) {
        if (Control_RelayMode[i] < 1 || Control_RelayMode[i] > 9) Control_RelayMode[i] = kDefaultMode[i];
        relay_state[i] = 0xFF;  // unknown: the first update drives every output
    }
    relay_update();
}

void relay_update(void) {
    if (inputs_as_applied()) return;
    for (int i = 0; i < 4; ++i) {
        std::uint8_t value = signal_of(i);
        if (value == relay_state[i]) continue;
        const RelayLine& line = kRelayLines[i];
        bool write_set = line.inverted ? value == 0 : value == 1;
        if (write_set) {
            reg8_write(__IPSBAR, line.set_reg, line.set_value);
        } else {
            reg8_write(__IPSBAR, line.clear_reg, line.clear_value);
        }
        relay_state[i] = value;
    }
    std::memcpy(applied_signal, relay_signal, sizeof applied_signal);
    std::memcpy(applied_state, relay_state, sizeof applied_state);
    std::memcpy(applied_mode, Control_RelayMode, sizeof applied_mode);
}

std::uint8_t Control_GetRawRelayState(int relay) {
    if (relay < 0 || relay > 3) return 1;
    return relay_state[relay] == 0 ? 0 : 1;
}

bool relay4_start_output(void) { return pulseout_speed == '3' && batch_start == 1 && remote_reset_pulsing == 0; }
