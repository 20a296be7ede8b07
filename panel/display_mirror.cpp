// Display mirror of the front panel: snapshots under the LCD mutex, glyph mapping and the
// cursor blink.
#include "display_mirror.h"

namespace panel {

namespace {

// Code-page characters 0x80..0x9F (the rest of the upper half is Latin-1).
const char32_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

struct GlyphRow {
    unsigned char byte;
    char32_t upper;       // lines 1 to 3
    char32_t lower;       // lines 4 and 5 outside menus
    char32_t lower_menu;  // lines 4 and 5 while opermode is 'C' (0 = leave the character)
};

// Each byte has at most one row, so the order of the rows does not matter. 0xDF and 0xFF need rows
// because code_page_char would otherwise give their Latin-1 letters.
const GlyphRow kGlyphs[] = {
    {0xDF, U'\u00B0', U'\u00B0', U'\u00B0'},
    {0xFF, U'\u2588', U'\u2588', U'\u2588'},
    {0x08, U'\u20B5', U'(', 0},
    {0x01, U'\u2534', U')', U'\u2191'},
    {0x02, U'\u00AE', U'\u2191', U'\u2191'},
    {0x03, U'\u256B', U'\u00BB', U'\u00BB'},
    {0x04, U'\u255E', U'\u00BB', U'\u00BB'},
    {0x05, U'\u1D6D', U'\u00B1', U'\u00B1'},
    {0x06, U'\u20AF', U'(', U'('},
    {0x07, U'\u25BA', U')', U')'},
};

char32_t code_page_char(unsigned char b) {
    if (b >= 0x20 && b <= 0x7E) return b;
    // The table starts at 0x80: byte 0x85 reads index 5, U+2026.
    if (b >= 0x80 && b <= 0x9F) return kCp1252High[b - 0x80];
    if (b >= 0xA0) return b;
    return U'\uFFFD';  // a control byte without a glyph
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes carry 4 + 6 + 6 bits: the cursor block U+2588 becomes E2 96 88.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Gives exactly one character per byte, so a column in the result is the same column in the
// firmware's text. DisplayDrawer::draw relies on this to place the cursor.
std::u32string map_line_u32(int line, std::string_view bytes, bool menu_mode) {
    std::u32string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        // Where char is signed, 0xDF would be negative and match neither the ranges nor a glyph
        // row.
        auto b = static_cast<unsigned char>(ch);
        char32_t shown = code_page_char(b);
        for (const GlyphRow& g : kGlyphs) {
            if (g.byte != b) continue;
            if (line <= 3) {
                shown = g.upper;
            } else if (menu_mode) {
                if (g.lower_menu != 0) shown = g.lower_menu;
            } else {
                shown = g.lower;
            }
            break;
        }
        out += shown;
    }
    return out;
}

}  // namespace

void DisplayMirror::update_screen(int line, char* buffer) {
    if (line < 1 || line > 5 || buffer == nullptr) return;
    // User glyph 0 is sent as 8 so that it does not end the text.
    if ((line == 1 || line == 5) && buffer[0] == 0) buffer[0] = 8;
    std::string& shown = vram_b_[static_cast<std::size_t>(line - 1)];
    // Only this side writes the lines, so it compares without the lock: the firmware's
    // refresh mostly sends the text the line already holds, and that costs no lock.
    if (shown == buffer) return;
    // Readers copy the strings under this mutex, so the text must not change outside it.
    std::lock_guard<std::mutex> lock(ghMutex_LCD_Sim);
    shown.assign(buffer);  // reuses the capacity: no allocation
}

// Writes the lines too, so it belongs on the same side as update_screen, whose comparison takes no
// lock.
void DisplayMirror::power_up() {
    {
        std::lock_guard<std::mutex> lock(ghMutex_LCD_Sim);
        for (std::size_t i = 0; i < vram_b_.size(); ++i) vram_b_[i] = kPowerUpLines[i];
    }
    // Cursor and mode are atomics outside the mutex, so a draw at this moment can pair the new
    // lines with the old cursor.
    cursor_on(false);
    cursor_move(1, 1);
    set_opermode('S');
}

std::string DisplayMirror::snapshot(int line) const {
    if (line < 1 || line > 5) return {};
    std::lock_guard<std::mutex> lock(ghMutex_LCD_Sim);
    return vram_b_[static_cast<std::size_t>(line - 1)];
}

std::array<std::string, 5> DisplayMirror::snapshots() const {
    // One lock for all five lines: the copy shows them at a single moment, which five calls of
    // snapshot() would not.
    std::lock_guard<std::mutex> lock(ghMutex_LCD_Sim);
    return vram_b_;
}

std::array<std::string, 5> DisplayMirror::shown_lines() const {
    auto raw = snapshots();
    bool menu = opermode() == 'C';
    std::array<std::string, 5> out;
    for (int n = 1; n <= 5; ++n) out[static_cast<std::size_t>(n - 1)] = map_display_line(n, raw[static_cast<std::size_t>(n - 1)], menu);
    return out;
}

std::string map_display_line(int line, std::string_view bytes, bool menu_mode) {
    return u32_to_utf8(map_line_u32(line, bytes, menu_mode));
}

std::array<std::u32string, 5> DisplayDrawer::draw() {
    auto raw = mirror_.snapshots();
    bool menu = mirror_.opermode() == 'C';
    std::array<std::u32string, 5> out;
    for (int n = 1; n <= 5; ++n) out[static_cast<std::size_t>(n - 1)] = map_line_u32(n, raw[static_cast<std::size_t>(n - 1)], menu);
    // The blink phase advances only while the cursor is on and otherwise stays where it stopped.
    if (mirror_.cursor_on()) {
        // The count runs 0..9 and the block shows at 0, 1 and 2: at one draw per 100 ms, lit for
        // 300 ms of each second.
        cursor_flash_count_ = (cursor_flash_count_ + 1) % 10;
        int line = mirror_.cursor_line();
        int row = mirror_.cursor_row();
        if (cursor_flash_count_ <= 2 && line >= 1 && line <= 5) {
            auto& text = out[static_cast<std::size_t>(line - 1)];
            // The row counts from 0, so row 1 covers the second character. The block replaces a
            // character and never lengthens the line: a row past the text's end draws nothing.
            if (row >= 0 && static_cast<std::size_t>(row) < text.size()) text[static_cast<std::size_t>(row)] = U'\u2588';
        }
    }
    return out;
}

std::string u32_to_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

// Expects well-formed UTF-8, as u32_to_utf8 writes it: continuation bytes are not checked.
std::u32string utf8_to_u32(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        char32_t c;
        std::size_t n;
        if (b < 0x80) { c = b; n = 1; }
        else if ((b >> 5) == 6) { c = b & 0x1F; n = 2; }
        else if ((b >> 4) == 14) { c = b & 0x0F; n = 3; }
        else { c = b & 0x07; n = 4; }
        // A sequence cut off by the end of the text is dropped, and nothing is read past the end.
        if (i + n > s.size()) break;
        // Each further byte adds six bits: E2 96 88 goes from 0x2 through 0x96 to 0x2588.
        for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += c;
        i += n;
    }
    return out;
}

}  // namespace panel
