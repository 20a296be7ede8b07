// The transmit side of COM1 and COM2: a queue per port that the UART's transmit interrupt
// empties into the transmit register each time the line takes the next character. Every
// byte the firmware sends on a port goes through it, in the order it was sent; an answer
// thus leaves at the line's rate while the main loop goes on with its work.
#pragma once

#include <cstdint>

constexpr int COM_TX_QUEUE_SIZE = 512;

// Queues a byte for the port if there is room; false (nothing queued) when it is full.
bool com_tx_offer(int port, std::uint8_t byte);
// Queues a byte for the port, letting the other task run while the queue is full.
void com_tx_put(int port, std::uint8_t byte);
// Nothing queued and the port's transmitter empty: the last byte sent has left the line.
bool com_tx_idle(int port);
// Bytes queued for the port, not yet in its transmit register.
int com_tx_queued(int port);
// Power-on state: both queues empty.
void com_tx_runtime_init(void);
