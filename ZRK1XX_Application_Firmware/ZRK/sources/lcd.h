// Display driver: the five line buffers and the operations that show them on the two
// character-display controllers.
#pragma once

#include <cstdint>

constexpr int LCD_LINE1_CHARS = 14;
constexpr int LCD_LINE_CHARS = 24;
// The character code of user glyph 0: a 0 byte would end the line's text.
constexpr char LCD_GLYPH0 = 0x08;

extern char vram1[LCD_LINE1_CHARS + 1];
extern char vram2[LCD_LINE_CHARS + 1];
extern char vram3[LCD_LINE_CHARS + 1];
extern char vram4[LCD_LINE_CHARS + 1];
extern char vram5[LCD_LINE_CHARS + 1];

extern std::uint8_t lcd_error;           // 1 when the display wait has timed out
extern std::uint8_t lcd_command_latch;   // receives controller commands; nothing reads it
extern std::uint8_t lcd_wait_inner;      // display-wait counters
extern std::uint8_t lcd_wait_outer;

// Buffer of line 1..5 (nullptr for another number) and its character count.
char* lcd_line_buffer(std::uint8_t line);
int lcd_line_chars(std::uint8_t line);

void lcd_show_line(std::uint8_t line);
void lcd_fill_line(std::uint8_t line);
void lcd_clear_line(std::uint8_t line);
void lcd_blank_all(void);
void lcd_cursor_on(void);
void lcd_cursor_off(void);
void lcd_cursor_move(std::uint8_t line, std::uint8_t column);
void lcd_load_menu_glyphs(void);
void lcd_load_main_glyphs(void);
// Loads only the two bracket glyphs of the main set into controller 2 (TANKSCOPE entry).
void lcd_load_controller2_glyphs(void);

// Incremental refresh: one step per call of the current line's routine.
void lcd_refresh_step1(void);
void lcd_refresh_step2(void);
void lcd_refresh_step3(void);
void lcd_refresh_step4(void);
void lcd_refresh_step5(void);
void lcd_refresh_reset(void);
std::uint8_t lcd_refresh_current_line(void);
bool lcd_refresh_address_sent(std::uint8_t line);

void lcd_wait_ready(void);
void lcd_wait_reset(void);

// Copies a text of exactly the line's width into the buffer (the terminator stays 0).
void lcd_put_text(std::uint8_t line, const char* text);
