// Digit conversions between fixed-width ASCII parameters and numbers.
#pragma once

#include <cstdint>

// Value of at most n characters of text (stops at a 0 byte); leading non-digits are
// skipped, each '-' among them inverting the sign.
std::int32_t digits_to_int(const char* text, std::uint8_t n);
// Writes the n low-order decimal digits of value, most significant first, then a 0 byte.
void int_to_digits(char* text, std::uint8_t n, std::uint32_t value);
