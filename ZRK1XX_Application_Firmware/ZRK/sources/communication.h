// Serial communications and printing: COM1/COM2 set-up, the remote protocol, the printer
// output layer and the tickets.
#pragma once

#include <cstdint>

// ---- non-settings and state ----
extern char printer1_type;
extern char printer2_type;
extern char baud1;
extern char baud2;
extern char com1_ack;
extern char com2_ack;
extern char emulation_com1;
extern char emulation_com2;
extern char index_com1;
extern char index_com2;
extern char multi_copy_com1;
extern char multi_copy_com2;
extern char special_docket_com1;
extern char special_docket_com2;
extern char data_block_com1;
extern char data_block_com2;
extern char lines_num_com1[3];
extern char lines_num_com2[3];
extern char neg_ack_flag_com1;
extern char neg_ack_flag_com2;
extern char duplicate_flag;
extern char co_name[16];
extern char meter_num[5];
extern char fleet_ref_timout[5];
extern char prn_type_temp;
extern char baud1_temp;
extern char baud2_temp;
extern char comm_error;
extern char port_number;
extern char fleet_ref_port_number;
extern char data_prepared;
extern char ascii_buff_ptr;
extern char checksum_tx[2];
extern char packet_begin1;
extern char packet_begin2;
extern char com_ports_ack;

// The remote fleet-reference command holds both valves open while this is 1.
extern std::uint8_t fleet_ref_on;

// ---- port set-up ----
// Writes the baud divisor of COM1 / COM2 from `baud1` / `baud2`.
void com1_set_baud(void);
void com2_set_baud(void);

// ---- printing ----
// Pre-job check of both ports; sets `comm_error`.
void prn_check_printers(void);
// The meter-register print job: delivery ticket or meter data ticket on both ports.
void print_job(void);
// A byte received on a printer port (1 or 2): reply latch, status assembler, handshake.
void prn_receive_byte(int port, std::uint8_t byte);
// The totals ticket on each port (RESET while the totals screen shows).
void print_totals(void);
// Serial service of the meter scheduler (steps 8 to 11).
void serial_service(void);
