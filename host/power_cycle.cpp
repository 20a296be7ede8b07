// The firmware's RAM at power-up. The build gathers the firmware's initialised variables
// in the section fw_data and the zero-initialised ones in fw_bss (scripts/firmware-object.sh);
// the image of fw_data is taken before any firmware code runs and written back, with
// fw_bss cleared, when the unit loses power. The battery-backed variables keep their bytes.
#include "power_cycle.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "state_file.h"

extern "C" {
extern char __start_fw_data[] __attribute__((weak));
extern char __stop_fw_data[] __attribute__((weak));
extern char __start_fw_bss[] __attribute__((weak));
extern char __stop_fw_bss[] __attribute__((weak));
}

namespace host {

namespace {

std::vector<char>& image() {
    static std::vector<char> bytes;
    return bytes;
}
bool g_taken = false;

// Byte by byte and outside the address sanitizer: the ranges hold the sanitizer's red
// zones between the variables, which the program itself never touches.
__attribute__((no_sanitize("address"))) void copy_bytes(volatile char* to, const volatile char* from, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
}

__attribute__((no_sanitize("address"))) void clear_bytes(volatile char* to, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) to[i] = 0;
}

// Taken while static initialisation runs, before main and before any test body.
struct TakeAtStart {
    TakeAtStart() { firmware_ram_take_image(); }
} take_at_start;

}  // namespace

bool firmware_ram_known() { return __start_fw_data != nullptr && __start_fw_bss != nullptr; }

void firmware_ram_take_image() {
    if (g_taken) return;
    g_taken = true;
    if (__start_fw_data == nullptr) return;
    std::size_t n = static_cast<std::size_t>(__stop_fw_data - __start_fw_data);
    image().resize(n);
    copy_bytes(image().data(), __start_fw_data, n);
}

void firmware_ram_power_up() {
    // The battery-backed memory survives.
    std::vector<unsigned char> kept;
    for (const panel::NvRecord& r : panel::nv_records()) {
        const auto* p = static_cast<const unsigned char*>(r.data);
        kept.insert(kept.end(), p, p + r.size);
    }
    if (__start_fw_data != nullptr && image().size() == static_cast<std::size_t>(__stop_fw_data - __start_fw_data)) {
        copy_bytes(__start_fw_data, image().data(), image().size());
    }
    if (__start_fw_bss != nullptr) clear_bytes(__start_fw_bss, static_cast<std::size_t>(__stop_fw_bss - __start_fw_bss));
    std::size_t at = 0;
    for (const panel::NvRecord& r : panel::nv_records()) {
        std::memcpy(r.data, kept.data() + at, r.size);
        at += r.size;
    }
}

}  // namespace host
