// Fuzz target of the runner's command language: any text parses to commands or to one
// error naming a line of the text, never anything else.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<host::ParseError> error;
    auto commands = host::parse_script(text, error);
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    if (error) {
        if (!commands.empty() || error->line < 1 || static_cast<std::size_t>(error->line) > lines) std::abort();
        if (error->message.empty()) std::abort();
    }
    for (const host::Command& c : commands) {
        if (c.name.empty() || c.line < 1 || static_cast<std::size_t>(c.line) > lines) std::abort();
        if (c.name == "expect" && (c.number < 1 || c.number > 5)) std::abort();
        if (c.name == "level" && (c.number < 1 || c.number > 2 || c.number2 < 0 || c.number2 > 15000)) std::abort();
    }
    return 0;
}
