// The sensor bus on UART0 as the hardware sees it: the line at the UART's baud rate (the
// firmware's bytes leave one character time apart, the transmitter-empty bit follows
// them), the request frames decoded on the wire, the sensors attached to it and the
// replies they put on the line after their own turnaround, byte by byte, to the UART0
// receive interrupt. Or, with --sensors inject, none of that: the I/O cycle writes the
// reply fields straight into the firmware as the original host did.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panel_model.h"
#include "sim_engine.h"

namespace host::sensors {

enum class Mode { Bus, Inject };
// "bus" or "inject".
std::optional<Mode> parse_mode(std::string_view text);
void set_mode(Mode mode);
Mode mode();

// Device types in the long address 0x16 TYPE 0x00 0x00 ID: the radars, and the temperature
// and wetleg sensors, which share one type and hear its ID 0x00 0x00 0x00 all together.
constexpr std::uint8_t kRadarType = 0xE5;
constexpr std::uint8_t kPollSensorType = 0xEB;

// A request as decoded on the wire.
struct Request {
    enum Kind { Long, Command0, Poll } kind = Long;
    std::uint8_t address = 0;   // Long: the last address byte (n); Command0: polling address; Poll: the address
    std::uint8_t command = 0;   // Long and Command0
    std::vector<std::uint8_t> data;
    std::uint8_t type = kRadarType;  // Long: the device type
};

// The new ID (0..15) that command 164 to 0x16 0xEB 0x00 0x00 0x00 gives every temperature
// and wetleg sensor that hears it (data 0x00 0x00 ID); nullopt for any other request. The
// sensors do not answer it: all of them would at once.
std::optional<std::uint8_t> new_poll_sensor_id(const Request& request);

// The IDs of one kind of poll sensor (temperature or wetleg) fitted to the compartments.
// A sensor's ID is its own: it outlives the device list, which is rebuilt whenever the
// number of compartments changes. An installed sensor of compartment n has ID n.
class PollSensorIds {
public:
    PollSensorIds() { reset(); }
    // The ID of compartment n's sensor, which the sensor model keeps up to date.
    int& of(int n) {
        int& id = ids_[static_cast<std::size_t>(n & 15)];
        if (id < 0) id = n;
        return id;
    }
    void fit(int n, int id) { ids_[static_cast<std::size_t>(n & 15)] = id; }
    void reset() { ids_.fill(-1); }  // every sensor installed again

private:
    std::array<int, 16> ids_;
};

// What the sensors measure: the truck as the panel shows it.
class Environment {
public:
    virtual ~Environment() = default;
    virtual int compartments() const = 0;                   // compartments fitted, 1..6
    virtual int level(int n) const = 0;                     // compartment n's slider, 0..15000
    virtual panel::SensorFault fault(int n, panel::Sensor s) const = 0;
    virtual bool footvalves_open() const = 0;
};

// One device on the bus.
class Device {
public:
    virtual ~Device() = default;
    // The reply frame when the request is addressed to this device (nullopt otherwise).
    virtual std::optional<std::vector<std::uint8_t>> answer(const Request& request, const Environment& env) = 0;
    // Time from the end of the request to the first byte of the reply.
    virtual sim::SimTime turnaround() const = 0;
    // The fault setting that applies to it (nullopt: none, it always answers).
    virtual std::optional<panel::SensorFault> fault(const Environment& env) const = 0;
};

// Radar of compartment n (HART long frames and command 0 at its polling address).
std::unique_ptr<Device> make_radar(int n);
// Fits compartment n with a radar straight from the maker: it answers at its polling
// address and device ID 0x00 0x00 device_id until it is given its own (power-on: every
// radar is installed, polling address and ID n).
void fit_new_radar(int n, int polling_address, int device_id);
// Every radar back to its factory values (addresses and settings).
void reset_radar_addresses();
// Compartment n's radar installed for a probe that reads `empty_mm` at an empty
// compartment (the length the probe set-up writes into it).
void install_radar_probe(int n, double empty_mm);
// Temperature sensor of compartment n (product, reference 1 and reference 2 channels).
std::unique_ptr<Device> make_temperature_sensor(int n);
// Wetleg sensor of compartment n.
std::unique_ptr<Device> make_wetleg_sensor(int n);
// Fit compartment n with a temperature or wetleg sensor straight from the maker: it answers
// at ID id (0..15) until it is given its own. Like a radar's address the ID is the sensor's
// own: it outlives power cycles (power-on: every sensor is installed with ID n).
void fit_new_temperature_sensor(int n, int id);
void fit_new_wetleg_sensor(int n, int id);
void reset_temperature_sensor_ids();
void reset_wetleg_sensor_ids();
// The truck's footvalve and ground-monitor module.
std::unique_ptr<Device> make_footvalve_module();

// Reply frames as the devices send them: five preamble bytes, the slave delimiter (0x86
// long, 0x06 short), the address, for HART the command, byte count and two status bytes,
// the data and the exclusive-OR checksum from the delimiter on.
std::vector<std::uint8_t> hart_long_reply(std::uint8_t n, std::uint8_t command, std::uint8_t response_code,
                                          const std::vector<std::uint8_t>& data);
std::vector<std::uint8_t> hart_short_reply(std::uint8_t polling_address, std::uint8_t command,
                                           const std::vector<std::uint8_t>& data);
std::vector<std::uint8_t> poll_reply(std::uint8_t address, const std::vector<std::uint8_t>& data);

// Decodes master frames from the bytes on the wire.
class RequestDecoder {
public:
    // One byte; returns a request when it completes a well-formed frame.
    std::optional<Request> feed(std::uint8_t byte);
    // The next byte is the data or checksum of a configuration access code (command
    // 171): the radar's secret, kept out of every log.
    bool secret_next() const {
        return (state_ == State::Data || state_ == State::Checksum) && req_.kind == Request::Long &&
               req_.command == kAccessCodeCommand;
    }
    static constexpr std::uint8_t kAccessCodeCommand = 171;

private:
    enum class State { Preamble, Address, Command, Count, Data, Checksum };
    State state_ = State::Preamble;
    int preamble_ = 0;
    std::uint8_t delimiter_ = 0;
    std::uint8_t address_[5] = {};
    int address_len_ = 0;
    int address_at_ = 0;
    std::uint8_t sum_ = 0;
    std::uint8_t count_ = 0;
    Request req_;
};

// The panel's compartments, sensor faults and footvalves as the sensors' world.
class PanelEnvironment : public Environment {
public:
    explicit PanelEnvironment(const panel::PanelModel& panel) : panel_(panel) {}
    int compartments() const override { return panel_.compartments(); }
    int level(int n) const override { return panel_.measured_level(n - 1); }
    panel::SensorFault fault(int n, panel::Sensor s) const override { return panel_.sensor_fault(n - 1, s); }
    bool footvalves_open() const override { return panel_.footvalves_open(); }

private:
    const panel::PanelModel& panel_;
};

// The environment the sensors measure; the host sets the panel's (nullptr: a world of
// two full compartments with every sensor answering).
void set_environment(const Environment* env);

// Host side of the UART0 transmitter (Sim_TransmitUart0).
void on_transmit(std::uint8_t byte);
// Bytes put on the line to the firmware, newest last, and what the firmware sent.
const std::vector<std::uint8_t>& received_log();
const std::vector<std::uint8_t>& sent_log();
void clear_logs();
// Simulated time of one character on UART0 (11 bits at its baud divisor).
sim::SimTime char_time();
// Power-on: line idle, logs empty.
void reset();

}  // namespace host::sensors
