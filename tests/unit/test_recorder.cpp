// The recorder writes times and bytes the runner reads back exactly.
#include <gtest/gtest.h>

#include "recorder.h"
#include "script.h"

namespace {

TEST(Recorder, WaitsReadBackToTheNanosecond) {
    // 1000000001 is one nanosecond past a second, so text rounded to a coarser unit would read
    // back different.
    const std::uint64_t cases[] = {1, 999, 20000, 250000000, 1000000001, 7283349999, 60000000000, 99999999999999};
    for (std::uint64_t ns : cases) {
        auto back = host::parse_duration(host::recorder::duration_text(ns));
        ASSERT_TRUE(back.has_value()) << host::recorder::duration_text(ns);
        EXPECT_EQ(*back, ns) << host::recorder::duration_text(ns);
    }
    // The round trip accepts any spelling that parses back; this pins the short one.
    EXPECT_EQ(host::recorder::duration_text(250000000), "250ms");
}

TEST(Recorder, SerialBytesReadBackExactly) {
    std::string all;
    // An int counter, since an 8-bit one could never reach 256. The bytes include NUL, quotes and
    // line ends.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::optional<host::ParseError> error;
    auto cmd = host::parse_line("serial 2 send " + host::recorder::quoted(all), 1, error);
    ASSERT_TRUE(cmd.has_value()) << (error ? error->message : "");
    EXPECT_EQ(cmd->text, all);
}

}  // namespace
