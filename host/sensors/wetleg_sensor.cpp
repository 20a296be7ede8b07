// Model of a compartment's wetleg sensor: short poll frames at 0x30 + ID (installed, the ID
// is the compartment number n); the reply's one data byte has bit 0 set while product
// stands in the compartment's outlet (wet), clear when the outlet is dry (an empty
// compartment). It takes a new ID from the set-ID broadcast.
#include "sensor_bus.h"

namespace host::sensors {

namespace {

constexpr sim::SimTime kTurnaround = 12 * sim::kMillisecond;

PollSensorIds g_ids;

class WetlegSensor : public Device {
public:
    explicit WetlegSensor(int n) : n_(n), id_(g_ids.of(n)) {}

    std::optional<std::vector<std::uint8_t>> answer(const Request& r, const Environment& env) override {
        if (auto id = new_poll_sensor_id(r)) {
            id_ = *id;
            return std::nullopt;
        }
        if (r.kind != Request::Poll || r.address != 0x30 + id_) return std::nullopt;
        return poll_reply(r.address, {static_cast<std::uint8_t>(env.level(n_) > 0 ? 0x01 : 0x00)});
    }

    sim::SimTime turnaround() const override { return kTurnaround; }
    std::optional<panel::SensorFault> fault(const Environment& env) const override {
        return env.fault(n_, panel::Sensor::Wetleg);
    }

private:
    int n_;
    int& id_;
};

}  // namespace

std::unique_ptr<Device> make_wetleg_sensor(int n) { return std::make_unique<WetlegSensor>(n); }

void fit_new_wetleg_sensor(int n, int id) { g_ids.fit(n, id); }

void reset_wetleg_sensor_ids() { g_ids.reset(); }

}  // namespace host::sensors
