// The UART0 line and the bus: transmit timing and status bits, the wire's request
// decoder, the sensors' replies on the receive line, and the shared reply frames.
#include "sensor_bus.h"

#include <algorithm>

#include "board.h"
#include "registers.h"
#include "serial_ports.h"
#include "trace_vcd.h"

namespace host::sensors {

namespace {

constexpr std::uint8_t kLongRequest = 0x82;
constexpr std::uint8_t kShortRequest = 0x02;
// Short addresses below this are HART polling addresses (command frames); the others are
// the short poll frames of the temperature, wetleg and footvalve devices.
constexpr std::uint8_t kFirstPollAddress = 0x30;
constexpr std::size_t kLogLimit = 1u << 20;

Mode g_mode = Mode::Bus;

// Without a panel: two full compartments, every sensor answers.
class DefaultEnvironment : public Environment {
public:
    int compartments() const override { return 2; }
    int level(int) const override { return panel::kTankInitial; }
    panel::SensorFault fault(int, panel::Sensor) const override { return panel::SensorFault::Answers; }
    bool footvalves_open() const override { return true; }
};
DefaultEnvironment g_default_env;
const Environment* g_env = &g_default_env;

struct Line {
    sim::SimTime tx_free = 0;       // when the transmitter has sent its last byte
    sim::SimTime rx_free = 0;       // when the receive line is free again
    // Receive events cannot be withdrawn from the engine here; each carries the generation it was
    // scheduled under and does nothing once the number has moved on.
    std::uint64_t generation = 0;   // a master transmission cuts replies still on the line
    RequestDecoder decoder;
    std::vector<std::unique_ptr<Device>> devices;
    // Zero never equals the clamped count in serve(), so the first request after power-on or
    // reset() builds the list.
    int devices_for = 0;            // compartments the device list was made for
    std::vector<std::uint8_t> sent;
    std::vector<std::uint8_t> received;
};
Line g_line;

// At 1,048,576 entries the oldest 524,288 go in one erase, so the cost of moving the rest is not
// paid for every byte. Positions in a log therefore shift, but the newest bytes are kept.
void keep(std::vector<std::uint8_t>& log, std::uint8_t b) {
    if (log.size() >= kLogLimit) log.erase(log.begin(), log.begin() + kLogLimit / 2);
    log.push_back(b);
}

// Three sensors per compartment, numbered from 1, and one footvalve module for the truck: two
// compartments make seven devices. Rebuilding discards whatever the old device objects held, such
// as a conversion factor written to a radar. List order is also the order in which serve() asks
// the devices.
void build_devices(int compartments) {
    g_line.devices.clear();
    for (int n = 1; n <= compartments; ++n) {
        g_line.devices.push_back(make_radar(n));
        g_line.devices.push_back(make_temperature_sensor(n));
        g_line.devices.push_back(make_wetleg_sensor(n));
    }
    g_line.devices.push_back(make_footvalve_module());
    g_line.devices_for = compartments;
}

std::uint8_t status() { return reg8(__IPSBAR, REG_UART0_USR); }
void set_status(std::uint8_t v) { reg8_write(__IPSBAR, REG_UART0_USR, v); }

// Puts a reply on the receive line: its bytes reach the receive interrupt one character
// time apart, unless the master transmits first.
void put_on_line(std::vector<std::uint8_t> reply, sim::SimTime start) {
    sim::Engine& engine = sim::Engine::current();
    const std::uint64_t generation = g_line.generation;
    sim::SimTime t = std::max(start, g_line.rx_free);
    for (std::uint8_t b : reply) {
        t += char_time();
        engine.at(t, [b, generation] {
            if (generation != g_line.generation) return;
            keep(g_line.received, b);
            serial::log_bus_byte('<', b);
            if (trace::on()) trace::char_ends(0, trace::Dir::Rx, b);
            uart_receive_byte(0, b);
        });
    }
    g_line.rx_free = t;
}

void serve(const Request& request, sim::SimTime end) {
    const int compartments = std::clamp(g_env->compartments(), 1, panel::kCompartmentMax);
    if (compartments != g_line.devices_for) build_devices(compartments);
    for (auto& device : g_line.devices) {
        // A silent sensor is unplugged: it hears nothing, so no request changes it either.
        auto fault = device->fault(*g_env);
        if (fault == panel::SensorFault::Silent) continue;
        auto reply = device->answer(request, *g_env);
        if (!reply) continue;
        if (fault == panel::SensorFault::BadChecksum && !reply->empty()) reply->back() ^= 0xFF;
        put_on_line(std::move(*reply), end + device->turnaround());
    }
}

// A byte has left the transmitter: the wire hears it.
void byte_sent(std::uint8_t b) {
    set_status(static_cast<std::uint8_t>(status() | UART_USR_TXRDY | UART_USR_TXEMP));
    const bool secret = g_line.decoder.secret_next();
    keep(g_line.sent, secret ? 0 : b);
    serial::log_bus_byte('>', secret ? 0 : b);
    if (trace::on()) trace::char_ends(0, trace::Dir::Tx, secret ? 0 : b);
    if (auto request = g_line.decoder.feed(b)) serve(*request, sim::Engine::current().now());
}

// The checksum covers the body only, not the preamble; the 6 extra bytes are five preambles and
// the checksum. Footvalves open: body 06 40 FD gives the checksum BB.
std::vector<std::uint8_t> framed(std::vector<std::uint8_t> body) {
    std::uint8_t sum = 0;
    for (std::uint8_t b : body) sum = static_cast<std::uint8_t>(sum ^ b);
    std::vector<std::uint8_t> out;
    out.reserve(body.size() + 6);
    for (int k = 0; k < 5; ++k) out.push_back(0xFF);
    for (std::uint8_t b : body) out.push_back(b);
    out.push_back(sum);
    return out;
}

}  // namespace

std::optional<Mode> parse_mode(std::string_view text) {
    if (text == "bus") return Mode::Bus;
    if (text == "inject") return Mode::Inject;
    return std::nullopt;
}
void set_mode(Mode mode) { g_mode = mode; }
Mode mode() { return g_mode; }

// Only the pointer is kept, so the object must live until another environment is set. The fallback
// keeps g_env from ever being null, and serve() relies on that.
void set_environment(const Environment* env) { g_env = env ? env : &g_default_env; }

std::vector<std::uint8_t> hart_long_reply(std::uint8_t n, std::uint8_t command, std::uint8_t response_code,
                                          const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> body = {0x86, 0x16, 0xE5, 0x00, 0x00, n, command,
                                      static_cast<std::uint8_t>(data.size() + 2), response_code, 0x00};
    for (std::uint8_t b : data) body.push_back(b);
    return framed(std::move(body));
}

std::vector<std::uint8_t> hart_short_reply(std::uint8_t polling_address, std::uint8_t command,
                                           const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> body = {0x06, polling_address, command, static_cast<std::uint8_t>(data.size() + 2), 0x00,
                                      0x00};
    for (std::uint8_t b : data) body.push_back(b);
    return framed(std::move(body));
}

std::vector<std::uint8_t> poll_reply(std::uint8_t address, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> body = {0x06, address};
    for (std::uint8_t b : data) body.push_back(b);
    return framed(std::move(body));
}

std::optional<std::uint8_t> new_poll_sensor_id(const Request& r) {
    if (r.kind != Request::Long || r.type != kPollSensorType || r.address != 0 || r.command != 164) return std::nullopt;
    if (r.data.size() != 3 || r.data[0] != 0 || r.data[1] != 0 || r.data[2] > 15) return std::nullopt;
    return r.data[2];
}

std::optional<Request> RequestDecoder::feed(std::uint8_t b) {
    auto restart = [this] {
        state_ = State::Preamble;
        preamble_ = 0;
    };
    switch (state_) {
        case State::Preamble:
            if (b == 0xFF) {
                ++preamble_;
                return std::nullopt;
            }
            if (preamble_ >= 2 && (b == kLongRequest || b == kShortRequest)) {
                delimiter_ = b;
                sum_ = b;
                address_len_ = b == kLongRequest ? 5 : 1;
                address_at_ = 0;
                req_ = Request{};
                state_ = State::Address;
            } else {
                preamble_ = 0;
            }
            return std::nullopt;
        case State::Address:
            sum_ ^= b;
            address_[address_at_++] = b;
            if (address_at_ < address_len_) return std::nullopt;
            if (delimiter_ == kLongRequest) {
                req_.kind = Request::Long;
                req_.type = address_[1];
                req_.address = address_[4];
                state_ = State::Command;
            } else if (b < kFirstPollAddress) {
                req_.kind = Request::Command0;
                req_.address = static_cast<std::uint8_t>(b & 0x3F);
                state_ = State::Command;
            } else {
                req_.kind = Request::Poll;
                req_.address = b;
                state_ = State::Checksum;
            }
            return std::nullopt;
        case State::Command:
            sum_ ^= b;
            req_.command = b;
            state_ = State::Count;
            return std::nullopt;
        case State::Count:
            sum_ ^= b;
            count_ = b;
            state_ = count_ > 0 ? State::Data : State::Checksum;
            return std::nullopt;
        case State::Data:
            sum_ ^= b;
            req_.data.push_back(b);
            if (req_.data.size() >= count_) state_ = State::Checksum;
            return std::nullopt;
        case State::Checksum: {
            bool good = b == sum_;
            restart();
            if (!good) return std::nullopt;
            // Long addresses on this bus: the radars' 0x16 0xE5 0x00 0x00 n and the
            // temperature and wetleg sensors' 0x16 0xEB 0x00 0x00 ID.
            if (delimiter_ == kLongRequest &&
                (address_[0] != 0x16 || (address_[1] != kRadarType && address_[1] != kPollSensorType) ||
                 address_[2] != 0 || address_[3] != 0)) {
                return std::nullopt;
            }
            return req_;
        }
    }
    return std::nullopt;
}

// Read from the registers at each call, so a new divisor applies to bytes scheduled afterwards.
// Divisor 240 means 9600 baud and about 1.15 ms per character.
sim::SimTime char_time() {
    auto divisor = static_cast<std::uint16_t>(reg8(__IPSBAR, REG_UART0_UBG1) << 8 | reg8(__IPSBAR, REG_UART0_UBG2));
    if (divisor == 0) divisor = 1920;  // not programmed yet: 1200 baud
    // Start bit, eight data bits, parity, stop bit at 2304000 / divisor baud.
    return 11 * static_cast<sim::SimTime>(divisor) * sim::kSecond / 2304000;
}

void on_transmit(std::uint8_t byte) {
    if (g_mode != Mode::Bus || !sim::Engine::exists()) return;
    sim::Engine& engine = sim::Engine::current();
    // The master takes the line: what a sensor still sends is lost.
    ++g_line.generation;
    // The cancelled reply no longer occupies the line, so the next one must not queue behind it.
    g_line.rx_free = 0;
    set_status(static_cast<std::uint8_t>(status() & ~(UART_USR_TXRDY | UART_USR_TXEMP)));
    // Bytes handed over faster than the line carries them queue up: two at time 0 leave at about
    // 9.17 and 18.33 ms at 1200 baud.
    sim::SimTime done = std::max(engine.now(), g_line.tx_free) + char_time();
    g_line.tx_free = done;
    engine.at(done, [byte] { byte_sent(byte); });
}

const std::vector<std::uint8_t>& received_log() { return g_line.received; }
const std::vector<std::uint8_t>& sent_log() { return g_line.sent; }
void clear_logs() {
    g_line.sent.clear();
    g_line.received.clear();
}

void reset() {
    // Counted up rather than zeroed, so that receive events scheduled before the reset find a
    // different number and drop their bytes. The mode, the environment and the radar addresses are
    // not touched here.
    ++g_line.generation;
    g_line.tx_free = 0;
    g_line.rx_free = 0;
    g_line.decoder = RequestDecoder{};
    g_line.devices.clear();
    g_line.devices_for = 0;
    clear_logs();
}

}  // namespace host::sensors
