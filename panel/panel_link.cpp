// The texts of the File menu's refusals and the assertion box's installation point.
#include "panel_link.h"

#include <utility>

namespace panel {

const char* const kLoadRefusedText = "Loading is only available at the 'SETUP?' menu.";
const char* const kLoadErrorCaption = "Load Error";
const char* const kSaveRefusedText = "Saving is only available while the instrument runs.";
const char* const kSaveErrorCaption = "Save Error";

namespace {
std::function<void(unsigned long, const char*)> g_assert_box;
}

void set_assert_box(std::function<void(unsigned long, const char*)> box) { g_assert_box = std::move(box); }
bool assert_box_installed() { return static_cast<bool>(g_assert_box); }
void call_assert_box(unsigned long line, const char* file) { g_assert_box(line, file); }

}  // namespace panel
