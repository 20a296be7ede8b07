// The meter-register print job: the check of both printers, which layout each port gets
// and how many copies, the delivery and false-start counters, the automatic retries and
// the failure screens.
#include "communication.h"

#include <cstring>

#include "communication_ticket.h"
#include "delivery.h"
#include "keypad.h"
#include "lcd.h"
#include "limitedio.h"
#include "main.h"
#include "metering.h"
#include "tankscope.h"

std::uint8_t print_mt_request;
std::uint8_t print_auto_request;
std::uint8_t print_auto_job;
std::uint8_t print_attempts;
std::uint8_t print_retry_request;
std::uint8_t print_in_progress;
std::uint8_t print_active;

namespace {

constexpr std::uint8_t XON = 0x11;
constexpr std::uint8_t XOFF = 0x13;
constexpr std::uint8_t ACK = 0x06;

// The failure the last printer check found first (port, status).
int check_fail_port;
std::uint8_t check_fail_status;

void show_line1(const char* text) {
    lcd_put_text(1, text);
    lcd_show_line(1);
}

// "  port N      " and the status text, one second each.
void show_port_failure(int port, std::uint8_t status) {
    show_line1(port == 1 ? "  port 1      " : "  port 2      ");
    prn_pause(0);
    show_line1(prn_status_text(status));
    prn_pause(0);
}

// A failed automatic job: counted; retried until the fifth attempt.
void count_auto_failure(void) {
    ++print_attempts;
    if (print_attempts >= 5) {
        print_attempts = 0;
        print_auto_job = 0;
        print_retry_request = 0;
    } else {
        print_retry_request = 1;
    }
}

// Six ASCII digits plus one with decimal carry; all nines become "000000".
void delivery_number_increment(void) {
    for (int i = 5; i >= 0; --i) {
        char& c = deliv_num_dip[i];
        if (c < '0' || c > '9') c = '0';
        if (c < '9') {
            ++c;
            return;
        }
        c = '0';
    }
}

// Two ASCII digits plus one; past "99" the count restarts at "00".
void false_start_count_increment(void) {
    for (int i = 1; i >= 0; --i) {
        char& c = false_start_num[i];
        if (c < '0' || c > '9') c = '0';
        if (c < '9') {
            ++c;
            return;
        }
        c = '0';
    }
}

// XOFF before and XON after each ticket to the ZERAZ-ID data ports, the printing port first.
void zeraz_flow(int port, std::uint8_t byte) {
    int order[2] = {port, 3 - port};
    for (int q : order) {
        if (prn_zeraz_data_port(q)) prn_put_byte(q, byte);
    }
}

// Ports that never get a ticket: PC link, Modbus and unused ports.
bool ticket_port(int port) {
    char type = prn_port_type(port);
    return type >= '1' && type <= '6';
}

void print_delivery_ticket(int port) {
    char type = prn_port_type(port);
    if (type == '6') {
        ticket_zeraz();
        return;
    }
    if (prn_index_option(port) != 'Y') {
        ticket_delivery_plain();
        return;
    }
    char special = port == 1 ? special_docket_com1 : special_docket_com2;
    if (special != 'N' && prn_epson_type(type)) {
        if (special == '2') {
            ticket_special_2();
        } else {
            ticket_special_1();
        }
        return;
    }
    char copies = port == 1 ? multi_copy_com1 : multi_copy_com2;
    if (copies < '1' || copies > '3') copies = '1';
    for (char copy = '1'; copy <= copies; ++copy) {
        ticket_delivery_indexed(copy);
        if (prn_status != 0) return;
        prn_pause(0);
    }
}

void print_meter_data_ticket(int port) {
    if (prn_port_type(port) == '6') {
        mt_ticket_zeraz();
    } else if (prn_index_option(port) == 'Y') {
        mt_ticket_indexed();
    } else {
        mt_ticket_plain();
    }
}

void print_on_port(int port, bool meter_data) {
    if (!ticket_port(port)) return;
    port_number = static_cast<char>(port);
    zeraz_flow(port, XOFF);
    if (meter_data) {
        print_meter_data_ticket(port);
    } else {
        print_delivery_ticket(port);
    }
    std::memset(prn_buffer, 0, sizeof prn_buffer);
    zeraz_flow(port, XON);
}

void job_end(void) {
    lcd_cursor_off();
    print_in_progress = 0;
    reverse_pulses = 0;
    print_release();
}

}  // namespace

// ---- one job at a time ----

bool print_claim(void) {
    if (print_active) return false;
    print_active = 1;
    return true;
}

void print_release(void) { print_active = 0; }

void show_print_refusal(void) {
    prn_status = 3;
    show_port_failure(port_number == 2 ? 2 : 1, 3);
}

void false_start_count_update(void) {
    if (false_start_enable != 'Y') return;
    false_start_mess = false_start;
    if (false_start == 1) false_start_count_increment();
}

// ---- printer check and the print job ----

void prn_check_printers(void) {
    check_fail_port = 0;
    check_fail_status = 0;
    comm_error = 0;
    for (int p = 1; p <= 2; ++p) {
        std::uint8_t status = prn_check_port(p);
        if (status != 0) {
            comm_error = 1;
            if (check_fail_port == 0) {
                check_fail_port = p;
                check_fail_status = status;
            }
            show_port_failure(p, status);
        }
    }
    if (print_auto_job && comm_error) count_auto_failure();
}

void print_job(void) {
    print_error = 0;
    if (opermode == OPERMODE_DELIVERY) {
        if (reverse_pulses == 0) {
            print_mt_request = 0;
            print_auto_request = 0;
            print_retry_request = 0;
            return;
        }
    } else if (opermode != OPERMODE_STANDBY) {
        return;
    }
    if (pulser_faulty()) {
        pulser_fault_acknowledge();
        return;
    }
    if (!print_claim()) {
        // Another job is printing: this one is refused whole, its requests left standing.
        print_error = 3;
        show_print_refusal();
        return;
    }
    print_retry_request = 0;
    if (print_auto_request) {
        print_auto_request = 0;
        print_auto_job = 1;
    }
    bool meter_data = print_mt_request != 0;
    print_mt_request = 0;
    reverse_pulses = 12;
    if (meter_data) print_in_progress = 1;
    show_line1(meter_data ? "print m/t     " : "print delivery");
    prn_pause(18);

    prn_check_printers();
    if (comm_error == 1) {
        std::memset(prn_buffer, 0, sizeof prn_buffer);
        print_error = check_fail_status;
        port_number = static_cast<char>(check_fail_port);
        // Nothing was printed: the job ends as any other, so that the next delivery
        // ticket is not taken for the reprint of an interrupted one.
        job_end();
        return;
    }

    if (!meter_data) {
        // The blowdown opens only for a delivery whose printers passed their check.
        if (pulseout_speed == '3' && prod_return != 'Y') {
            if (blowdown_limit != 0) blowdown_start();
            std::int32_t seconds = digits_to_int(printout_delay, 2);
            for (std::int32_t s = 0; s < seconds; ++s) prn_pause(0);
        }
        if (duplicate_flag != 'Y') delivery_number_increment();
        if (print_in_progress) duplicate_flag = 'Y';
        print_in_progress = 1;
    }

    prn_status = 0;
    print_on_port(1, meter_data);
    if (prn_status == 0) {
        prn_pause(0);
        print_on_port(2, meter_data);
    }

    if (!meter_data && prn_status != 0 && prn_label_type(printer1_type) && index_com1 == 'N' && printer2_type == '6') {
        lbl_command(1, "! 0 100 100 1");
        lbl_command(1, "INDEX");
        lbl_command(1, "END");
    }

    if (prn_status == 0) {
        print_attempts = 0;
        print_auto_job = 0;
        if (meter_data) {
            std::memcpy(deliv_num_dip, "000000", 6);
            std::memcpy(pwr_int, "000", 3);
            std::memcpy(false_start_num, "00", 2);
            false_start_count_update();
        } else {
            meter_end_of_delivery();
            for (int q = 1; q <= 2; ++q) {
                if (prn_zeraz_data_port(q)) {
                    prn_put_byte(q, ACK);
                    prn_put_byte(q, ACK);
                }
            }
        }
    } else {
        if (!meter_data) {
            if (print_auto_job) count_auto_failure();
            duplicate_flag = 'Y';
        }
        print_error = prn_status;
        show_port_failure(port_number, prn_status);
    }
    job_end();
}

void print_totals(void) {
    if (false_start == 1) false_start_mess = 1;
    false_start = 0;
    reverse_pulses = 12;
    print_mt_request = 1;
    print_job();
}
