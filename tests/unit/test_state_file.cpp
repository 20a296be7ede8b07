// State file: the record layout, the line-end translation, truncated files, and saves that
// fail or stop half-way without harming the previous file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "metering.h"
#include "registers.h"
#include "state_file.h"
#include "tankscope.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

void zero_all_records() {
    for (const panel::NvRecord& r : panel::nv_records()) std::memset(r.data, 0, r.size);
}

// Every variable's bytes, in file order.
Bytes memory_image() {
    Bytes out;
    for (const panel::NvRecord& r : panel::nv_records()) {
        const auto* p = static_cast<const unsigned char*>(r.data);
        out.insert(out.end(), p, p + r.size);
    }
    return out;
}

Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Offset of each record's tag in a file whose data holds no 0x0A byte.
std::vector<std::size_t> tag_offsets() {
    std::vector<std::size_t> offsets;
    std::size_t at = 0;
    for (const panel::NvRecord& r : panel::nv_records()) {
        offsets.push_back(at);
        at += std::strlen(r.tag) + r.size + 3;  // the end marker is stored as 0D 0D 0A
    }
    offsets.push_back(at);
    return offsets;
}

struct StateFileTest : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        zero_all_records();
        dir = fs::temp_directory_path() /
              ("zrk_state_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
        zero_all_records();
    }
    // Names in the folder other than the given file (left-over temporary files).
    std::vector<std::string> others(const std::string& keep) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            if (e.path().filename() != keep) names.push_back(e.path().filename().string());
        }
        return names;
    }
};

TEST_F(StateFileTest, LayoutHasEveryRecordAtItsOffsetAndTheExpectedSize) {
    const auto& records = panel::nv_records();
    ASSERT_EQ(records.size(), 192u);
    std::size_t tags = 0, data = 0;
    for (const auto& r : records) {
        tags += std::strlen(r.tag);
        data += r.size;
    }
    EXPECT_EQ(tags, 2825u);
    EXPECT_EQ(data, 62113u);

    Bytes file = panel::encode_state();
    std::vector<std::size_t> offsets = tag_offsets();
    ASSERT_EQ(file.size(), 65514u);
    ASSERT_EQ(offsets.back(), file.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(records[i].tag);
        std::size_t len = std::strlen(records[i].tag);
        EXPECT_EQ(std::string(file.begin() + static_cast<long>(offsets[i]),
                              file.begin() + static_cast<long>(offsets[i] + len)),
                  records[i].tag);
        std::size_t end = offsets[i + 1] - 3;
        EXPECT_EQ(file[end], 0x0D);
        EXPECT_EQ(file[end + 1], 0x0D);
        EXPECT_EQ(file[end + 2], 0x0A);
    }
    EXPECT_EQ(std::string(records[38].tag), "R5_port=");
    EXPECT_EQ(records[38].size, 1u);
    EXPECT_EQ(offsets[39] - offsets[38], 8u + 1u + 3u);
}

TEST_F(StateFileTest, EveryVariableRoundTripsThroughAFile) {
    // Random bytes, rich in the bytes the translation touches.
    std::mt19937 rng(12345);
    const unsigned char special[] = {0x0A, 0x0D, 0x1A, 0xFF, 0x00};
    std::size_t lf = 0;
    for (const auto& r : panel::nv_records()) {
        auto* p = static_cast<unsigned char*>(r.data);
        for (std::size_t i = 0; i < r.size; ++i) {
            p[i] = (rng() % 4 == 0) ? special[rng() % sizeof special] : static_cast<unsigned char>(rng());
            if (p[i] == 0x0A) ++lf;
        }
    }
    Bytes before = memory_image();
    fs::path file = dir / "all.bin";
    ASSERT_TRUE(panel::save_all(file.string()).ok);
    EXPECT_EQ(fs::file_size(file), 65514u + lf);
    zero_all_records();
    ASSERT_TRUE(panel::load_all(file.string()).ok);
    EXPECT_EQ(memory_image(), before);
    EXPECT_EQ(reg8(__RTCBAR, RTC_RAM_DATA), '2');
    EXPECT_TRUE(others("all.bin").empty());
}

TEST_F(StateFileTest, LineEndBytesInTheDataAreTranslatedBothWays) {
    // probe_offsetMM[0] is the float whose first byte is 0x0A; sg carries CR LF; 0x1A is plain.
    const unsigned char float_bytes[4] = {0x0A, 0x00, 0x80, 0x3F};
    std::memcpy(&probe_offsetMM[0], float_bytes, 4);
    std::memcpy(sg, "\x0D\x0A\x1A", 3);
    const float kept = probe_offsetMM[0];

    Bytes file = panel::encode_state();
    std::vector<std::size_t> offsets = tag_offsets();
    ASSERT_EQ(file.size(), 65514u + 2u);  // two data bytes 0x0A
    // probe_offsetMM is record 2; its data follows its 15-byte tag.
    std::size_t p = offsets[1] + std::strlen("probe_offsetMM=");
    EXPECT_EQ((Bytes{file[p], file[p + 1], file[p + 2]}), (Bytes{0x0D, 0x0A, 0x00}));
    // sg is record 81; the earlier extra byte shifts it by one.
    std::size_t s = offsets[80] + 1 + std::strlen("sg=");
    EXPECT_EQ((Bytes{file[s], file[s + 1], file[s + 2], file[s + 3]}), (Bytes{0x0D, 0x0D, 0x0A, 0x1A}));

    zero_all_records();
    panel::decode_state(file);
    EXPECT_EQ(std::memcmp(&probe_offsetMM[0], float_bytes, 4), 0);
    EXPECT_EQ(probe_offsetMM[0], kept);
    EXPECT_EQ(std::memcmp(sg, "\x0D\x0A\x1A\x00\x00", 5), 0);
    EXPECT_EQ(probe_offsetMM[1], 0.0f);  // nothing after it moved
}

TEST_F(StateFileTest, AFileCutAfterTheFirstRecordFillsTheRestWithFF) {
    for (auto& cell : meas_true_level[0]) {
        cell[0] = 1234.5f;
        cell[1] = 42.0f;
    }
    Bytes file = panel::encode_state();
    file.resize(tag_offsets()[1]);
    zero_all_records();
    panel::decode_state(file);
    EXPECT_EQ(meas_true_level[0][199][0], 1234.5f);
    EXPECT_EQ(meas_true_level[1][0][0], 0.0f);
    const auto& records = panel::nv_records();
    for (std::size_t i = 1; i < records.size(); ++i) {
        SCOPED_TRACE(records[i].tag);
        const auto* p = static_cast<const unsigned char*>(records[i].data);
        for (std::size_t b = 0; b < records[i].size; ++b) ASSERT_EQ(p[b], 0xFF);
    }
}

TEST_F(StateFileTest, LoadsThatCannotReadTheFileChangeNothingAndSayWhy) {
    std::memcpy(k0factor, "123.4567", 9);
    Bytes before = memory_image();
    struct Case {
        const char* what;
        fs::path path;
        const char* reason;
    };
    fs::create_directories(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("loop_b", dir / "loop_a");
    fs::create_symlink("loop_a", dir / "loop_b");
    // A sparse file far longer than any state file, and one a byte longer than the longest.
    const std::size_t longest = panel::state_file_max_bytes();
    for (const char* name : {"huge.bin", "long.bin"}) std::ofstream(dir / name).put('x');
    fs::resize_file(dir / "huge.bin", 100ull << 30);
    fs::resize_file(dir / "long.bin", longest + 1);
    const Case cases[] = {
        {"missing file", dir / "missing.bin", "No such file or directory"},
        {"a folder", dir / "folder", "Is a directory"},
        {"a FIFO without a writer", dir / "fifo", "not a regular file"},
        {"a device", "/dev/zero", "not a regular file"},
        {"a symbolic link loop", dir / "loop_a", "Too many levels of symbolic links"},
        {"an over-long name", dir / std::string(300, 'n'), "File name too long"},
        {"a 100 GiB file", dir / "huge.bin", "longer than any state file"},
        {"one byte too long", dir / "long.bin", "longer than any state file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        alarm(10);  // a load that blocks fails the test instead of hanging it
        panel::StateFileResult r = panel::load_all(c.path.string());
        alarm(0);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.path.string()), std::string::npos) << r.error;
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
        EXPECT_EQ(memory_image(), before);
    }
}

TEST_F(StateFileTest, TheLongestFileASaveWritesStillLoads) {
    // Every data byte a line feed doubles the data: the largest file there can be.
    for (const auto& r : panel::nv_records()) std::memset(r.data, 0x0A, r.size);
    fs::path file = dir / "longest.bin";
    ASSERT_TRUE(panel::save_all(file.string()).ok);
    EXPECT_EQ(fs::file_size(file), panel::state_file_max_bytes());
    Bytes before = memory_image();
    zero_all_records();
    panel::StateFileResult r = panel::load_all(file.string());
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(memory_image(), before);
}

TEST_F(StateFileTest, ASaveKeepsTheTargetsModeAndWritesThroughASymbolicLink) {
    fs::path real = dir / "real.bin";
    fs::path link = dir / "link.bin";
    std::memcpy(k0factor, "111.1111", 9);
    ASSERT_TRUE(panel::save_all(real.string()).ok);
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("real.bin", link);

    std::memcpy(k0factor, "222.2222", 9);
    ASSERT_TRUE(panel::save_all(link.string()).ok);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), panel::encode_state());
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(others("real.bin"), std::vector<std::string>{"link.bin"});
}

TEST_F(StateFileTest, ALongestFileNameCanBeSaved) {
    fs::path file = dir / (std::string(250, 'z') + ".bin");  // 254 bytes, the longest is 255
    panel::StateFileResult r = panel::save_all(file.string());
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(read_file(file), panel::encode_state());
}

TEST_F(StateFileTest, InterruptedSavesLeaveAtMostOneTemporaryFile) {
    fs::path file = dir / "state.bin";
    // Two saves die before their renames; the third completes.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(panel::save_all_prepare(file.string()).result.ok);
    EXPECT_EQ(others("state.bin").size(), 1u);
    ASSERT_TRUE(panel::save_all(file.string()).ok);
    EXPECT_TRUE(others("state.bin").empty());
}

TEST_F(StateFileTest, FailedSavesReportThePathAndLeaveTheOldFileWhole) {
    fs::path file = dir / "state.bin";
    std::memcpy(k0factor, "111.1111", 9);
    ASSERT_TRUE(panel::save_all(file.string()).ok);
    const Bytes old_file = read_file(file);
    std::memcpy(k0factor, "222.2222", 9);

    // A folder that does not exist, a target that is a folder, and one that is a pipe (as a
    // device would be): neither is replaced by a file.
    fs::create_directories(dir / "taken");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    for (const fs::path& target : {dir / "nowhere" / "state.bin", dir / "taken", dir / "pipe"}) {
        SCOPED_TRACE(target.string());
        panel::StateFileResult r = panel::save_all(target.string());
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(target.string() + ": "), std::string::npos) << r.error;
        EXPECT_TRUE(fs::is_directory(dir / "taken"));
        EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
    }
    EXPECT_NE(panel::save_all((dir / "pipe").string()).error.find("not a regular file"), std::string::npos);

    // The disk fills up in the middle of the file (a file-size limit stands in for it).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    panel::StateFileResult full = panel::save_all(file.string());
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(full.ok);
    EXPECT_NE(full.error.find(file.string() + ": File too large"), std::string::npos) << full.error;

    // A folder without write permission (permission bits do not bind the superuser).
    if (geteuid() != 0) {
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        panel::StateFileResult r = panel::save_all(file.string());
        fs::permissions(dir, fs::perms::owner_all);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("Permission denied"), std::string::npos) << r.error;
    }

    EXPECT_EQ(read_file(file), old_file);
    std::vector<std::string> left = others("state.bin");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"pipe", "taken"}));
}

TEST_F(StateFileTest, ASaveStoppedBeforeItsRenameLeavesTheOldFile) {
    fs::path file = dir / "state.bin";
    std::memcpy(k0factor, "111.1111", 9);
    ASSERT_TRUE(panel::save_all(file.string()).ok);
    const Bytes old_file = read_file(file);

    std::memcpy(k0factor, "222.2222", 9);
    const Bytes new_file = panel::encode_state();
    panel::PendingSave pending = panel::save_all_prepare(file.string());
    ASSERT_TRUE(pending.result.ok);
    // The process dies here: the old file is as it was, the new one complete beside it.
    EXPECT_EQ(read_file(file), old_file);
    EXPECT_EQ(fs::path(pending.temp_path).parent_path(), dir);
    EXPECT_EQ(read_file(pending.temp_path), new_file);

    ASSERT_TRUE(panel::save_all_commit(pending, file.string()).ok);
    EXPECT_EQ(read_file(file), new_file);
    EXPECT_TRUE(others("state.bin").empty());
}

}  // namespace
