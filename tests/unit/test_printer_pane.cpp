// Printer pane: a long run keeps the newest text within its bound, and the runner's and
// the window's views of it stay consistent when the oldest text gives way.
#include <gtest/gtest.h>

#include <string>

#include "printer_pane.h"

namespace {

void print(panel::PrinterPane& pane, const std::string& text) {
    for (char c : text) pane.print_char(static_cast<signed char>(c));
    pane.drain();
}

TEST(PrinterPane, ALongRunKeepsTheNewestTextWithinItsBound) {
    panel::PrinterPane pane;
    const std::string line = "VOLUME               00012.3 L\n";  // 31 bytes
    std::size_t total = 0;
    for (int ticket = 0; ticket < 4000; ++ticket) {
        std::string t;
        for (int i = 0; i < 20; ++i) t += line;
        print(pane, t);
        total += t.size();
        ASSERT_LE(pane.text().size(), panel::kPrinterPaneLimit);
    }
    EXPECT_GT(total, 2 * panel::kPrinterPaneLimit);
    // What is kept starts at a line and ends with the newest bytes.
    std::string kept = pane.text();
    EXPECT_EQ(kept.substr(0, line.size()), line);
    EXPECT_EQ(kept.substr(kept.size() - line.size()), line);

    // A clear mark and the window's position survive the oldest text giving way.
    pane.clear_mark();
    (void)pane.take_new_text();
    print(pane, "NEW TICKET\n");
    EXPECT_EQ(pane.text_since_clear(), "NEW TICKET\n");
    EXPECT_EQ(pane.take_new_text(), "NEW TICKET\n");
    for (int i = 0; i < 40000; ++i) print(pane, line);
    EXPECT_LE(pane.text_since_clear().size(), panel::kPrinterPaneLimit);
    EXPECT_EQ(pane.take_new_text(), pane.text());  // the window gets what is still there
}

}  // namespace
