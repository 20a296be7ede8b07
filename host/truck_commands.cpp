// Runner commands for the truck: level N VALUE, sensor N KIND MODE, footvalve open|closed,
// radar-new N POLL, temperature-new N ID, wetleg-new N ID.
#include "truck_commands.h"

#include "runner.h"
#include "sensors/sensor_bus.h"

namespace host {

Outcome level_command(Runner& runner, const Command& cmd) {
    runner.panel().set_level(cmd.number - 1, cmd.number2);
    return {};
}

Outcome sensor_command(Runner& runner, const Command& cmd) {
    for (int k = 0; k < panel::kSensorKinds; ++k) {
        auto sensor = static_cast<panel::Sensor>(k);
        if (cmd.word == panel::sensor_name(sensor)) {
            runner.panel().set_sensor_fault(cmd.number - 1, sensor, static_cast<panel::SensorFault>(cmd.number2));
        }
    }
    return {};
}

Outcome footvalve_command(Runner& runner, const Command& cmd) {
    runner.panel().set_footvalves_open(cmd.word == "open");
    return {};
}

// A radar straight from the maker: not yet at its compartment's address.
Outcome radar_new_command(Runner&, const Command& cmd) {
    if (cmd.number2 > 14) return {Outcome::Failed, "a polling address is 0..14"};
    sensors::fit_new_radar(cmd.number, cmd.number2, 0x0F);
    return {};
}

// A temperature or wetleg sensor straight from the maker, at an ID not its compartment's.
Outcome temperature_new_command(Runner&, const Command& cmd) {
    if (cmd.number2 > 15) return {Outcome::Failed, "a sensor ID is 0..15"};
    sensors::fit_new_temperature_sensor(cmd.number, cmd.number2);
    return {};
}

Outcome wetleg_new_command(Runner&, const Command& cmd) {
    if (cmd.number2 > 15) return {Outcome::Failed, "a sensor ID is 0..15"};
    sensors::fit_new_wetleg_sensor(cmd.number, cmd.number2);
    return {};
}

}  // namespace host
