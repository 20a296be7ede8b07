// The simulated peripheral register block and the COM-port baud table.
#include "registers.h"

#include <sys/mman.h>

#include <cstring>

// Page-aligned, so that a reset can hand the pages back instead of writing 32 MiB of zeros.
alignas(4096) std::uint8_t __IPSBAR[IPSBAR_SIZE];
alignas(16) std::uint8_t __RTCBAR[RTCBAR_SIZE];
alignas(16) std::uint8_t __LCDBAR[LCDBAR_SIZE];
alignas(16) std::uint8_t __LCD2BAR[LCDBAR_SIZE];

// 32x divider of the peripheral clock.
const BaudEntry baud_table[7] = {
    {'1', 240, 9600, "9600"},  {'2', 480, 4800, "4800"},  {'3', 960, 2400, "2400"},
    {'4', 1920, 1200, "1200"}, {'5', 40, 57600, "57k6"},  {'6', 60, 38400, "38k4"},
    {'7', 120, 19200, "19k2"},
};

const BaudEntry* baud_lookup(char code) {
    for (const BaudEntry& e : baud_table) {
        if (e.code == code) return &e;
    }
    return nullptr;
}

void registers_reset(void) {
    // The process starts with the block zeroed; a later reset drops its pages, which read
    // back as zeros and cost memory only once they are touched again.
    static bool touched = false;
    if (touched && madvise(__IPSBAR, sizeof __IPSBAR, MADV_DONTNEED) != 0) std::memset(__IPSBAR, 0, sizeof __IPSBAR);
    touched = true;
    std::memset(__RTCBAR, 0, sizeof __RTCBAR);
    std::memset(__LCDBAR, 0, sizeof __LCDBAR);
    std::memset(__LCD2BAR, 0, sizeof __LCD2BAR);
}
