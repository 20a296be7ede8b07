// --persist: how changes of the battery-backed memory are coalesced into writes in real and
// virtual time, and that the file written is the memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "persist.h"
#include "state_file.h"

namespace fs = std::filesystem;

namespace {

using sim::kMillisecond;
using sim::kSecond;

struct PersistTest : ::testing::Test {
    fs::path file = fs::temp_directory_path() / ("zrk-persist-" + std::to_string(::getpid()) + ".bin");
    std::vector<unsigned char> saved;
    void SetUp() override {
        saved = panel::encode_state();
        host::persist::start(file.string());
    }
    void TearDown() override {
        host::persist::finish();
        panel::decode_state(saved);
        fs::remove(file);
    }
    // A store into the memory, as the firmware's would be.
    static void store(unsigned char v) { *static_cast<unsigned char*>(panel::nv_records()[5].data) = v; }
};

TEST_F(PersistTest, RealTimeWritesAChangeAtOnceThenAtMostOnceASimulatedSecond) {
    const auto rt = sim::ClockMode::RealTime;
    host::persist::check(10 * kMillisecond, rt);
    EXPECT_EQ(host::persist::handovers(), 0u) << "nothing changed";
    store(1);
    host::persist::check(20 * kMillisecond, rt);
    EXPECT_EQ(host::persist::handovers(), 1u) << "the first change goes at once";
    // A burst of changes every burst for most of a second: held back until the second is up.
    for (int i = 0; i < 50; ++i) {
        store(static_cast<unsigned char>(2 + i));
        host::persist::check((40 + 16 * i) * kMillisecond, rt);
    }
    EXPECT_EQ(host::persist::handovers(), 1u);
    host::persist::check(1020 * kMillisecond, rt);
    EXPECT_EQ(host::persist::handovers(), 2u);
    host::persist::check(3000 * kMillisecond, rt);
    EXPECT_EQ(host::persist::handovers(), 2u) << "no change, no write";
}

TEST_F(PersistTest, VirtualTimeWritesAtTheEndOfEachBurstAndTheLastStateAtTheEnd) {
    const auto vt = sim::ClockMode::Virtual;
    // Changes in each of five simulated seconds: one write, after the first quiet second.
    for (int s = 1; s <= 5; ++s) {
        store(static_cast<unsigned char>(s));
        host::persist::check(s * kSecond, vt);
    }
    EXPECT_EQ(host::persist::handovers(), 0u);
    host::persist::check(6 * kSecond, vt);
    EXPECT_EQ(host::persist::handovers(), 1u);
    // Checks between the seconds cost nothing and see nothing.
    store(42);
    host::persist::check(6 * kSecond + 500 * kMillisecond, vt);
    EXPECT_EQ(host::persist::handovers(), 1u);
    // The run ends mid-burst: the last state is written and the file is the memory.
    host::persist::finish();
    EXPECT_EQ(host::persist::handovers(), 2u);
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(on_disk, panel::encode_state());
}

}  // namespace
