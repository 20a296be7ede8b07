// Relay outputs: the internal relay signals, the relay modes and the port writes.
#include "delivery.h"

#include "registers.h"

std::uint8_t relay_signal[10];
std::uint8_t relay_state[4] = {1, 1, 1, 1};

void relay_init(void) {
    for (std::uint8_t& s : relay_signal) s = 1;
    relay_signal[3] = 0;
}

void relay_update(void) {}

std::uint8_t Control_GetRawRelayState(int relay) {
    return (relay >= 0 && relay < 4) ? relay_state[relay] : 1;
}
