// Digit conversions used by every ASCII parameter.
#include "limitedio.h"

#include "board.h"

// Converts fixed-width decimal text to a number and back. The sign is applied in unsigned
// arithmetic, where wrap-around is defined.
std::int32_t digits_to_int(const char* text, std::uint8_t n) {
    std::uint8_t i = 0;
    std::int32_t sign = 1;
    while (i < n && text[i] != 0 && (text[i] < '0' || text[i] > '9')) {
        if (text[i] == '-') sign = -sign;
        ++i;
    }
    std::uint32_t value = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
        ++i;
    }
    return static_cast<std::int32_t>(sign < 0 ? 0u - value : value);
}

void int_to_digits(char* text, std::uint8_t n, std::uint32_t value) {
    for (int i = n - 1; i >= 0; --i) {
        text[i] = static_cast<char>('0' + value % 10u);
        value /= 10u;
    }
    text[n] = 0;
    // A remainder means value needed more than n digits: 1234 at width 3 leaves 1 after "234".
    if (value != 0) fw_assert("limitedio", 99);
}
