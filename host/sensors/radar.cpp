// Model of a compartment's radar level transmitter: a HART field device with the long
// address 0x16 0xE5 0x00 0x00 n and a polling address. It measures the distance to the
// product surface as a count (the panel's ullage), reports its conversion factor, scale
// offset, status, electronics temperature, serial number and limits, and echoes writes.
// What is written into it (probe length, dielectric class, conversion factor, scale
// offset, window, threshold mode, gain, sensitivity, BD, damping) it keeps until it is
// written again, across the instrument's power cycles.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sensor_bus.h"

namespace host::sensors {

namespace {

constexpr std::uint16_t kConvFactor = 1644;      // counts x factor / 16384 = mm
constexpr std::uint16_t kScaleOffset = 11;       // mm
constexpr float kProbeLengthCm = 171.3f;        // the instrument's default probe set-up
constexpr float kMaxLevelCm = 160.0f;            // maximum measuring level (x 10 = mm)
constexpr std::uint16_t kElectronicsTemp = 24;   // deg C
constexpr sim::SimTime kTurnaround = 20 * sim::kMillisecond;
// The configuration access code this radar model accepts before a new device ID.
constexpr std::uint16_t kAccessCode = 0x5A17;

// Addresses of the radar fitted to each compartment; they outlive the device list, which
// is rebuilt whenever the number of compartments changes. Installed: polling address n,
// device ID 0x00 0x00 n.
struct Address {
    bool set = false;
    std::uint8_t polling = 0;
    std::uint8_t id = 0;
};
Address g_address[16];

// The settings of each compartment's radar, its own like its address. `radar-new` fits
// one with the factory values.
struct Settings {
    std::uint16_t convf = kConvFactor;
    std::uint16_t sco = kScaleOffset;
    std::uint8_t diel_class = 0;
    std::uint8_t wind = 0;
    std::uint8_t th_mode = 0;
    std::uint8_t fgn = 0;
    std::uint8_t sen = 0;
    float bd = 0.0f;
    float probe_length_cm = kProbeLengthCm;
    float damping = 1.0f;
};
Settings g_settings[16];

std::vector<std::uint8_t> be16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }

std::vector<std::uint8_t> float_bytes(float f) {
    std::vector<std::uint8_t> out(4);
    std::memcpy(out.data(), &f, 4);
    return out;
}

class Radar : public Device {
public:
    explicit Radar(int n) : n_(static_cast<std::uint8_t>(n)), a_(g_address[n & 15]), s_(g_settings[n & 15]) {
        if (!a_.set) a_ = Address{true, n_, n_};
    }

    std::optional<std::vector<std::uint8_t>> answer(const Request& r, const Environment& env) override {
        if (r.kind == Request::Command0) {
            if (r.address != a_.polling || r.command != 0) return std::nullopt;
            // Identity: 254, maker, device type, preambles, revisions, flags, device ID.
            const std::vector<std::uint8_t> identity = {254, 0x16, 0xE5, 5, 5, 1, 1, 1, 0, 0x00, 0x00, a_.id};
            return hart_short_reply(a_.polling, 0, identity);
        }
        if (r.kind != Request::Long || r.type != kRadarType || r.address != a_.id) return std::nullopt;
        const std::uint8_t id = a_.id;
        return hart_long_reply(id, r.command, 0, reply_data(r, env));
    }

    sim::SimTime turnaround() const override { return kTurnaround; }
    std::optional<panel::SensorFault> fault(const Environment& env) const override {
        return env.fault(n_, panel::Sensor::Radar);
    }

private:
    std::vector<std::uint8_t> reply_data(const Request& r, const Environment& env) {
        switch (r.command) {
            case 48:  // additional status: byte 4 bit 2 would flag the reading as not valid
                return {0, 0, 0, 0};
            case 197: {  // level count: the distance from the radar to the surface
                // Its probe's length less the product's height, counted at the factory
                // calibration: an empty compartment reads the probe length.
                const double empty = (s_.probe_length_cm * 10.0 - kScaleOffset) * 16384.0 / kConvFactor;
                const long count = std::lround(empty) - env.level(n_);
                return be16(static_cast<std::uint16_t>(count < 0 ? 0 : count > 0xFFFF ? 0xFFFF : count));
            }
            case 196:
                return be16(1000);
            case 165:
                return be16(s_.convf);
            case 167:
                return be16(s_.sco);
            case 166:
                if (r.data.size() == 2) s_.convf = static_cast<std::uint16_t>(r.data[0] << 8 | r.data[1]);
                return r.data;
            case 168:
                // Written and read as a 16-bit two's-complement number.
                if (r.data.size() == 2) s_.sco = static_cast<std::uint16_t>(r.data[0] << 8 | r.data[1]);
                return r.data;
            case 155: return {s_.wind};
            case 153: return {s_.th_mode};
            case 157: return {s_.fgn};
            case 159: return {s_.sen};
            case 180: return float_bytes(s_.bd);
            case 156: return write_byte(r, s_.wind);
            case 154: return write_byte(r, s_.th_mode);
            case 158: return write_byte(r, s_.fgn);
            case 160: return write_byte(r, s_.sen);
            case 181: return write_float(r, s_.bd);
            case 132: return write_float(r, s_.probe_length_cm);
            case 202:
                return be16(kElectronicsTemp);
            case 169: {
                char serial[10];
                std::snprintf(serial, sizeof serial, "RD%07d", n_);
                return std::vector<std::uint8_t>(serial, serial + 9);
            }
            case 131:
                return float_bytes(kMaxLevelCm);
            case 135:
                return {s_.diel_class};
            case 34:
                return write_float(r, s_.damping);
            case 6:
                if (r.data.size() == 1) a_.polling = r.data[0];
                return r.data;
            case 171:
                unlocked_ = r.data.size() == 2 && (r.data[0] << 8 | r.data[1]) == kAccessCode;
                return {};
            case 164:
                // A new device ID only after the access code; the reply shows the ID it keeps.
                if (r.data.size() == 3 && unlocked_) a_.id = r.data[2];
                unlocked_ = false;
                return {0x00, 0x00, a_.id};
            case 136:
                return write_byte(r, s_.diel_class);
            default:
                // A write is confirmed by its echo; a read of a setting gets four zero bytes.
                if (!r.data.empty()) return r.data;
                return {0, 0, 0, 0};
        }
    }

    // A write of a setting: stored when its size fits, confirmed by its echo.
    static std::vector<std::uint8_t> write_byte(const Request& r, std::uint8_t& to) {
        if (r.data.size() == 1) to = r.data[0];
        return r.data;
    }
    static std::vector<std::uint8_t> write_float(const Request& r, float& to) {
        if (r.data.size() == 4) std::memcpy(&to, r.data.data(), 4);
        return r.data;
    }

    std::uint8_t n_;
    Address& a_;
    Settings& s_;
    bool unlocked_ = false;
};

}  // namespace

std::unique_ptr<Device> make_radar(int n) { return std::make_unique<Radar>(n); }

void fit_new_radar(int n, int polling_address, int device_id) {
    g_address[n & 15] = Address{true, static_cast<std::uint8_t>(polling_address), static_cast<std::uint8_t>(device_id)};
    g_settings[n & 15] = Settings{};
}

void install_radar_probe(int n, double empty_mm) {
    g_settings[n & 15].probe_length_cm = static_cast<float>(empty_mm / 10.0);
}

void reset_radar_addresses() {
    for (Address& a : g_address) a = Address{};
    for (Settings& s : g_settings) s = Settings{};
}

}  // namespace host::sensors
