// The front panel's copy of the five display lines and the cursor, and the drawing rules
// (glyph mapping, flashing block cursor). No toolkit: the window and the headless runner
// both draw from here.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace panel {

// ghMutex_LCD_Sim guards the snapshots (taken on the firmware side by update_screen,
// read by the drawing side).
class DisplayMirror {
public:
    // Takes line n (1..5) from the firmware's buffer, up to its first 0 byte.
    void update_screen(int line, char* buffer);

    void cursor_on(bool on) { cursor_on_.store(on, std::memory_order_relaxed); }
    void cursor_move(int line, int row) {
        cursor_line_.store(line, std::memory_order_relaxed);
        cursor_row_.store(row, std::memory_order_relaxed);
    }
    bool cursor_on() const { return cursor_on_.load(std::memory_order_relaxed); }
    int cursor_line() const { return cursor_line_.load(std::memory_order_relaxed); }
    int cursor_row() const { return cursor_row_.load(std::memory_order_relaxed); }

    // Lines 4 and 5 map the brackets differently inside menus ('C').
    void set_opermode(std::uint32_t mode) { opermode_.store(mode, std::memory_order_relaxed); }
    std::uint32_t opermode() const { return opermode_.load(std::memory_order_relaxed); }

    // Raw snapshot bytes of line n (the panel's Vram1b..Vram5b).
    std::string snapshot(int line) const;
    std::array<std::string, 5> snapshots() const;

    // The five lines as the panel shows them (UTF-8), without the cursor.
    std::array<std::string, 5> shown_lines() const;

    std::mutex& lcd_mutex() { return ghMutex_LCD_Sim; }

    // Back to what the panel shows before the firmware first writes (a power cycle).
    void power_up();

private:
    static constexpr const char* kPowerUpLines[5] = {"12345678901234", "123456789012345678901234",
                                                     "123456789012345678901234", "123456789012345678901234",
                                                     "123456789012345678901234"};
    mutable std::mutex ghMutex_LCD_Sim;
    std::array<std::string, 5> vram_b_{kPowerUpLines[0], kPowerUpLines[1], kPowerUpLines[2], kPowerUpLines[3],
                                       kPowerUpLines[4]};
    std::atomic<bool> cursor_on_{false};
    std::atomic<int> cursor_line_{1};
    std::atomic<int> cursor_row_{1};
    std::atomic<std::uint32_t> opermode_{'S'};
};

// Glyph mapping of one line: the firmware's bytes to the characters the panel shows.
std::string map_display_line(int line, std::string_view bytes, bool menu_mode);

// Timer-2 drawing state: the cursor blink phase and the working copies.
class DisplayDrawer {
public:
    explicit DisplayDrawer(const DisplayMirror& mirror) : mirror_(mirror) {}
    // One 100 ms draw: returns the five texts with the cursor block drawn while lit.
    std::array<std::u32string, 5> draw();
    int cursor_flash_count() const { return cursor_flash_count_; }

private:
    const DisplayMirror& mirror_;
    int cursor_flash_count_ = 0;
};

std::u32string utf8_to_u32(std::string_view s);
std::string u32_to_utf8(std::u32string_view s);

}  // namespace panel
