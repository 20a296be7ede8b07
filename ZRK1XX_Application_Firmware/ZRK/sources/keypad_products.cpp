// Meter product records as the load-product screens walk them: the empty-record test and
// the product cursor.
#include <cstdint>

#include "board.h"
#include "keypad.h"
#include "metering.h"

std::uint8_t product_cursor;

namespace {
constexpr int kUsedRecords = 12;
constexpr int kStoredRecords = sizeof K01K12_table / sizeof K01K12_table[0];
constexpr int kNameStart = 14;
constexpr int kNameLength = 8;
}  // namespace

std::uint8_t product_record_empty(int index) {
    if (index < 0) fw_assert("keypad", 1130);
    if (index > 12) fw_assert("keypad", 1131);
    // Records 13..19 exist in storage and are read as they are; beyond the storage there is
    // no record to read, and such an index counts as empty.
    if (index < 0 || index >= kStoredRecords) return 1;
    for (int i = kNameStart; i < kNameStart + kNameLength; ++i) {
        if (K01K12_table[index][i] != ' ') return 0;
    }
    return 1;
}

namespace {

// Twelve steps include the wrap, so they may miss the one record with a name or end on the
// wrap value itself; the cursor then stays on a record instead.
void product_cursor_not_found(std::uint8_t start) {
    product_cursor = start < kUsedRecords ? start : 0;
}

}  // namespace

void next_product(void) {
    const std::uint8_t start = product_cursor;
    // 255 + 1 wraps to 0, so the step after the last record is record 0.
    for (int step = 0; step < kUsedRecords; ++step) {
        ++product_cursor;
        if (product_cursor < kUsedRecords) {
            if (!product_record_empty(product_cursor)) return;
        } else {
            product_cursor = 255;
        }
    }
    product_cursor_not_found(start);
}

void previous_product(void) {
    const std::uint8_t start = product_cursor;
    // Below 0 the cursor wraps to 255; it is then set to 12 so that the next step gives 11.
    for (int step = 0; step < kUsedRecords; ++step) {
        --product_cursor;
        if (product_cursor < kUsedRecords) {
            if (!product_record_empty(product_cursor)) return;
        } else {
            product_cursor = kUsedRecords;
        }
    }
    product_cursor_not_found(start);
}
