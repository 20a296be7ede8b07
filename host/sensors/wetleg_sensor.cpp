// Model of a compartment's wetleg sensor: short poll frames at 0x30 + n; the reply's one
// data byte has bit 0 set while product stands in the compartment's outlet (wet), clear
// when the outlet is dry (an empty compartment).
#include "sensor_bus.h"

namespace host::sensors {

namespace {

constexpr sim::SimTime kTurnaround = 12 * sim::kMillisecond;

class WetlegSensor : public Device {
public:
    explicit WetlegSensor(int n) : n_(n) {}

    std::optional<std::vector<std::uint8_t>> answer(const Request& r, const Environment& env) override {
        if (r.kind != Request::Poll || r.address != 0x30 + n_) return std::nullopt;
        return poll_reply(r.address, {static_cast<std::uint8_t>(env.level(n_) > 0 ? 0x01 : 0x00)});
    }

    sim::SimTime turnaround() const override { return kTurnaround; }
    std::optional<panel::SensorFault> fault(const Environment& env) const override {
        return env.fault(n_, panel::Sensor::Wetleg);
    }

private:
    int n_;
};

}  // namespace

std::unique_ptr<Device> make_wetleg_sensor(int n) { return std::make_unique<WetlegSensor>(n); }

}  // namespace host::sensors
