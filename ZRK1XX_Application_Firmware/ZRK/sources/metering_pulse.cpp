// Pulse input and flow measurement: the pulser decoder, reverse memory and fault windows,
// flow rate and no-flow time-out, the pulse output and the simulated pulser.
#include <cstring>

#include "delivery.h"
#include "keypad.h"
#include "main.h"
#include "metering.h"
#include "registers.h"

// Turns the pulser lines into metering pulses, watches the pulser for faults and measures flow.
// pulse_input_tick decodes one sample per call; a counting edge sets pulse_pending or first works
// off reverse_pulses, and register_pulse_update runs afterwards. The two housekeeping functions
// close the edge windows, schedule flow samples and end a delivery when edges stop. All of them
// share the state variables below, and a fault counter that reaches its limit stays there until it
// is acknowledged or the runtime state is initialised.
std::uint32_t pulse_in_port;
std::uint8_t pulse_state;
std::uint8_t pulse_state_prev;
std::uint8_t pulse_hist1;
std::uint8_t pulse_hist2;
std::uint8_t pulse_pending;
// Counts reverse edges that later counting edges must pay back before volume registers again.
std::uint16_t reverse_pulses;
std::uint8_t wrong_dir_flag;
std::uint16_t fwd_edge_count;
std::uint16_t rev_edge_count;
std::uint8_t fwd_window_count;
std::uint8_t dual_half_count;
std::int32_t dual_edge_balance;
std::uint16_t dual_idle_count;
std::uint8_t pulser_fault_count;
std::uint8_t pulser_invalid_count;
std::uint8_t reverse_count_mode;
// Nine digits and a terminator; digits 1 to 5 become the flow rate in flow_sample.
char flow_acc[10] = "000000000";
std::uint32_t flow_rate;
char flow_rate_ascii[6] = "00000";
std::uint16_t flow_window_ticks;
std::uint8_t flow_sample_due;
std::uint8_t noflow_ticks;
std::uint8_t meter_tick_count;
std::uint32_t pulseout_pending;
std::uint8_t pulseout_phase;
std::uint32_t pulse_sim_phase;
std::uint32_t pulse_in_sim_count;
std::uint8_t temp_read_permit;

namespace {

// Lies outside the states 0 to 7, so a comparison with a decoded state never matches it.
constexpr std::uint8_t NO_STATE = 0xFF;

// Successor of each state in a counting sequence (NO_STATE: the state is not on it).
// Triple pulser, lines 1..3 as bits 0..2: forward 0, 1, 3, 7, 6, 4; reverse the opposite.
constexpr std::uint8_t kTripleForward[8] = {1, 3, NO_STATE, 7, 0, NO_STATE, 4, 6};
// Undoes kTripleForward: forward leads from 1 to 3, and here 3 leads back to 1.
constexpr std::uint8_t kTripleReverse[8] = {4, 0, NO_STATE, 1, 6, NO_STATE, 7, 3};
// Quadrature and dual pulsers, line 1 as bit 0 and line 3 as bit 2: forward 0, 1, 5, 4.
constexpr std::uint8_t kQuadForward[8] = {1, 5, NO_STATE, NO_STATE, 0, 4, NO_STATE, NO_STATE};
constexpr std::uint8_t kQuadReverse[8] = {4, 0, NO_STATE, NO_STATE, 5, 1, NO_STATE, NO_STATE};

// Simulated pulser: the three lines in the rotation that counts with dir_rot 'A'.
constexpr std::uint32_t kSimulatedLines[6] = {0, 8, 12, 14, 6, 2};
std::uint8_t g_sim_step;  // pulse_sim_phase modulo 6, kept as a counter

enum class Edge : std::uint8_t { None, Counting, Reverse };
enum class Sense : std::uint8_t { None, Forward, Mirrored };

// A reverse_count_mode of 1 swaps the two directions. A dir_rot other than 'C' or 'A' gives None,
// and classify then reports no edge.
Sense counting_sense(void) {
    const bool opposite = reverse_count_mode == 1;
    if (dir_rot == 'C') return opposite ? Sense::Mirrored : Sense::Forward;
    if (dir_rot == 'A') return opposite ? Sense::Forward : Sense::Mirrored;
    return Sense::None;
}

// The dual pulser takes its sense from dir_rot alone.
Sense dual_sense(void) {
    if (dir_rot == 'C') return Sense::Forward;
    if (dir_rot == 'A') return Sense::Mirrored;
    return Sense::None;
}

// Only a step to a direct neighbour is an edge. A triple pulser going from 0 to 3 has skipped
// state 1, so the step gives None and is not counted.
Edge classify(std::uint8_t prev, std::uint8_t now, Sense sense, const std::uint8_t* forward,
              const std::uint8_t* reverse) {
    // The bound on prev protects the eight-entry tables.
    if (sense == Sense::None || prev > 7) return Edge::None;
    const std::uint8_t* counting = sense == Sense::Forward ? forward : reverse;
    const std::uint8_t* backwards = sense == Sense::Forward ? reverse : forward;
    if (counting[prev] == now) return Edge::Counting;
    if (backwards[prev] == now) return Edge::Reverse;
    return Edge::None;
}

void count_window_edge(std::uint16_t& counter) {
    // Stops at the top instead of wrapping to 0, which the window check would take for no edges.
    if (counter < 0xFFFF) ++counter;
}

// Counting path: a counting edge pays back one reverse edge before any volume registers.
void counting_path(void) {
    count_window_edge(fwd_edge_count);
    if (reverse_pulses == 0) {
        wrong_dir_flag = 0;
        pulse_pending = 1;
    } else {
        --reverse_pulses;
    }
}

// Reverse path: the edge is remembered; 75 outstanding raise the wrong-direction state.
void reverse_path(void) {
    count_window_edge(rev_edge_count);
    // At the maximum the memory stops growing, so further reverse edges add no debt.
    if (reverse_pulses != REVERSE_PULSES_MAX) {
        ++reverse_pulses;
        if (reverse_pulses >= WRONG_DIRECTION_EDGES) wrong_dir_flag = 1;
    }
}

// The four quadrature states in any healthy order sum to 10.
void sequence_check(std::uint8_t now) {
    // 0, 1, 5, 4 add up to 10, while a line pair stuck at 0, 1, 0, 1 gives 2. The history must not
    // be shifted yet, or pulse_state_prev would be counted twice.
    if (pulse_hist2 + pulse_hist1 + pulse_state_prev + now != 10) {
        if (pulser_fault_count < PULSER_FAULT_LIMIT) ++pulser_fault_count;
    }
}

void shift_history(void) {
    pulse_hist2 = pulse_hist1;
    pulse_hist1 = pulse_state_prev;
}

std::uint8_t quad_state(std::uint32_t port) {
    return static_cast<std::uint8_t>(((port & PULSE_LINE1) ? 1 : 0) | ((port & PULSE_LINE3) ? 4 : 0));
}

bool decode_single(std::uint8_t now) {
    if (now == pulse_state_prev) return false;
    // Both edges count, without direction and without the reverse memory.
    count_window_edge(fwd_edge_count);
    wrong_dir_flag = 0;
    pulse_pending = 1;
    return true;
}

bool decode_triple(std::uint8_t now) {
    // States 2 and 5 are not in the rotation. They count on every sample, not only on a change,
    // and the step out of them gives no edge either, as their table entries are NO_STATE.
    if (now == 2 || now == 5) {
        if (pulser_invalid_count < PULSER_INVALID_LIMIT) ++pulser_invalid_count;
        return false;
    }
    if (now == pulse_state_prev) return false;
    switch (classify(pulse_state_prev, now, counting_sense(), kTripleForward, kTripleReverse)) {
        case Edge::Counting: counting_path(); return true;
        case Edge::Reverse: reverse_path(); return true;
        case Edge::None: break;
    }
    return false;
}

bool decode_quadrature(std::uint8_t now) {
    if (now == pulse_state_prev) return false;
    bool edge = false;
    switch (classify(pulse_state_prev, now, counting_sense(), kQuadForward, kQuadReverse)) {
        case Edge::Counting: counting_path(); edge = true; break;
        case Edge::Reverse: reverse_path(); edge = true; break;
        case Edge::None: break;
    }
    // Skipped while reverse edges are outstanding, because a turn of direction breaks the
    // four-state pattern without any defect.
    if (reverse_pulses == 0) sequence_check(now);
    shift_history();
    return edge;
}

bool decode_dual(std::uint8_t now) {
    if (now == pulse_state_prev) return false;
    const std::uint8_t changed = static_cast<std::uint8_t>(now ^ pulse_state_prev);
    if (flow_rate >= 120) {
        // High flow: every change of line 1 counts, without direction.
        dual_edge_balance = 0;
        bool edge = false;
        if (changed & 1) {
            count_window_edge(fwd_edge_count);
            wrong_dir_flag = 0;
            pulse_pending = 1;
            edge = true;
        }
        shift_history();
        return edge;
    }
    // Low flow: the quadrature tables, each counting edge worth half a pulse.
    bool edge = false;
    switch (classify(pulse_state_prev, now, dual_sense(), kQuadForward, kQuadReverse)) {
        case Edge::Counting:
            count_window_edge(fwd_edge_count);
            if (reverse_pulses == 0) {
                wrong_dir_flag = 0;
                // The first edge is only noted and the second sets the pulse.
                if (++dual_half_count >= 2) {
                    pulse_pending = 1;
                    dual_half_count = 0;
                }
            } else {
                // A half pulse collected earlier must not be completed across a reversal.
                dual_half_count = 0;
                --reverse_pulses;
            }
            edge = true;
            break;
        case Edge::Reverse:
            reverse_path();
            dual_half_count = 0;
            edge = true;
            break;
        case Edge::None: break;
    }
    if (flow_rate != 0) {
        dual_edge_balance = 0;
    } else {
        // At zero flow a dead line shows as edges on one line only.
        if (changed & 1) ++dual_edge_balance;
        if (changed & 4) --dual_edge_balance;
        if (dual_edge_balance >= DUAL_BALANCE_LIMIT || dual_edge_balance <= -DUAL_BALANCE_LIMIT) {
            dual_edge_balance = DUAL_BALANCE_LIMIT;
            pulser_fault_count = PULSER_FAULT_LIMIT;
        }
    }
    if (reverse_pulses == 0 && flow_rate > 50) sequence_check(now);
    shift_history();
    return edge;
}

// Divisibility of the timer-1 count without a division: n is a multiple of d exactly when
// n times the inverse of d (modulo 2^32) is at most (2^32 - 1) / d.
bool multiple_of_3(std::uint32_t n) { return n * 0xAAAAAAABu <= 0x55555555u; }
// An even divisor has no inverse modulo 2^32, so 10 is split into a test for even and the inverse
// of 5. For 20 the product is 4, which is within the limit.
bool multiple_of_10(std::uint32_t n) { return (n & 1u) == 0 && n * 0xCCCCCCCDu <= 0x33333333u; }

// Each output pulse takes two service calls, so speed '2' needs 4 timer counts per pulse and speed
// '1' needs 20. Speed '3' discards what is pending.
void drive_pulse_output(void) {
    switch (pulseout_speed) {
        case '2':
            if ((pit1_count & 1u) == 0) pulse_out_service();
            break;
        case '1':
            if (multiple_of_10(pit1_count)) pulse_out_service();
            break;
        case '3': pulseout_pending = 0; break;
        default: break;
    }
}

void simulated_pulser(void) {
    // Steps on two of every three timer counts until the requested number of steps is used up.
    if (multiple_of_3(pit1_count) || pulse_in_sim_count == 0) return;
    --pulse_in_sim_count;
    ++pulse_sim_phase;
    g_sim_step = static_cast<std::uint8_t>(g_sim_step >= 5 ? 0 : g_sim_step + 1);
    pulse_in_port = kSimulatedLines[g_sim_step];
}

}  // namespace

bool pulse_decode(void) {
    // The port is read once, so all lines of a state come from the same sample.
    const std::uint32_t port = pulse_in_port;
    std::uint8_t now = 0;
    bool edge = false;
    switch (pulser_type1) {
        case 'S':
            now = (port & PULSE_LINE1) ? 1 : 0;
            edge = decode_single(now);
            break;
        case 'T':
            now = static_cast<std::uint8_t>((port >> 1) & 7u);
            edge = decode_triple(now);
            break;
        case 'Q':
            now = quad_state(port);
            edge = decode_quadrature(now);
            break;
        case 'D':
            now = quad_state(port);
            edge = decode_dual(now);
            break;
        default: break;
    }
    pulse_state = now;
    // Updated only after the decoder has run, since the decoders compare with the old state and
    // shift it into the history.
    pulse_state_prev = now;
    return edge;
}

void pulse_input_tick(void) {
    const bool edge = pulse_decode();
    const bool mtr = MTR_Tankscope_mode == 'E';
    if (opermode != OPERMODE_CONFIG && opermode != OPERMODE_BATCH && opermode != OPERMODE_LOAD &&
        ticket_printing == 0) {
        if (edge && mtr) {
            noflow_ticks = 0;
            // Called before opermode changes, so it still sees the mode in which the edge arrived.
            delivery_on_pulser_edge();
            opermode = OPERMODE_DELIVERY;
        }
        // Runs on every tick in these modes, with or without an edge.
        register_pulse_update();
    } else if (false_start_enable == 'Y' && reverse_pulses == 0 && edge) {
        false_start = 1;
    }
    // The pulser is the meter's hardware: product through the meter turns it in either mode.
    simulated_pulser();
    if (!mtr) return;
    drive_pulse_output();
}

// Works in two phases: one call starts a pulse and takes it off the queue, the next ends it. A
// started pulse is therefore finished before another begins.
void pulse_out_service(void) {
    if (pulseout_phase) {
        reg8_write(__IPSBAR, REG_PORT11_SET, 0x10);
        pulseout_phase = 0;
    } else if (pulseout_pending > 0) {
        reg8_write(__IPSBAR, REG_PORT11_CLR, 0xEF);
        --pulseout_pending;
        pulseout_phase = 1;
    }
}

// Eight calls form one window. The edge counts must be judged before they are cleared at its end.
void pulse_housekeeping_first(void) {
    ++meter_tick_count;
    if (meter_tick_count == 4 || meter_tick_count == 8) temp_read_permit = 1;
    if (meter_tick_count < 8) return;
    meter_tick_count = 0;
    // A window without any edge is not clean either and restarts the count, so reverse memory is
    // not forgotten while the pulser stands still.
    if (fwd_edge_count > 0 && rev_edge_count == 0) {
        if (fwd_window_count < 3) ++fwd_window_count;
        if (fwd_window_count >= 3) reverse_pulses = 0;  // three clean windows forget
    } else {
        fwd_window_count = 0;
    }
    fwd_edge_count = 0;
    rev_edge_count = 0;
    // Fault counts below the limit are dropped with each window, so scattered faults do not add up
    // over time.
    pulser_fault_decay();
}

void pulse_housekeeping_second(void) {
    if (opermode != OPERMODE_DELIVERY) return;
    // 125 calls make five seconds, so one call is 40 ms and a flow sample falls due once a second.
    if (++flow_window_ticks >= 25) {
        flow_sample_due = 1;
        flow_window_ticks = 0;
    }
    // pulse_input_tick sets this back to 0 on an edge, so only an unbroken gap reaches 125.
    if (noflow_ticks < 125) ++noflow_ticks;
    if (noflow_ticks < 125) return;
    // Five seconds without an edge: the flow has ended.
    opermode = OPERMODE_STANDBY;
    dual_edge_balance = 0;
    flow_sample_due = 0;
    flow_window_ticks = 0;
    wrong_dir_flag = 0;
    if (units == 'L') reverse_pulses = 0;
    // Comes last, so the handler finds the mode and the flow state already reset.
    delivery_on_flow_end();
}

void flow_sample(void) {
    if (!flow_sample_due) return;
    // Digits 6 to 8 are cut off without rounding: "000451234" gives "00451" and a rate of 451.
    std::memcpy(flow_rate_ascii, flow_acc + 1, 5);
    flow_rate_ascii[5] = 0;
    std::uint32_t rate = 0;
    for (int i = 1; i <= 5; ++i) rate = rate * 10u + static_cast<std::uint32_t>(flow_acc[i] - '0');
    flow_rate = rate;
    // Ten bytes restore the terminator along with the nine digits.
    std::memcpy(flow_acc, "000000000", 10);
    flow_sample_due = 0;
}

void dual_line2_watch(void) {
    if (pulser_type1 != 'D' || (pulse_in_port & PULSE_LINE2) != 0) {
        dual_idle_count = 0;
        return;
    }
    if (dual_idle_count <= DUAL_IDLE_LIMIT) ++dual_idle_count;
    if (dual_idle_count > DUAL_IDLE_LIMIT) pulser_fault_count = PULSER_FAULT_LIMIT;
}

bool pulser_faulty(void) {
    return pulser_invalid_count >= PULSER_INVALID_LIMIT || pulser_fault_count >= PULSER_FAULT_LIMIT;
}

// A count that has reached its limit is kept, so a real fault outlasts the window and
// pulser_faulty stays true.
void pulser_fault_decay(void) {
    if (pulser_invalid_count < PULSER_INVALID_LIMIT) pulser_invalid_count = 0;
    if (pulser_fault_count < PULSER_FAULT_LIMIT) pulser_fault_count = 0;
}

void pulser_fault_acknowledge(void) {
    dual_idle_count = 0;
    pulser_fault_count = 0;
    pulser_invalid_count = 0;
    dual_edge_balance = 0;
}

void metering_runtime_init(void) {
    pulse_state = 0;
    pulse_state_prev = 0;
    pulse_hist1 = 0;
    pulse_hist2 = 0;
    pulse_pending = 0;
    registers_restored = 0;
    reverse_pulses = 0;
    wrong_dir_flag = 0;
    fwd_edge_count = 0;
    rev_edge_count = 0;
    fwd_window_count = 0;
    dual_half_count = 0;
    dual_edge_balance = 0;
    dual_idle_count = 0;
    pulser_fault_count = 0;
    pulser_invalid_count = 0;
    // The accumulator is reset to the digit '0', not to zero bytes, because flow_sample subtracts
    // '0' from each digit.
    std::memcpy(flow_acc, "000000000", 10);
    flow_rate = 0;
    std::memcpy(flow_rate_ascii, "00000", 6);
    flow_window_ticks = 0;
    flow_sample_due = 0;
    noflow_ticks = 0;
    meter_tick_count = 0;
    pulseout_pending = 0;
    pulseout_phase = 0;
    temp_read_permit = 0;
    temp_sum_index = 0;
    temp_sum_tenths = 0;
    temp_sample_count = 0;
    probe_fail_count = 0;
}
