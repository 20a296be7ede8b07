// The state file following the memory: change detection against a copy of the records,
// coalescing, and a writer thread that does the file work (fsync included) off the
// simulation thread.
#include "persist.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "state_file.h"

namespace host::persist {

namespace {

constexpr sim::SimTime kRealTimeSpacing = sim::kSecond;
constexpr sim::SimTime kVirtualCheck = sim::kSecond;
constexpr sim::SimTime kVirtualLongest = 60 * sim::kSecond;

class Writer {
public:
    explicit Writer(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}
    ~Writer() {
        {
            std::lock_guard<std::mutex> lock(m_);
            ending_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    // The newest image replaces one that is still waiting: a burst costs one write.
    void put(std::vector<unsigned char> image) {
        {
            std::lock_guard<std::mutex> lock(m_);
            pending_ = std::move(image);
            has_pending_ = true;
        }
        cv_.notify_all();
    }
    // Until every image handed over is on disk.
    void drain() {
        std::unique_lock<std::mutex> lock(m_);
        done_.wait(lock, [this] { return !has_pending_ && !busy_; });
    }
    std::uint64_t written() {
        std::lock_guard<std::mutex> lock(m_);
        return written_;
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait(lock, [this] { return has_pending_ || ending_; });
            if (!has_pending_) return;
            std::vector<unsigned char> image = std::move(pending_);
            has_pending_ = false;
            busy_ = true;
            lock.unlock();
            panel::StateFileResult r = panel::save_image(path_, image);
            lock.lock();
            busy_ = false;
            ++written_;
            if (!r.ok && !warned_) {
                std::fprintf(stderr, "zrksim: --persist: cannot write the state file %s\n", r.error.c_str());
            }
            warned_ = !r.ok;  // told once per run of failures
            done_.notify_all();
        }
    }

    std::string path_;
    std::mutex m_;
    std::condition_variable cv_, done_;
    std::vector<unsigned char> pending_;
    bool has_pending_ = false;
    bool busy_ = false;
    bool ending_ = false;
    bool warned_ = false;
    std::uint64_t written_ = 0;
    std::thread thread_;
};

struct State {
    std::unique_ptr<Writer> writer;
    std::vector<unsigned char> seen;  // the records' bytes at the last check
    bool dirty = false;               // seen differs from what was last handed to the writer
    bool written = false;             // an image was handed over since the start
    sim::SimTime last_write = 0;
    sim::SimTime dirty_since = 0;     // virtual time: when the burst of changes began
    sim::SimTime next_check = 0;
    sim::SimTime last_now = 0;
    std::uint64_t handovers = 0;
};

State g;
std::uint64_t g_finished_writes = 0;

// Takes the records' bytes into `seen`; true when they differed.
bool take_changes() {
    bool changed = false;
    std::size_t at = 0;
    for (const panel::NvRecord& r : panel::nv_records()) {
        if (std::memcmp(g.seen.data() + at, r.data, r.size) != 0) {
            std::memcpy(g.seen.data() + at, r.data, r.size);
            changed = true;
        }
        at += r.size;
    }
    return changed;
}

void write_now(sim::SimTime now) {
    g.writer->put(panel::encode_state());
    ++g.handovers;
    g.dirty = false;
    g.written = true;
    g.last_write = now;
}

}  // namespace

void start(const std::string& path) {
    g = State{};
    g_finished_writes = 0;
    std::size_t total = 0;
    for (const panel::NvRecord& r : panel::nv_records()) total += r.size;
    g.seen.assign(total, 0);
    take_changes();
    g.writer = std::make_unique<Writer>(path);
}

bool active() { return g.writer != nullptr; }

void check(sim::SimTime now, sim::ClockMode mode) {
    if (!g.writer) return;
    // A power cycle starts a new engine clock: the spacing counts from its start.
    if (now < g.last_now) g.last_write = g.dirty_since = g.next_check = 0;
    g.last_now = now;
    if (mode == sim::ClockMode::RealTime) {
        if (take_changes()) g.dirty = true;
        if (g.dirty && (!g.written || now - g.last_write >= kRealTimeSpacing)) write_now(now);
        return;
    }
    if (now < g.next_check) return;
    g.next_check = now + kVirtualCheck;
    const bool changed = take_changes();
    if (changed && !g.dirty) {
        g.dirty = true;
        g.dirty_since = now;
    }
    if (g.dirty && (!changed || now - g.dirty_since >= kVirtualLongest)) write_now(now);
}

void finish() {
    if (!g.writer) return;
    if (take_changes() || g.dirty) {
        g.writer->put(panel::encode_state());
        ++g.handovers;
    }
    g.writer->drain();
    g_finished_writes = g.writer->written();
    g.writer.reset();
}

std::uint64_t writes() { return g.writer ? g.writer->written() : g_finished_writes; }
std::uint64_t handovers() { return g.handovers; }

}  // namespace host::persist
