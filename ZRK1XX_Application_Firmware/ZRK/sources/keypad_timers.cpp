// The two periodic timer routines (called by the host's I/O cycle), the software timers
// on timer 0, the slow tick and the beeper.
#include "keypad.h"

#include "main.h"
#include "metering.h"
#include "registers.h"
#include "tankscope.h"

// Rearms two periodic timers and derives slower timing from them. The first routine ages the
// compartment tick counters and runs the slow tick whenever its count is a multiple of 4; the slow
// tick advances the flash phase, raises the tick flags and steps a beep asked for through
// beep_request. The second passes its ticks to pulse_input_tick.
std::uint32_t pit0_count;
std::uint32_t pit1_count;
std::uint8_t meter_tick;
std::uint8_t dip_tick;
std::uint8_t flash_count;
std::uint8_t beep_request;
std::uint8_t beep_count;
std::uint16_t compart_flow_ticks[6];

namespace {

void beeper_on(void) {
    reg8_write(__IPSBAR, REG_PORT1_CLR, 0xFB);
    reg8_write(__IPSBAR, REG_PORT1_CLR, 0xFB);
    reg16_write(__IPSBAR, REG_DTMR0, 0x3B);
    reg32_write(__IPSBAR, REG_DTRR0, 0x23FE);
}

void beeper_off(void) {
    reg8_write(__IPSBAR, REG_PORT1_SET, 0x04);
    reg8_write(__IPSBAR, REG_PORT1_SET, 0x04);
    reg16_write(__IPSBAR, REG_DTMR0, 0x3A);
}

void slow_tick(void) {
    flash_count = static_cast<std::uint8_t>(flash_count >= 75 ? 0 : flash_count + 1);
    // Only the value 1 runs a beep. The first slow tick switches the beeper on, beep_count goes 1,
    // 2, 3, and the third tick switches it off and clears the request, so it sounds for two
    // slow-tick intervals.
    if (beep_request == 1) {
        if (beep_count == 0) beeper_on();
        if (beep_count < 3) ++beep_count;
        if (beep_count >= 3) {
            beep_request = 0;
            beep_count = 0;
            beeper_off();
        }
    }
    dip_tick = 1;
    if (MTR_Tankscope_mode == 'E') meter_tick = 1;
}

}  // namespace

void pit0_timer(void) {
    reg16_write(__IPSBAR, REG_PIT0_PCSR, static_cast<std::uint16_t>(reg16(__IPSBAR, REG_PIT0_PCSR) | 0x0004));
    reg16_write(__IPSBAR, REG_PIT0_PMR, 5760);
    pit0_count = (pit0_count + 1 >= PIT_COUNT_WRAP) ? 0 : pit0_count + 1;
    for (std::uint16_t& ticks : compart_flow_ticks) {
        // Holds at 6000 instead of wrapping, so a long gap can't read as a short one.
        ticks = static_cast<std::uint16_t>(ticks + 1 >= 6000 ? 6000 : ticks + 1);
    }
    if (MTR_Tankscope_mode != 'E') dip_pit0_timers();
    if (pit0_count % 4 == 0) slow_tick();
}

void pit1_timer(void) {
    reg16_write(__IPSBAR, REG_PIT1_PCSR, static_cast<std::uint16_t>(reg16(__IPSBAR, REG_PIT1_PCSR) | 0x0004));
    reg16_write(__IPSBAR, REG_PIT1_PMR, 72);
    pit1_count = (pit1_count + 1 >= PIT_COUNT_WRAP) ? 0 : pit1_count + 1;
    pulse_input_tick();
}
