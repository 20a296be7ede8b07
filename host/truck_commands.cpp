// Runner commands for the truck: level N VALUE, sensor N KIND MODE, footvalve open|closed.
#include "truck_commands.h"

#include "runner.h"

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

}  // namespace host
