// Receive side of COM1 and COM2: the receive interrupt's entry and the table from the
// port's printer type to the protocols that hear its bytes. A byte only reaches the
// protocol of the device the port is set up for: a printer on a port can answer the
// printer layer but cannot speak the PC-link, handheld or Modbus protocols, which set
// presets, start deliveries and write the memory.
#include "communication_receive.h"

#include "board.h"
#include "communication.h"
#include "communication_dip.h"
#include "main.h"
#include "modbus.h"
#include "rtos.h"
#include "tankscope.h"

com_rx_observer_t com_rx_observer = nullptr;

namespace {

constexpr unsigned kPrinter = com_rx_bit(COM_RX_PRINTER_REPLY);
constexpr unsigned kFrames = com_rx_bit(COM_RX_FRAMES);
constexpr unsigned kHandheld = com_rx_bit(COM_RX_HANDHELD);
constexpr unsigned kModbus = com_rx_bit(COM_RX_MODBUS);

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

struct ConsumerSlot {
    com_rx_consumer_t consumer;
    const char* name;
    void (*receive)(int port, std::uint8_t byte);
};

constexpr ConsumerSlot kSlots[COM_RX_CONSUMER_COUNT] = {
    {COM_RX_PRINTER_REPLY, "printer reply", prn_receive_byte},
    {COM_RX_FRAMES, "remote frames", remote_frames_receive},
    {COM_RX_HANDHELD, "handheld", handheld_receive},
    {COM_RX_MODBUS, "Modbus", modbus_receive},
};

}  // namespace

// The Modbus slave hears the bytes of a MODBUS port.
void modbus_receive(int port, std::uint8_t byte) { modbus_receive_byte(port, byte); }

const char* com_rx_consumer_name(com_rx_consumer_t c) {
    return c < COM_RX_CONSUMER_COUNT ? kSlots[c].name : "?";
}

unsigned com_rx_route(int port) {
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

void uart_receive_byte(int port, std::uint8_t byte) {
    if (port == 0) {  // UART0 is the sensor bus
        sensor_bus_receive(byte);
        return;
    }
    if (main_task_handle != nullptr) vTaskNotifyGiveFromISR(main_task_handle, nullptr);
    unsigned consumers = com_rx_route(port);
    for (const ConsumerSlot& slot : kSlots) {
        if ((consumers & com_rx_bit(slot.consumer)) == 0) continue;
        if (com_rx_observer) com_rx_observer(port, slot.consumer, byte);
        slot.receive(port, byte);
    }
}
