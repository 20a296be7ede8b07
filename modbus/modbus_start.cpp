// Starting the Modbus slave on its port, and the port glue: received bytes, the clock the
// stack measures silences on, the port's transmit queue, and the master's writes of the
// port's own settings, which take effect after their answer.
#include "modbus_map.h"

#include <cstring>

#include "communication.h"
#include "communication_transmit.h"
#include "limitedio.h"
#include "modbus_rtu.h"
#include "registers.h"
#include "sim_engine.h"

bool modbus_settings_pending = false;

namespace {

std::uint64_t port_now_ns() { return sim::Engine::exists() ? sim::Engine::current().now() : 0; }
// The reply goes to the port's transmit queue whole: the transmit interrupt sends it at the
// line's rate while the tasks go on.
void port_send_byte(std::uint8_t port, std::uint8_t byte) { com_tx_put(port, byte); }
constexpr mb_port_t kPort = {port_now_ns, port_send_byte};

// The settings that move the Modbus port: the ports' device types (which protocol hears a
// port), their baud codes and the meter number (the slave address). A master's write of
// them takes effect once its answer has left the line, as a change in the setup menu does
// when the menu is left; until then the port goes on as it was.
struct PortSetting {
    char* var;
    std::size_t bytes;
};
const PortSetting kPortSettings[] = {{&printer1_type, 1}, {&printer2_type, 1}, {&baud1, 1}, {&baud2, 1}, {meter_num, 4}};
constexpr std::size_t kPortSettingBytes = 8;

struct PortSettings {
    char bytes[kPortSettingBytes];
};

PortSettings port_settings_now() {
    PortSettings s{};
    std::size_t at = 0;
    for (const PortSetting& p : kPortSettings) {
        std::memcpy(s.bytes + at, p.var, p.bytes);
        at += p.bytes;
    }
    return s;
}

void port_settings_set(const PortSettings& s) {
    std::size_t at = 0;
    for (const PortSetting& p : kPortSettings) {
        std::memcpy(p.var, s.bytes + at, p.bytes);
        at += p.bytes;
    }
}

PortSettings settings_written;  // what the master wrote, while pending

int holding_access(std::uint8_t* buffer, std::uint16_t reg, std::uint16_t count, int mode) {
    if (mode != MB_REG_WRITE) return modbus_access_holding(buffer, reg, count, mode);
    const PortSettings in_force = port_settings_now();
    if (modbus_settings_pending) port_settings_set(settings_written);  // a second write adds to the first
    int result = modbus_access_holding(buffer, reg, count, mode);
    const PortSettings written = port_settings_now();
    port_settings_set(in_force);
    modbus_settings_pending = std::memcmp(written.bytes, in_force.bytes, kPortSettingBytes) != 0;
    if (modbus_settings_pending) settings_written = written;
    return result;
}

}  // namespace

std::uint32_t modbus_baud_of(char code) {
    const BaudEntry* e = baud_lookup(code);
    return e != nullptr ? e->rate : baud_lookup('1')->rate;
}

std::uint8_t modbus_address_of(const char* meter_number) {
    // Only the digits count: a meter number made unreadable (it is writable over Modbus)
    // gives the number 0, so the address stays within 1..100.
    bool digits = meter_number[2] >= '0' && meter_number[2] <= '9' && meter_number[3] >= '0' && meter_number[3] <= '9';
    std::int32_t n = digits ? digits_to_int(meter_number + 2, 2) : 0;
    return static_cast<std::uint8_t>(n + 1);
}

void modbus_start(void) {
    modbus_settings_pending = false;
    if (mb_state() == MB_STATE_ENABLED) mb_disable();
    std::uint8_t port = printer1_type == '8' ? 1 : 2;
    std::uint32_t baud = modbus_baud_of(port == 1 ? baud1 : baud2);
    std::uint8_t address = modbus_address_of(meter_num);
    mb_port_install(&kPort);
    mb_register_input_cb(modbus_read_input);
    mb_register_holding_cb(holding_access);
    if (mb_init(MB_RTU, address, port, baud) != MB_ENOERR) return;
    mb_set_slave_id(address, true, reinterpret_cast<const std::uint8_t*>(meter_num), 4);
    if (mb_state() == MB_STATE_DISABLED) mb_enable();
}

void modbus_receive_byte(int port, std::uint8_t byte) {
    if (port == 1 || port == 2) mb_port_receive_byte(static_cast<std::uint8_t>(port), byte);
}

void modbus_poll_work(void) {
    mb_poll();
    // Port settings a master wrote take effect once their answer has left.
    if (modbus_settings_pending && com_tx_idle(mb_port())) {
        port_settings_set(settings_written);
        com_ports_setup();
        modbus_start();
    }
}
