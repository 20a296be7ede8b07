// Digit conversions between fixed-width ASCII parameters and numbers.
#pragma once

#include <cstdint>

// Value of at most n characters of text (stops at a 0 byte); leading non-digits are
// skipped, each '-' among them inverting the sign.
std::int32_t digits_to_int(const char* text, std::uint8_t n);
// Writes the n low-order decimal digits of value, most significant first, then a 0 byte.
void int_to_digits(char* text, std::uint8_t n, std::uint32_t value);

// A character '0'..'9'.
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// The first n characters are all digits.
inline bool all_digits(const char* text, int n) {
    for (int i = 0; i < n; ++i) {
        if (!is_digit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}
inline bool all_digits(const std::uint8_t* text, int n) { return all_digits(reinterpret_cast<const char*>(text), n); }
