// Key path from the front-panel keys to key codes, the pause, the tick wait and the
// dipping tick service.
#include "keypad.h"

#include "delivery.h"
#include "board.h"
#include "main.h"
#include "registers.h"
#include "rtos.h"
#include "tankscope.h"

// Turns the raw key ports into latched, debounced key codes and runs the pause and tick wait built
// on the dipping tick. Sampling gathers presses until key_read() takes them; key_accept() then
// blocks sampling until key_reenable() has seen the keys released. tick_service() drives this once
// per dip_tick, and wait_ticks() calls it in a loop so that the tick work goes on during a wait.
std::uint8_t keypad_StoredPressL;
std::uint8_t keypad_StoredPressH;
std::uint8_t key_enbl;
std::uint8_t key_code;
std::uint8_t key_beeped;
std::uint8_t key_prev_bits;
std::uint16_t key_release_count;
std::uint8_t pause_flag;
std::uint32_t pause_count;
std::uint8_t screen_refresh;
char front_clk;
char date_format;

namespace {

// Packs low bits 4 to 7 and high bits 0 to 1 into six bits, then inverts them. OK alone is 0x20,
// shifted to 0x08, giving 0x37 or 55, which is KEY_OK.
std::uint8_t compose_code(std::uint8_t low, std::uint8_t high) {
    return static_cast<std::uint8_t>(~(((low >> 2) & 0x3C) | (high & 0x03)) & 0x3F);
}

}  // namespace

void beep(void) {
    beep_request = 1;
    beep_count = 0;
}

void key_sampler(void) {
    if (key_enbl != 1) return;
    std::uint8_t low = reg8(__IPSBAR, REG_KEYS_LOW);
    std::uint8_t high = reg8(__IPSBAR, REG_KEYS_HIGH);
    // ORing into the latch keeps a press that is over before key_read() runs.
    keypad_StoredPressL = static_cast<std::uint8_t>((low | keypad_StoredPressL) & 0xF0);
    keypad_StoredPressH = static_cast<std::uint8_t>((high | keypad_StoredPressH) & 0x03);
    std::uint8_t bits = static_cast<std::uint8_t>((low & 0xF0) | (high & 0x03));
    // An added key raises the value and beeps. Changing straight from a higher bit to a lower one
    // does not, and key_accept() then supplies the beep.
    if (bits > key_prev_bits) {
        beep();
        key_beeped = 1;
    }
    key_prev_bits = bits;
}

std::uint8_t key_read(void) {
    Sim_UpdateButtonPress();
    std::uint8_t low = static_cast<std::uint8_t>(reg8(__IPSBAR, REG_KEYS_LOW) | keypad_StoredPressL);
    std::uint8_t high = static_cast<std::uint8_t>(reg8(__IPSBAR, REG_KEYS_HIGH) | keypad_StoredPressH);
    keypad_StoredPressL = 0;
    keypad_StoredPressH = 0;
    key_code = compose_code(low, high);
    return key_code;
}

void key_accept(void) {
    key_enbl = 0;
    if (key_beeped) {
        key_beeped = 0;
    } else {
        beep();
    }
}

void key_reenable(void) {
    std::uint8_t low = static_cast<std::uint8_t>(reg8(__IPSBAR, REG_KEYS_LOW) | keypad_StoredPressL);
    std::uint8_t high = static_cast<std::uint8_t>(reg8(__IPSBAR, REG_KEYS_HIGH) | keypad_StoredPressH);
    if (key_enbl == 0 && compose_code(low, high) == KEY_NONE) {
        // Needs four calls with no key down or latched.
        if (++key_release_count > 3) {
            key_enbl = 1;
            key_release_count = 0;
        }
    }
}

void pause_start(std::uint32_t start_count) {
    pause_count = start_count;
    pause_flag = 1;
}

void meter_pause_tick(void) {
    ++pause_count;
    if (pause_flag && pause_count >= 25) {
        pause_flag = 0;
        key_enbl = 0;
        // Already past the threshold of 3, so the first key_reenable() with no key down enables
        // the keys.
        key_release_count = 15;
    }
}

void wait_ticks(std::uint16_t n) {
    if (n < 4) return;
    // Each round starts at 25 and ends on the next counted tick, at 26. The remainder is dropped:
    // n = 10 gives two rounds.
    for (unsigned rep = n / 4u; rep > 0; --rep) {
        pause_start(25);
        while (pause_flag) {
            vTaskDelay(10);
            tick_service();
        }
    }
}

void tick_service(void) {
    if (!dip_tick) return;
    dip_tick = 0;
    if (MTR_Tankscope_mode != 'E') {
        key_sampler();
        screen_refresh = 1;
        key_reenable();
        ++pause_count;
        if (pause_flag && pause_count >= 26) pause_flag = 0;
    }
    dip_tick_timeouts();
    dip_view_timers_tick();
    if (batch_start == 1 && preset_active == 1) nopulse_timer_check();
}
