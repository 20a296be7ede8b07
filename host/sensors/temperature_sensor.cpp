// Model of a compartment's temperature sensor: short poll frames at 0x80 + 16 x channel + ID
// (channel 0 the product, 1 and 2 its two reference resistors; installed, the ID is the
// compartment number n); the reply carries the converter's reading m as a float,
// m = (T + 50) x 31.434432. It takes a new ID from the set-ID broadcast.
#include <cstring>

#include "sensor_bus.h"

namespace host::sensors {

namespace {

constexpr float kProductTemp = 24.0f;   // deg C
constexpr float kReferenceTemp[3] = {0.0f, 0.0f, 100.0f};
constexpr float kCountsPerDegree = 31.434432f;
constexpr sim::SimTime kTurnaround = 15 * sim::kMillisecond;

PollSensorIds g_ids;

class TemperatureSensor : public Device {
public:
    explicit TemperatureSensor(int n) : n_(n), id_(g_ids.of(n)) {}

    std::optional<std::vector<std::uint8_t>> answer(const Request& r, const Environment&) override {
        if (auto id = new_poll_sensor_id(r)) {
            id_ = *id;
            return std::nullopt;
        }
        if (r.kind != Request::Poll || r.address < 0x80 || r.address > 0xAF || (r.address - 0x80) % 16 != id_) {
            return std::nullopt;
        }
        const int channel = (r.address - 0x80) / 16;
        const float t = channel == 0 ? kProductTemp : kReferenceTemp[channel];
        const float m = (t + 50.0f) * kCountsPerDegree;
        std::vector<std::uint8_t> data(4);
        std::memcpy(data.data(), &m, 4);
        return poll_reply(r.address, data);
    }

    sim::SimTime turnaround() const override { return kTurnaround; }
    std::optional<panel::SensorFault> fault(const Environment& env) const override {
        return env.fault(n_, panel::Sensor::Temperature);
    }

private:
    int n_;
    int& id_;
};

}  // namespace

std::unique_ptr<Device> make_temperature_sensor(int n) { return std::make_unique<TemperatureSensor>(n); }

void fit_new_temperature_sensor(int n, int id) { g_ids.fit(n, id); }

void reset_temperature_sensor_ids() { g_ids.reset(); }

}  // namespace host::sensors
