// Display driver: line buffers, showing and filling lines, cursor, glyph sets, the
// incremental refresh and the display wait.
#include "lcd.h"

#include <cstring>

#include "board.h"
#include "rtos.h"
#include "registers.h"

// Keeps the text of five display lines in RAM and writes it to two controllers, either a whole
// line at once or one small step per call. Both ways look up buffer, length and controller in the
// same line table. Changing a buffer alone doesn't alter the display; a show call or the refresh
// steps must follow. The refresh works on one line at a time and moves on only when that line is
// complete, so all five step functions have to keep being called.
char vram1[LCD_LINE1_CHARS + 1];
char vram2[LCD_LINE_CHARS + 1];
char vram3[LCD_LINE_CHARS + 1];
char vram4[LCD_LINE_CHARS + 1];
char vram5[LCD_LINE_CHARS + 1];

std::uint8_t lcd_error;
std::uint8_t lcd_command_latch;
std::uint8_t lcd_wait_inner;
std::uint8_t lcd_wait_outer;

namespace {

struct LineInfo {
    char* buffer;
    // Visible cells only; each buffer has one more byte for the terminating zero.
    int chars;
    std::uint8_t* controller;
    std::uint8_t address_command;  // display-memory address of the line's first cell
};

const LineInfo kDisplayLines[5] = {
    {vram1, LCD_LINE1_CHARS, __LCDBAR, 0x80},
    {vram2, LCD_LINE_CHARS, __LCDBAR, 0x8E},
    {vram3, LCD_LINE_CHARS, __LCDBAR, 0xCE},
    {vram4, LCD_LINE_CHARS, __LCD2BAR, 0x80},
    {vram5, LCD_LINE_CHARS, __LCD2BAR, 0xC0},
};

// Line numbers start at 1; 0 and anything above 5 give null, which callers must test unless they
// pass a fixed valid line.
const LineInfo* line_info(std::uint8_t line) {
    return (line >= 1 && line <= 5) ? &kDisplayLines[line - 1] : nullptr;
}

// Glyph sets: 8 rows each, top row first, bit 4 the leftmost pixel.
const std::uint8_t kMenuGlyphs[8][8] = {
    {0x1C, 0x14, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00},  // small degree mark
    {0x01, 0x03, 0x07, 0x0F, 0x1F, 0x03, 0x03, 0x03},  // up arrow, left half
    {0x10, 0x18, 0x1C, 0x1E, 0x1F, 0x18, 0x18, 0x18},  // up arrow, right half
    {0x00, 0x00, 0x1F, 0x1F, 0x1F, 0x1F, 0x00, 0x00},  // thick bar
    {0x08, 0x0C, 0x1E, 0x1F, 0x1F, 0x1E, 0x0C, 0x08},  // right-pointing arrow
    {0x04, 0x04, 0x1F, 0x04, 0x04, 0x00, 0x1F, 0x00},  // plus-minus
    {0x07, 0x0E, 0x1C, 0x1C, 0x1C, 0x0E, 0x07, 0x00},  // left bracket
    {0x1C, 0x0E, 0x07, 0x07, 0x07, 0x0E, 0x1C, 0x00},  // right bracket
};

const std::uint8_t kMainGlyphs[8][8] = {
    {0x1F, 0x1B, 0x15, 0x17, 0x15, 0x1B, 0x1F, 0x00},  // inverse symbol
    {0x04, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},  // short bar
    {0x00, 0x00, 0x00, 0x00, 0x18, 0x14, 0x18, 0x14},  // small R, lower half
    {0x1C, 0x14, 0x1C, 0x00, 0x18, 0x14, 0x18, 0x14},  // degree mark over small R
    {0x04, 0x04, 0x04, 0x00, 0x18, 0x14, 0x18, 0x14},  // bar over small R
    {0x00, 0x00, 0x00, 0x00, 0x0E, 0x05, 0x05, 0x0E},  // small D, lower half
    {0x1C, 0x14, 0x1C, 0x00, 0x0E, 0x05, 0x05, 0x0E},  // degree mark over small D
    {0x08, 0x0C, 0x1E, 0x1F, 0x1F, 0x1E, 0x0C, 0x08},  // right-pointing arrow
};

// The brackets are entries 0 and 1 here but 6 and 7 in the menu set.
const std::uint8_t kMainController2Glyphs[2][8] = {
    {0x07, 0x0E, 0x1C, 0x1C, 0x1C, 0x0E, 0x07, 0x00},  // left bracket
    {0x1C, 0x0E, 0x07, 0x07, 0x07, 0x0E, 0x1C, 0x00},  // right bracket
};

// Rows go out as one unbroken run, 8 bytes a glyph, so a full set of 8 takes 64 writes and the
// two-glyph set 16.
void load_glyphs(std::uint8_t* controller, const std::uint8_t (*glyphs)[8], int count) {
    for (int g = 0; g < count; ++g) {
        for (int row = 0; row < 8; ++row) {
            lcd_command_latch = 0;
            reg8_write(controller, LCD_DATA, glyphs[g][row]);
        }
    }
}

void glyph_load_pause(void) {
    lcd_command_latch = 0;
    for (int i = 0; i < 4; ++i) Delay_Loop(4095);
}

// Incremental refresh state.
std::uint8_t g_refresh_line = 1;
bool g_address_sent[5];
int g_char_index[5];

void refresh_step(std::uint8_t line) {
    // A call for a line whose turn it isn't leaves all state alone. This also keeps line within 1
    // to 5, which the unchecked li below relies on.
    if (g_refresh_line != line) return;
    const LineInfo* li = line_info(line);
    int i = line - 1;
    SIMULATION_LCD_SCREEN(line);
    if (!g_address_sent[i]) {
        lcd_command_latch = li->address_command;
        g_address_sent[i] = true;
        g_char_index[i] = 0;
        return;
    }
    reg8_write(li->controller, LCD_DATA, static_cast<std::uint8_t>(li->buffer[g_char_index[i]]));
    if (++g_char_index[i] >= li->chars) {
        g_address_sent[i] = false;
        g_char_index[i] = 0;
        g_refresh_line = static_cast<std::uint8_t>(line == 5 ? 1 : line + 1);
    }
}

}  // namespace

// Hands out the live buffer, not a copy; writers must stay within lcd_line_chars(line) characters
// to keep the terminator.
char* lcd_line_buffer(std::uint8_t line) {
    const LineInfo* li = line_info(line);
    return li ? li->buffer : nullptr;
}

// An invalid line has length 0, so a loop over its characters does nothing.
int lcd_line_chars(std::uint8_t line) {
    const LineInfo* li = line_info(line);
    return li ? li->chars : 0;
}

void lcd_show_line(std::uint8_t line) {
    SIMULATION_LCD_SCREEN(line);
    const LineInfo* li = line_info(line);
    if (li == nullptr) return;
    lcd_command_latch = 0;
    for (int i = 0; i < li->chars; ++i) {
        reg8_write(li->controller, LCD_DATA, static_cast<std::uint8_t>(li->buffer[i]));
        lcd_command_latch = 0;
    }
}

// Overwrites the stored text too, so the caller must put it back to show it again. The terminator
// lies past the filled range and survives.
void lcd_fill_line(std::uint8_t line) {
    const LineInfo* li = line_info(line);
    if (li == nullptr) return;
    std::memset(li->buffer, 0xFF, static_cast<std::size_t>(li->chars));
    lcd_show_line(line);
}

void lcd_clear_line(std::uint8_t line) {
    const LineInfo* li = line_info(line);
    if (li == nullptr) return;
    std::memset(li->buffer, ' ', static_cast<std::size_t>(li->chars));
    lcd_show_line(line);
}

// Touches the buffers only and, unlike lcd_clear_line, also writes the terminators.
void lcd_blank_all(void) {
    for (const LineInfo& li : kDisplayLines) {
        std::memset(li.buffer, ' ', static_cast<std::size_t>(li.chars));
        li.buffer[li.chars] = 0;
    }
}

// Copies the full line width without looking for a terminating zero, so text must have at least
// that many readable bytes; shorter strings need padding with spaces first.
void lcd_put_text(std::uint8_t line, const char* text) {
    const LineInfo* li = line_info(line);
    if (li == nullptr) return;
    std::memcpy(li->buffer, text, static_cast<std::size_t>(li->chars));
    li->buffer[li->chars] = 0;
}

void lcd_cursor_on(void) {
    SIMULATION_LCD_CURSOR_ON();
    lcd_command_latch = 0;
}

void lcd_cursor_off(void) {
    SIMULATION_LCD_CURSOR_OFF();
    lcd_command_latch = 0;
}

void lcd_cursor_move(std::uint8_t line, std::uint8_t column) {
    SIMULATION_LCD_CURSOR_MOVE(line, column);
    if (line >= 1 && line <= 5) lcd_command_latch = 0;
}

void lcd_load_menu_glyphs(void) {
    glyph_load_pause();
    load_glyphs(__LCDBAR, kMenuGlyphs, 8);
    load_glyphs(__LCD2BAR, kMenuGlyphs, 8);
}

// The second controller gets just the two brackets, not the main set.
void lcd_load_main_glyphs(void) {
    glyph_load_pause();
    load_glyphs(__LCDBAR, kMainGlyphs, 8);
    load_glyphs(__LCD2BAR, kMainController2Glyphs, 2);
}

void lcd_load_controller2_glyphs(void) {
    glyph_load_pause();
    load_glyphs(__LCD2BAR, kMainController2Glyphs, 2);
}

void lcd_refresh_step1(void) { refresh_step(1); }
void lcd_refresh_step2(void) { refresh_step(2); }
void lcd_refresh_step3(void) { refresh_step(3); }
void lcd_refresh_step4(void) { refresh_step(4); }
void lcd_refresh_step5(void) { refresh_step(5); }

void lcd_refresh_reset(void) {
    g_refresh_line = 1;
    for (int i = 0; i < 5; ++i) {
        g_address_sent[i] = false;
        g_char_index[i] = 0;
    }
}

std::uint8_t lcd_refresh_current_line(void) { return g_refresh_line; }

// True from a line's address step until its last character is written, and false for an invalid
// line.
bool lcd_refresh_address_sent(std::uint8_t line) {
    return line >= 1 && line <= 5 && g_address_sent[line - 1];
}

void lcd_wait_ready(void) {
    taskENTER_CRITICAL();
    taskEXIT_CRITICAL();
    lcd_wait_inner = 0;
    ++lcd_wait_outer;
    // A time-out counts only while a controller still reports busy: a display that is ready
    // is no fault (the error would close the valves of a running delivery).
    bool busy = (reg8(__LCDBAR, LCD_CMD) & 0x80) != 0 || (reg8(__LCD2BAR, LCD_CMD) & 0x80) != 0;
    if (busy && (lcd_wait_inner >= 127 || lcd_wait_outer >= 127)) lcd_error = 1;
}

// lcd_wait_ready only ever sets lcd_error, so a recorded time-out stays until it is cleared here
// or by other code.
void lcd_wait_reset(void) {
    lcd_wait_inner = 0;
    lcd_wait_outer = 0;
    lcd_error = 0;
}
