// Fuzz target: arbitrary bytes arrive on COM1 and COM2 through the receive router while
// the firmware prints delivery and meter data tickets to printers of every type with
// acknowledgement on. The first byte picks the printer types of the next job; every
// further byte goes to COM1 (even position) or COM2 (odd), one per millisecond. The
// print task must keep finishing jobs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "communication.h"
#include "delivery.h"
#include "host.h"
#include "main.h"
#include "metering.h"
#include "serial_ports.h"
#include "sim_clock.h"
#include "sim_engine.h"
#include "simulator.h"
#include "tankscope.h"

namespace {

host::Simulator* g_sim;
char g_types[2] = {'1', '4'};
std::uint64_t g_jobs;
sim::SimTime g_last_job;

void configure(void) {
    com_ports_ack = com1_ack = com2_ack = 'Y';
    baud1 = baud2 = '1';
    index_com1 = 'Y';
    index_com2 = 'N';
    multi_copy_com1 = multi_copy_com2 = '2';
    special_docket_com1 = special_docket_com2 = 'N';
    std::memcpy(lines_num_com1, "01", 3);
    std::memcpy(lines_num_com2, "00", 3);
    std::memcpy(co_name, "FUZZ    ", 9);
    std::memcpy(meter_num, "0001", 5);
    std::memcpy(deliv_num_dip, "000100", 7);
    std::memcpy(qinram_nv, "00000123400000", 15);
    std::memcpy(qinram_base_nv, "00000125000000", 15);
    std::memcpy(qtotal_nv, "000012340", 10);
    std::memcpy(qtotal_nv_old, "000012217", 10);
    std::memcpy(sg, "0820", 5);
    units = 'L';
    resolution = '1';
    temp_compens = 1;
    temp_corr_active = 1;
    mode_aust_av = '0';
    lpg_flag = 'N';
}

// Task "Main": one job after another, alternating the ticket kinds.
void print_forever(void) {
    for (;;) {
        printer1_type = g_types[0];
        printer2_type = g_types[1];
        emulation_com1 = emulation_com2 = (g_jobs & 2) ? 'Y' : 'N';
        print_mt_request = (g_jobs & 1) ? 1 : 0;
        opermode = OPERMODE_STANDBY;
        print_job();
        ++g_jobs;
        g_last_job = sim::Engine::current().now();
    }
}

void boot(void) {
    host::Options o;
    o.clock_start = host::parse_clock("2026-12-18T12:00:00");
    o.state_file = "/nonexistent/zrk-fuzz.bin";
    g_sim = new host::Simulator(o);
    configure();
    host::set_main_task_override(print_forever);
    g_sim->start();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (g_sim == nullptr) boot();
    sim::Engine& e = g_sim->engine();
    if (size > 0) {
        g_types[0] = static_cast<char>('1' + data[0] % 6);
        g_types[1] = static_cast<char>('1' + (data[0] / 6) % 6);
    }
    sim::SimTime t = e.now();
    for (std::size_t i = 1; i < size && i < 4096; ++i) {
        int port = (i & 1) ? 2 : 1;
        std::uint8_t b = data[i];
        t += sim::kMillisecond;
        e.at(t, [port, b] { Sim_ReceiveByte(port, b); });
    }
    e.run_until(t + 500 * sim::kMillisecond);
    // The longest job (two label ports failing every check and ticket) lasts a few
    // minutes of simulated time; a job that never ends is a stalled firmware.
    if (e.now() > g_last_job + 600 * sim::kSecond) {
        std::fprintf(stderr, "the print task stopped finishing jobs (%llu done)\n",
                     static_cast<unsigned long long>(g_jobs));
        std::abort();
    }
    return 0;
}
