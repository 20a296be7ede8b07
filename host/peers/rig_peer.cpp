// The calibration rig: request framing, its state and its delivery on the timeline.
#include "peers/rig_peer.h"

#include <cstdio>
#include <utility>

#include "sim_engine.h"

namespace host::serial {

namespace {

// Shared by every rig, because set_delivery is static; the compartment argument tells the receiver
// which rig delivered.
RigPeer::Delivery g_delivery;
constexpr sim::SimTime kTick = 100 * sim::kMillisecond;

// The check of the answer as the asking side computes it: unsigned sum of bytes 0..7,
// high byte 0/1 -> 2, low byte 0 -> 1, 0x0D -> 0x0E and 0x5F -> 0x60 in both.
void checksum(const std::string& b, char out[2]) {
    // For "_000000C" the sum is 0x1C2, so the high byte 1 becomes 2 and the check is 02 C2.
    unsigned sum = 0;
    for (int i = 0; i <= 7; ++i) sum += static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
    auto hi = static_cast<std::uint8_t>(sum >> 8 & 0xFF);
    auto lo = static_cast<std::uint8_t>(sum & 0xFF);
    if (hi <= 1) hi = 2;
    if (lo == 0) lo = 1;
    // on_byte takes '_' (0x5F) as the start of a frame and 0x0D as its end, so neither value may
    // appear inside the check.
    for (std::uint8_t* v : {&hi, &lo}) {
        if (*v == 0x0D) *v = 0x0E;
        if (*v == 0x5F) *v = 0x60;
    }
    out[0] = static_cast<char>(hi);
    out[1] = static_cast<char>(lo);
}

// Gives -1 at the first character that is no digit, such as the CR of a field cut short; the
// preset then keeps its old value.
int digits(const std::string& s, std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t k = 0; k < n && at + k < s.size(); ++k) {
        char c = s[at + k];
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

void RigPeer::set_delivery(Delivery d) { g_delivery = std::move(d); }

std::string RigPeer::on_byte(std::uint8_t byte) {
    if (byte == '_') frame_.clear();
    if (frame_.size() < 64) frame_.push_back(static_cast<char>(byte));
    if (byte != 0x0D) return {};
    std::string frame;
    frame.swap(frame_);
    // Eight bytes is the least that lets handle read the command at index 6 and the valve digit at
    // index 7.
    if (frame.size() < 8 || frame[0] != '_') return {};
    return handle(frame);
}

std::string RigPeer::handle(const std::string& f) {
    ++requests_;
    const char type = f[1];
    const char command = f[6];
    if (type == 'Q' && command == '9') return answer();
    if (type == 'Q' && command == '4') {
        // The RESET key: the step's volume goes back to zero; a meter answers nothing.
        ++generation_;
        delivered_tenths_ = 0;
        state_ = 'C';
        return {};
    }
    if (type == 'S' && command == '3') {
        // "0000" and five digits of tenths.
        const int v = digits(f, 11, 5);
        if (v >= 0) preset_tenths_ = v;
    } else if (type == 'S' && command == '8') {
        // '1' opens and starts the step, '0' closes, the '2' sent while filling keeps it.
        const char valve = f[7];
        if (valve == '1' && state_ == 'C' && preset_tenths_ > 0) {
            state_ = 'D';
            run();
        }
        if (valve == '0' && state_ == 'D') {
            ++generation_;
            state_ = 'S';
        }
    }
    return std::string(1, '\x06');  // ACK
}

std::string RigPeer::answer() const {
    char text[16];
    // The modulo holds the volume to six digits, so the text is exactly eight characters, as
    // checksum expects: 1234.5 litres while delivering gives "_012345D".
    std::snprintf(text, sizeof text, "_%06d%c", delivered_tenths_ % 1000000, state_);
    std::string b(text, 8);
    char sum[2];
    checksum(b, sum);
    b.append(sum, 2);
    b.push_back('\r');
    return b;
}

void RigPeer::run() {
    if (!sim::Engine::exists()) return;
    const std::uint64_t generation = ++generation_;
    sim::Engine::current().at(sim::Engine::current().now() + kTick, [this, generation] { tick(generation); });
}

void RigPeer::tick(std::uint64_t generation) {
    if (generation != generation_ || state_ != 'D') return;
    int step = static_cast<int>(kFlowPerMinute * 10.0 / 600.0);  // tenths per tick
    // At 300 litres per minute a full step is 5 tenths, so a preset of 12 is delivered as 5, 5 and
    // 2.
    if (delivered_tenths_ + step > preset_tenths_) step = preset_tenths_ - delivered_tenths_;
    if (step * 0.1 > supply_litres) step = static_cast<int>(supply_litres * 10.0);
    delivered_tenths_ += step;
    supply_litres -= step * 0.1;
    if (g_delivery && step > 0) g_delivery(compartment_, step * 0.1);
    // Tested before the supply, so a step that completes the preset with the last of the supply
    // ends in 'S', not 'T'.
    if (delivered_tenths_ >= preset_tenths_) {
        state_ = 'S';
        return;
    }
    if (supply_litres <= 0.0) {
        state_ = 'T';
        return;
    }
    sim::Engine::current().at(sim::Engine::current().now() + kTick, [this, generation] { tick(generation); });
}

}  // namespace host::serial
