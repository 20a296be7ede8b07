// Fuzz target of the sensor bus's receive side: any bytes arrive on UART0 at any time,
// between requests of every kind being armed and the time-outs giving them up. The reply
// buffer stays within bounds and a request is only ever answered by a reply that checks.
// The same bytes also go through the wire's decoder of the master's frames, and what it
// decodes reaches a compartment's sensor models: whatever ID a request gives them, no
// temperature or wetleg sensor ever answers for the footvalve module.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "board.h"
#include "communication_dip.h"
#include "sensors/sensor_bus.h"
#include "tankscope.h"

namespace {

constexpr char kKinds[] = {'R', 'r', 't', 'T', 'W', 'P', 'X'};

class Truck : public host::sensors::Environment {
public:
    int compartments() const override { return 1; }
    int level(int) const override { return panel::kTankInitial; }
    panel::SensorFault fault(int, panel::Sensor) const override { return panel::SensorFault::Answers; }
    bool footvalves_open() const override { return true; }
};

bool pending_of(char kind) {
    switch (kind) {
        case 'R': case 'r': return radar_reply_pending;
        case 't': case 'T': return temp_reply_pending;
        case 'W': return wetleg_reply_pending;
        case 'P': return footvalve_reply_pending;
        default: return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sensor_bus_power_on();
    host::sensors::RequestDecoder decoder;
    host::sensors::reset_radar_addresses();
    host::sensors::reset_temperature_sensor_ids();
    host::sensors::reset_wetleg_sensor_ids();
    const Truck truck;
    std::unique_ptr<host::sensors::Device> sensors[] = {host::sensors::make_radar(1),
                                                        host::sensors::make_temperature_sensor(1),
                                                        host::sensors::make_wetleg_sensor(1)};
    const host::sensors::Request footvalve_poll{host::sensors::Request::Poll, 0x40, 0, {}};
    compart_num = '1';
    std::size_t i = 0;
    while (i < size) {
        std::uint8_t control = data[i++];
        // 0xF0..0xFE: a new request (kind, address and compartment from the next bytes);
        // 0xEF: a tick of the time-outs; anything else is a byte on the line.
        if (control >= 0xF0 && control != 0xFF && i + 2 <= size) {
            char kind = kKinds[(control & 0x0F) % sizeof kKinds];
            std::uint8_t address = data[i++];
            std::uint8_t n = data[i++] & 0x1F;
            compart_num = static_cast<std::uint8_t>('0' + n);
            sensor_bus_arm(kind, address, static_cast<std::uint8_t>(address ^ 0x5A), n);
            continue;
        }
        if (control == 0xEF) {
            sensor_bus_timeouts();
            continue;
        }
        const char kind = sensor_requested;
        const bool was_pending = pending_of(kind);
        uart_receive_byte(0, control);
        if (auto request = decoder.feed(control)) {
            for (auto& sensor : sensors) {
                (void)sensor->answer(*request, truck);
                if (sensor->answer(footvalve_poll, truck)) __builtin_trap();
            }
        }
        if (!was_pending && pending_of(kind)) __builtin_trap();
        if (was_pending && !pending_of(kind)) {
            // Completed: the stored reply starts after five preamble bytes and checks.
            if (rx0_index < 8) __builtin_trap();
            std::uint8_t x = 0;
            for (int k = 5; k < rx0_index - 1; ++k) x ^= rx0_buffer[k];
            if (x != rx0_buffer[rx0_index - 1] || rx0_buffer[0] != 0xFF || rx0_buffer[4] != 0xFF) __builtin_trap();
        }
        for (int k = 0; k < 15; ++k) {
            if (display_radar_enbl[k] > 1 || display_temp_enbl_dip[k] > 1) __builtin_trap();
            if (radar_fail_count[k] > 5 || temp_fail_count[k] > 5) __builtin_trap();
        }
    }
    return 0;
}
