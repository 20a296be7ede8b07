// Model of the truck's footvalve and ground-monitor module: the short poll frame at 0x40;
// its status byte is active low (bit 1 clear: footvalves open; bit 0 clear: the ground
// monitor is on, which it always is here).
#include "sensor_bus.h"

namespace host::sensors {

namespace {

constexpr sim::SimTime kTurnaround = 10 * sim::kMillisecond;

class FootvalveModule : public Device {
public:
    std::optional<std::vector<std::uint8_t>> answer(const Request& r, const Environment& env) override {
        if (r.kind != Request::Poll || r.address != 0x40) return std::nullopt;
        const std::uint8_t active = env.footvalves_open() ? 0x02 : 0x00;  // ground monitor on: bit 0 clear
        return poll_reply(r.address, {static_cast<std::uint8_t>(~active)});
    }

    sim::SimTime turnaround() const override { return kTurnaround; }
    std::optional<panel::SensorFault> fault(const Environment&) const override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<Device> make_footvalve_module() { return std::make_unique<FootvalveModule>(); }

}  // namespace host::sensors
