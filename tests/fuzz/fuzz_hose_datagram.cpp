// Fuzz target of the hose's datagrams: any bytes are either one well-formed datagram or
// refused, and a taken one reads back as it was written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "peers/hose.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::uint64_t source = 0, ml = 0;
    if (!host::hose::parse_datagram(text, source, ml)) return 0;
    char again[64];
    int n = std::snprintf(again, sizeof again, "ZRKHOSE %016llx %llu\n", static_cast<unsigned long long>(source),
                          static_cast<unsigned long long>(ml));
    // Leading zeros of the total are the one freedom the form has.
    std::uint64_t s2 = 0, ml2 = 0;
    if (n <= 0 || !host::hose::parse_datagram(std::string_view(again, static_cast<std::size_t>(n)), s2, ml2)) std::abort();
    if (s2 != source || ml2 != ml) std::abort();
    return 0;
}
