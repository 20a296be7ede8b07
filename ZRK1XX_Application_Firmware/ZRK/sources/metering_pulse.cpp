// Pulse input and flow measurement: the pulser decoder and the simulated pulser.
#include "metering.h"

std::uint32_t pulse_in_sim_count;

void pulse_input_tick(void) {
    // The decoder arrives with the metering engine; until then a pump step is consumed.
    if (pulse_in_sim_count > 0) --pulse_in_sim_count;
}

std::uint16_t reverse_pulses;
std::uint8_t wrong_dir_flag;
std::uint8_t reverse_count_mode;
std::uint8_t pulser_fault_count;
std::uint8_t pulser_invalid_count;
std::uint16_t dual_idle_count;
std::int32_t dual_edge_balance;
std::uint8_t noflow_ticks;
std::uint32_t flow_rate;
char flow_rate_ascii[6] = "00000";
std::uint32_t pulseout_pending;
std::uint8_t temp_read_permit;

void pulse_housekeeping_first(void) {}
void pulse_housekeeping_second(void) {}
void flow_sample(void) {}
void dual_line2_watch(void) {}
bool pulser_faulty(void) { return pulser_invalid_count >= 142 || pulser_fault_count >= 47; }
void pulser_fault_decay(void) {}
void pulser_fault_acknowledge(void) {}
