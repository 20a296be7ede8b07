// Starting the Modbus slave on its port, and the port glue: received bytes, the clock the
// stack measures silences on, and the blocking byte send of the port.
#include "modbus_map.h"

#include "communication.h"
#include "limitedio.h"
#include "modbus_rtu.h"
#include "registers.h"
#include "sim_engine.h"

namespace {

std::uint64_t port_now_ns() { return sim::Engine::exists() ? sim::Engine::current().now() : 0; }
void port_send_byte(std::uint8_t port, std::uint8_t byte) { prn_put_byte(port, byte); }
constexpr mb_port_t kPort = {port_now_ns, port_send_byte};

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
    if (mb_state() == MB_STATE_ENABLED) mb_disable();
    std::uint8_t port = printer1_type == '8' ? 1 : 2;
    std::uint32_t baud = modbus_baud_of(port == 1 ? baud1 : baud2);
    std::uint8_t address = modbus_address_of(meter_num);
    mb_port_install(&kPort);
    mb_register_input_cb(modbus_read_input);
    mb_register_holding_cb(modbus_access_holding);
    if (mb_init(MB_RTU, address, port, baud) != MB_ENOERR) return;
    mb_set_slave_id(address, true, reinterpret_cast<const std::uint8_t*>(meter_num), 4);
    if (mb_state() == MB_STATE_DISABLED) mb_enable();
}

void modbus_receive_byte(int port, std::uint8_t byte) {
    if (port == 1 || port == 2) mb_port_receive_byte(static_cast<std::uint8_t>(port), byte);
}

void modbus_poll(void) { mb_poll(); }
