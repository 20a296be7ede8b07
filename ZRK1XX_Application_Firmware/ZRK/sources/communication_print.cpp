// Printer output layer: byte and line output per printer family, status checks and the
// meter-register print job.
#include "communication.h"

void prn_check_printers(void) {}
void print_job(void) {}
void print_totals(void) {}
void prn_receive_byte(int port, std::uint8_t byte) {
    (void)port;
    (void)byte;
}
