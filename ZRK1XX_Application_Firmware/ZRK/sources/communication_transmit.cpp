// COM1/COM2 transmit queues and the UARTs' transmit interrupt.
#include "communication_transmit.h"

#include "board.h"
#include "registers.h"
#include "rtos.h"

namespace {

struct TxQueue {
    std::uint8_t bytes[COM_TX_QUEUE_SIZE];
    int head;
    int count;
};

TxQueue tx_queue[2];

bool valid_port(int port) { return port == 1 || port == 2; }
std::uint32_t status_register(int port) { return port == 1 ? REG_UART1_USR : REG_UART2_USR; }

// The byte into the transmit register: COM1's status is cleared first (the hand-over of
// the register block), then the UART is told of the write.
void write_transmit_register(int port, std::uint8_t byte) {
    if (port == 1) {
        reg8_write(__IPSBAR, REG_UART1_USR, 0);
        reg8_write(__IPSBAR, REG_UART1_UTB, byte);
    } else {
        reg8_write(__IPSBAR, REG_UART2_UTB, byte);
    }
    Sim_UartTransmit(port, byte);
}

}  // namespace

// The transmit interrupt: the register is empty, the next queued byte goes in.
void uart_transmit_ready(int port) {
    if (!valid_port(port)) return;
    TxQueue& q = tx_queue[port - 1];
    if (q.count == 0 || (reg8(__IPSBAR, status_register(port)) & UART_USR_TXRDY) == 0) return;
    std::uint8_t byte = q.bytes[q.head];
    q.head = (q.head + 1) % COM_TX_QUEUE_SIZE;
    --q.count;
    write_transmit_register(port, byte);
}

bool com_tx_offer(int port, std::uint8_t byte) {
    if (!valid_port(port)) return false;
    TxQueue& q = tx_queue[port - 1];
    if (q.count >= COM_TX_QUEUE_SIZE) return false;
    q.bytes[(q.head + q.count) % COM_TX_QUEUE_SIZE] = byte;
    ++q.count;
    // An idle transmitter raises no interrupt of its own: start it.
    uart_transmit_ready(port);
    return true;
}

void com_tx_put(int port, std::uint8_t byte) {
    if (!valid_port(port)) return;
    while (!com_tx_offer(port, byte)) taskYIELD();
}

bool com_tx_idle(int port) {
    if (!valid_port(port)) return true;
    return tx_queue[port - 1].count == 0 && (reg8(__IPSBAR, status_register(port)) & UART_USR_TXEMP) != 0;
}

int com_tx_queued(int port) { return valid_port(port) ? tx_queue[port - 1].count : 0; }

void com_tx_runtime_init(void) {
    for (TxQueue& q : tx_queue) {
        q.head = 0;
        q.count = 0;
    }
}
