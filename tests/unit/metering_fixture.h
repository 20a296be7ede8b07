// Shared set-up of the metering tests: a known meter configuration, and a small virtual-time
// run in which firmware code may hold messages and delay while timer 0 keeps ticking.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "delivery.h"
#include "keypad.h"
#include "lcd.h"
#include "main.h"
#include "metering.h"
#include "registers.h"
#include "rtos.h"
#include "sim_engine.h"

namespace metering_test {

inline void set_text(char* field, const char* text) { std::memcpy(field, text, std::strlen(text)); }

// Litres, resolution 0.1, corrected volume primary, triple pulser counting 'A', base
// K-factor 15.0000 on every band, no breakpoints, no products, no preset, density 820
// kg/m3 with the product at 15.0 C (corrected and gross addends alike). A whole simulator
// keeps its register block (the state-file loader has written into it).
inline void configure_meter(bool reset_register_block = true) {
    if (reset_register_block) registers_reset();
    metering_runtime_init();
    MTR_Tankscope_mode = 'E';
    opermode = OPERMODE_STANDBY;
    ticket_printing = 0;
    preset_active = 0;
    units = 'L';
    resolution = '1';
    mode_aust_av = '0';
    pulser_type1 = 'T';
    dir_rot = 'A';
    reverse_count_mode = 0;
    pulseout_speed = '3';
    false_start_enable = 'N';
    false_start = 0;
    lpg_flag = 'N';
    set_text(sg, "0820");
    set_text(sg_lpg, "000");
    uncomp_vol = 'N';
    k_factor_range = 0;
    std::memcpy(k0factor, "015.0000", 9);
    for (auto& k : kAHfactor) std::memcpy(k, "015.0000", 8);
    for (auto& f : flow_rate_ah) std::memcpy(f, "00000", 5);
    for (int i = 0; i < 12; ++i) std::memcpy(K01K12_table[i], PRODUCT_DEFAULT_RECORD, 22);
    product_number_stored = 0;
    std::memcpy(qinram_nv, "00000000000000", 15);
    std::memcpy(qinram_base_nv, "00000000000000", 15);
    std::memcpy(qtotal_nv, "000000000", 10);
    std::memcpy(qtotal_nv_old, "000000000", 10);
    std::memcpy(batchram_nv, "000000000", 10);
    std::memcpy(preset, "000000000", 10);
    std::memcpy(ramp_up, "000", 4);
    batch_sign_nv = ' ';
    temp_index = PULSE_TABLE_BASE_LITRES;
    temp_corr_active = 1;
    kf_band = 0;
    pit1_count = 0;
    pulse_in_port = 0;
    pulse_in_sim_count = 0;
    addend_index = 0;
    data_err = 0;
    lcd_blank_all();
    breakpoints_upkeep();
    check_kfactors();
    derive_temp_compens();
    registers_startup_restore();
    select_kf_band();
    select_addends();
}

// Runs body as firmware code in virtual time, with timer 0 ticking every 10 ms (the slow
// tick every 40 ms) so that message holds end. Records every text line 1 showed.
struct FirmwareRun {
    std::vector<std::string> line1_texts;
    sim::SimTime elapsed = 0;
    bool finished = false;

    bool saw_line1(const std::string& text) const {
        for (const auto& t : line1_texts) {
            if (t == text) return true;
        }
        return false;
    }

    void run(const std::function<void()>& body, sim::SimTime limit = 120 * sim::kSecond) {
        rtos::reset();
        sim::Engine engine(sim::ClockMode::Virtual);
        finished = false;
        line1_texts.clear();
        const sim::SimTime start = engine.now();
        engine.spawn("io", sim::ContextKind::Host, [this] {
            while (!finished) {
                pit0_timer();
                std::string shown(vram1, LCD_LINE1_CHARS);
                if (line1_texts.empty() || line1_texts.back() != shown) line1_texts.push_back(shown);
                sim::Engine::current().sleep_for(10 * sim::kMillisecond);
            }
        });
        engine.spawn("fw", sim::ContextKind::Host, [&, this] {
            body();
            elapsed = sim::Engine::current().now() - start;
            std::string shown(vram1, LCD_LINE1_CHARS);
            if (line1_texts.empty() || line1_texts.back() != shown) line1_texts.push_back(shown);
            finished = true;
        });
        engine.run_until(limit);
    }
};

}  // namespace metering_test
