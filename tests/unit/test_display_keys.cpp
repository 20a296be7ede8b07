// Display driver and key path: line operations, the incremental refresh, the glyph
// mapping, key codes, latching, debounce, the beep and the pause.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host.h"
#include "host_calls.h"
#include "keypad.h"
#include "lcd.h"
#include "main.h"
#include "panel_model.h"
#include "registers.h"

namespace {

// Setters store into public fields and getters return them, so a test plays the hardware by
// writing the fields and checks the model by reading them. An index for relays must stay within 0
// to 3, as nothing here checks it.
struct FakeHardware : panel::Hardware {
    bool key_enabled() override { return enabled; }
    bool mtr_mode() override { return true; }
    int raw_relay_state(int i) override { return relays[i]; }
    std::uint32_t pulse_sim_count() override { return pulses; }
    void set_pulse_sim_count(std::uint32_t n) override { pulses = n; }
    void set_key_bytes(std::uint8_t h, std::uint8_t l) override {
        high = h;
        low = l;
    }
    bool enabled = true;
    int relays[4] = {1, 1, 1, 1};
    std::uint32_t pulses = 0;
    std::uint8_t high = 0, low = 0;
};

// The model is built from a reference to hw, and members are constructed in declaration order, so
// hw must stay declared first. The global form pointer refers to a member of this object, which is
// why TearDown clears it before the fixture is destroyed.
struct DisplayTest : ::testing::Test {
    void SetUp() override {
        host::power_on_reset();
        host::Globals::myForm = &model;
        lcd_blank_all();
    }
    void TearDown() override { host::Globals::myForm = nullptr; }
    FakeHardware hw;
    panel::PanelModel model{hw};
};

}  // namespace

TEST_F(DisplayTest, FillAndClearTouchOnlyLinesOneToFive) {
    std::string before = model.display().snapshot(1);
    lcd_fill_line(0);
    lcd_fill_line(6);
    EXPECT_EQ(model.display().snapshot(1), before);
    lcd_fill_line(1);
    // Building the string stops at the first zero byte, so equality also shows that the 14
    // characters are still followed by their terminator.
    EXPECT_EQ(std::string(vram1), std::string(14, '\xFF'));
    EXPECT_EQ(vram1[14], 0);
    EXPECT_EQ(model.display().shown_lines()[0], "██████████████");
    lcd_clear_line(1);
    EXPECT_EQ(std::string(vram1), std::string(14, ' '));
    EXPECT_EQ(vram1[14], 0);
    // Line 7 is reported to the host but writes no character.
    __LCDBAR[LCD_DATA] = 0x55;
    lcd_show_line(7);
    EXPECT_EQ(__LCDBAR[LCD_DATA], 0x55);
}

TEST_F(DisplayTest, IncrementalRefreshCyclesThroughAllLinesIn115Steps) {
    void (*steps[5])() = {lcd_refresh_step1, lcd_refresh_step2, lcd_refresh_step3, lcd_refresh_step4, lcd_refresh_step5};
    std::strcpy(vram2, "ABCDEFGHIJKLMNOPQRSTUVWX");
    lcd_refresh_reset();
    // Routines of other lines do nothing.
    lcd_refresh_step3();
    EXPECT_FALSE(lcd_refresh_address_sent(3));
    // 14 + 4 x 24 characters and five address commands.
    for (int call = 0; call < 115; ++call) {
        if (call == 114) {
            EXPECT_EQ(lcd_refresh_current_line(), 5);
        }
        // Lines count from 1 and the array from 0.
        steps[lcd_refresh_current_line() - 1]();
    }
    EXPECT_EQ(lcd_refresh_current_line(), 1);
    EXPECT_FALSE(lcd_refresh_address_sent(1));
    EXPECT_EQ(model.display().snapshot(2), "ABCDEFGHIJKLMNOPQRSTUVWX");
}

TEST(GlyphMapping, UserGlyphsDependOnTheLineAndTheMenuState) {
    std::string bytes = "\xDF\xFF\x08\x01\x02\x03\x04\x05\x06\x07";
    EXPECT_EQ(panel::map_display_line(1, bytes, false), "°█₵┴®╫╞ᵭ₯►");
    EXPECT_EQ(panel::map_display_line(4, bytes, false), "°█()↑»»±()");
    // In menus user glyph 0 on lines 4 and 5 stays the unprintable code-page character.
    EXPECT_EQ(panel::map_display_line(5, bytes, true), "°█\uFFFD↑↑»»±()");
}

TEST_F(DisplayTest, UpdateScreenKeepsUserGlyphZeroInColumnZero) {
    // A zero in column 0 would end the text at once when read as a C string. The refresh rewrites
    // it as 8, and all 24 columns survive.
    vram5[0] = 0;
    lcd_show_line(5);
    EXPECT_EQ(vram5[0], 8);
    EXPECT_EQ(model.display().snapshot(5).size(), 24u);
}

TEST_F(DisplayTest, CursorBlinksThreeDrawsInTen) {
    lcd_put_text(2, "abcdefghijklmnopqrstuvwx");
    lcd_show_line(2);
    // Lines count from 1 and columns from 0, so this is the letter d, found at text[1][3]. Its
    // neighbour c must stay unchanged in every draw.
    lcd_cursor_move(2, 3);
    lcd_cursor_on();
    panel::DisplayDrawer drawer(model.display());
    int lit = 0;
    for (int i = 0; i < 10; ++i) {
        auto text = drawer.draw();
        if (text[1][3] == U'\u2588') ++lit;
        EXPECT_EQ(text[1][2], U'c');
    }
    EXPECT_EQ(lit, 3);
    lcd_cursor_off();
    EXPECT_EQ(drawer.draw()[1][3], U'd');
}

struct KeyTest : ::testing::Test {
    void SetUp() override {
        host::power_on_reset();
        keypad_StoredPressL = keypad_StoredPressH = 0;
        key_enbl = 1;
        key_beeped = 0;
        key_prev_bits = 0;
        key_release_count = 0;
        beep_request = 0;
    }
    // This only sets the simulated key state; a test must still call key_read or key_sampler for
    // the press to be noticed.
    void keys(std::uint8_t high, std::uint8_t low) {
        sim_datah = high;
        sim_datal = low;
        Sim_UpdateButtonPress();
    }
};

TEST_F(KeyTest, CodesForSingleKeysAndPairs) {
    struct Row {
        std::uint8_t high, low, code;
    };
    const Row rows[] = {
        {0, 0, KEY_NONE},
        {KEYH_HOME, 0, KEY_HOME},
        {KEYH_CAL, 0, KEY_CAL},
        {0, KEYL_RESET, KEY_RESET},
        {0, KEYL_OK, KEY_OK},
        {0, KEYL_UP, KEY_UP},
        {0, KEYL_RIGHT, KEY_RIGHT},
        {KEYH_HOME, KEYL_OK, KEY_HOME_OK},
        {0, KEYL_RESET | KEYL_UP, KEY_RESET_UP},
        {KEYH_CAL | KEYH_HOME, 0, KEY_CAL_HOME},
        {KEYH_CAL, KEYL_UP, KEY_CAL_UP},
        {KEYH_CAL, KEYL_RIGHT, KEY_CAL_RIGHT},
        {KEYH_CAL | KEYH_HOME, 0xF0, 0},
    };
    for (const Row& r : rows) {
        keys(r.high, r.low);
        EXPECT_EQ(key_read(), r.code) << int(r.high) << "/" << int(r.low);
        // Reading once with all keys up separates the rows, so a press held over from one cannot
        // mix into the next code.
        keys(0, 0);
        key_read();
    }
}

TEST_F(KeyTest, HeldKeyIsAcceptedOnceAndTheNextPressNeedsFourReleasedSlowTicks) {
    int accepted = 0;
    // key_enbl is the gate: accepting a key closes it, and key_reenable opens it again only after
    // enough ticks with the keys up. While OK is held, all 50 ticks leave it closed.
    auto handler = [&] {
        if (key_read() == KEY_OK && key_enbl == 1) {
            key_accept();
            ++accepted;
        }
    };
    keys(0, KEYL_OK);
    for (int tick = 0; tick < 50; ++tick) {
        handler();
        key_reenable();
    }
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(beep_request, 1);
    keys(0, 0);
    for (int tick = 0; tick < 3; ++tick) key_reenable();
    keys(0, KEYL_OK);
    handler();
    EXPECT_EQ(accepted, 1);  // three released ticks are not enough
    keys(0, 0);
    // This read with the keys up clears away the refused press before the four released ticks are
    // counted.
    key_read();
    for (int tick = 0; tick < 4; ++tick) key_reenable();
    keys(0, KEYL_OK);
    handler();
    EXPECT_EQ(accepted, 2);
}

TEST_F(KeyTest, SamplerBeepsOnANewPressAndTheAcceptDoesNotBeepAgain) {
    MTR_Tankscope_mode = 'D';
    keys(0, KEYL_UP);
    key_sampler();
    EXPECT_EQ(beep_request, 1);
    EXPECT_EQ(key_beeped, 1);
    // The request is cleared so that a second beep from key_accept would show. key_beeped records
    // that the sampler has already sounded this press; accepting uses it up.
    beep_request = 0;
    key_read();
    key_accept();
    EXPECT_EQ(beep_request, 0);
    EXPECT_EQ(key_beeped, 0);
    MTR_Tankscope_mode = 'E';
}

TEST_F(KeyTest, BeepLastsThreeSlowTicksAndARepeatRestartsIt) {
    MTR_Tankscope_mode = 'E';
    // Every fourth timer tick is a slow one, so from 3 the next call brings the count to 4. After
    // that, each group of four calls contains exactly one slow tick.
    pit0_count = 3;  // the next timer-0 tick is a slow tick
    auto slow_tick = [] {
        for (int i = 0; i < 4; ++i) pit0_timer();
    };
    beep();
    pit0_count = 3;
    pit0_timer();
    EXPECT_EQ(reg16(__IPSBAR, REG_DTMR0), 0x3B);
    slow_tick();
    // The tone is on from slow tick 1 and the repeat comes after tick 2. It is therefore still on
    // at ticks 3 and 4 and goes off at tick 5, three ticks counted from the one that takes up the
    // repeat.
    beep();  // requested again while sounding
    slow_tick();
    EXPECT_EQ(reg16(__IPSBAR, REG_DTMR0), 0x3B);
    slow_tick();
    EXPECT_EQ(reg16(__IPSBAR, REG_DTMR0), 0x3B);
    slow_tick();
    EXPECT_EQ(reg16(__IPSBAR, REG_DTMR0), 0x3A);
    EXPECT_EQ(beep_request, 0);
}

TEST_F(KeyTest, Pit0CountWrapsAndTheSlowTickStaysRegular) {
    // The count wraps to 0 after 27719, and 27720 is a multiple of four, so the wrap neither
    // stretches nor shortens the spacing of slow ticks.
    pit0_count = 27716;
    flash_count = 0;
    for (int i = 0; i < 8; ++i) pit0_timer();  // 27717..27719, 0, 1..4
    EXPECT_EQ(pit0_count, 4u);
    EXPECT_EQ(flash_count, 2);  // slow ticks at 0 and 4
}

TEST_F(KeyTest, MeterPauseEndsAtTwentyFiveAndHandsKeysBackAfterRelease) {
    pause_start(0);
    for (int i = 0; i < 24; ++i) meter_pause_tick();
    EXPECT_EQ(pause_flag, 1);
    meter_pause_tick();
    EXPECT_EQ(pause_flag, 0);
    // The end of the pause does not itself enable the keys; that is left to key_reenable, which
    // must find them released. One released tick is enough here, unlike the four needed after an
    // accepted key.
    EXPECT_EQ(key_enbl, 0);
    keys(0, 0);
    key_reenable();
    EXPECT_EQ(key_enbl, 1);
}
