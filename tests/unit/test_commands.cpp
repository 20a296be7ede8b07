// The runner's command table: every row parses, `help` fits a terminal, the README lists
// exactly the table's words, a mistyped command names the nearest one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "commands.h"

namespace {

// Checks the command table against what is generated from it and against itself. The README test
// reads the file from disk, cuts out the text between the two marker lines and compares it with
// host::command_markdown(); with the update variable set it first rewrites that block, so the
// comparison then reads the new file. The other tests walk the rows directly or go through the
// help text, the nearest-word search and the line parser.
const std::string kReadme = std::string(ZRK_TEST_DATA) + "/../README.md";
const std::string kOpen = "<!-- commands -->\n", kClose = "<!-- /commands -->";

std::string readme_text() {
    std::ifstream in(kReadme);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string readme_block() {
    std::string text = readme_text();
    std::size_t a = text.find(kOpen), b = text.find(kClose);
    // A missing or reversed marker pair yields this sentence, so the failed comparison prints the
    // cause.
    if (a == std::string::npos || b == std::string::npos || b < a) return "(no commands block in README.md)";
    return text.substr(a + kOpen.size(), b - a - kOpen.size());
}

// ZRK_UPDATE_README=1 rewrites the README's block from the table.
void update_readme() {
    std::string text = readme_text();
    std::size_t a = text.find(kOpen), b = text.find(kClose);
    if (a == std::string::npos || b == std::string::npos || b < a) return;
    text.replace(a + kOpen.size(), b - a - kOpen.size(), host::command_markdown());
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // readme_block() reads the file again.
    std::ofstream(kReadme, std::ios::binary) << text;
}

}  // namespace

TEST(Commands, TheReadmeTableIsTheCommandTable) {
    // Only the variable's presence counts: an empty value or "0" also triggers the rewrite.
    if (std::getenv("ZRK_UPDATE_README") != nullptr) update_readme();
    EXPECT_EQ(readme_block(), host::command_markdown())
        << "run ZRK_UPDATE_README=1 unit_tests --gtest_filter=Commands.TheReadme* to write the table into README.md";
}

TEST(Commands, HelpFitsEightyColumnsAndNamesEveryCommand) {
    std::string help = host::command_help_text(80);
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line)) EXPECT_LE(line.size(), 80u) << line;
    for (const host::CommandRow& c : host::command_table()) EXPECT_NE(help.find(c.usage), std::string::npos) << c.usage;
}

TEST(Commands, EveryRowHasAHandlerAndHelp) {
    std::set<std::pair<std::string, std::string>> seen;
    for (const host::CommandRow& c : host::command_table()) {
        EXPECT_NE(c.handler, nullptr) << c.usage;
        EXPECT_NE(std::string(c.what), "") << c.usage;
        // rfind with position 0 tries the start only, so this is a prefix test.
        EXPECT_EQ(std::string(c.usage).rfind(c.name, 0), 0u) << c.usage;
        // Several rows may share a word if their sub-words differ; a null sub counts as "", so one
        // word can have just one row without a sub-word.
        EXPECT_TRUE(seen.insert({c.name, c.sub ? c.sub : ""}).second) << "two rows for " << c.usage;
    }
}

TEST(Commands, AMistypedCommandNamesTheNearestOne) {
    struct Row {
        const char* typed;
        const char* nearest;
    };
    const Row rows[] = {{"wiat", "wait"}, {"pres", "press"}, {"expcet", "expect"}, {"relay", "relays"},
                        {"untl-printer", "until-printer"}, {"xyzzy", ""}, {"q", ""}};
    for (const Row& r : rows) EXPECT_EQ(host::nearest_command(r.typed), r.nearest) << r.typed;
    std::optional<host::ParseError> err;
    host::parse_line("wiat 2s", 3, err);
    // Stops here when no error was reported, since the next line dereferences it.
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, "unknown command 'wiat' (did you mean 'wait'?)");
}
