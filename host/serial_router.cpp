// The receive router: a table from the port's printer type to the consumers of its bytes.
#include "serial_router.h"

#include "communication.h"
#include "main.h"
#include "modbus_map.h"
#include "tankscope.h"

namespace host::serial {

namespace {

constexpr unsigned kPrinter = consumer_bit(Consumer::PrinterReply);
constexpr unsigned kFrames = consumer_bit(Consumer::RemoteFrames);
constexpr unsigned kHandheld = consumer_bit(Consumer::Handheld);
constexpr unsigned kModbus = consumer_bit(Consumer::Modbus);

struct TypeRoute {
    char type;
    const char* device;
    unsigned consumers;
};

// The device each printer type stands for and what hears its bytes. Only the PC terminal
// ('6') speaks the remote protocol; the handheld protocol is heard only on a DURIR-ID
// port and Modbus only on a MODBUS port. An OFF port, or an unknown type, hears nothing.
constexpr TypeRoute kTypeRoutes[] = {
    {'1', "CTM-290", kPrinter},
    {'2', "TM-295", kPrinter},
    {'3', "BLASTER1", kPrinter},
    {'4', "BLASTER2", kPrinter},
    {'5', "BLASTER3", kPrinter},
    {'6', "ZERAZ-ID", kPrinter | kFrames},
    {'7', "DURIR-ID", kHandheld},
    {'8', "MODBUS", kModbus},
    {'9', "OFF", 0},
};

// The consumers that are not built yet take nothing; each module connects its receive
// side here when it exists.
void remote_frames_receive(int, std::uint8_t) {}
void handheld_receive(int, std::uint8_t) {}
void modbus_receive(int port, std::uint8_t byte) { modbus_receive_byte(port, byte); }

struct ConsumerSlot {
    Consumer consumer;
    const char* name;
    void (*deliver)(int port, std::uint8_t byte);
};

constexpr ConsumerSlot kSlots[kConsumerCount] = {
    {Consumer::PrinterReply, "printer reply", prn_receive_byte},
    {Consumer::RemoteFrames, "remote frames", remote_frames_receive},
    {Consumer::Handheld, "handheld", handheld_receive},
    {Consumer::Modbus, "Modbus", modbus_receive},
};

RouteObserver g_observer;

}  // namespace

const char* consumer_name(Consumer c) { return kSlots[static_cast<int>(c)].name; }

unsigned route(int port) {
    if (port != 1 && port != 2) return 0;
    char type = port == 1 ? printer1_type : printer2_type;
    unsigned consumers = 0;
    for (const TypeRoute& r : kTypeRoutes) {
        if (r.type == type) consumers = r.consumers;
    }
    // The Modbus stack runs on one port: COM1 when it is a MODBUS port, else COM2. A
    // second MODBUS port is not heard.
    if (port == 2 && printer1_type == '8') consumers &= ~kModbus;
    // In dipping mode COM2 carries the data link to the R5 unit when that link is on
    // (the dipping system prints on COM1 only).
    if (port == 2 && MTR_Tankscope_mode == 'D' && R5_port == '1') consumers |= kFrames;
    return consumers;
}

void set_route_observer(RouteObserver observer) { g_observer = std::move(observer); }

void deliver(int port, std::uint8_t byte) {
    unsigned consumers = route(port);
    for (const ConsumerSlot& slot : kSlots) {
        if ((consumers & consumer_bit(slot.consumer)) == 0) continue;
        if (g_observer) g_observer(port, slot.consumer, byte);
        slot.deliver(port, byte);
    }
}

}  // namespace host::serial
