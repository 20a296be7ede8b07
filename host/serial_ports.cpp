// COM1/COM2 host side: transmitted bytes and the receive router.
#include "serial_ports.h"

#include "communication.h"

namespace host::serial {

namespace {
std::string g_sent[2];
}

const std::string& sent(int port) { return g_sent[port == 2 ? 1 : 0]; }
void clear_sent(int port) { g_sent[port == 2 ? 1 : 0].clear(); }
void on_transmit(int port, std::uint8_t byte) { g_sent[port == 2 ? 1 : 0].push_back(static_cast<char>(byte)); }
void reset() {
    g_sent[0].clear();
    g_sent[1].clear();
}

}  // namespace host::serial

void Sim_TransmitCom2(std::uint8_t byte) { host::serial::on_transmit(2, byte); }

void Sim_ReceiveByte(int port, std::uint8_t byte) {
    char type = port == 1 ? printer1_type : printer2_type;
    if (type >= '1' && type <= '6') prn_receive_byte(port, byte);
}
