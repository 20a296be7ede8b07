// The host threads and the I/O cycle that plays the hardware: keys, timer interrupts,
// the real-time clock, the COM1/COM2 transmitters' status and the injected sensor readings,
// and the real-time wait on the ports' outside peers.
#include <poll.h>

#include <cstring>
#include <memory>
#include <thread>

#include "communication_dip.h"
#include "communication_transmit.h"
#include "delivery.h"
#include "end_signals.h"
#include "host.h"
#include "host_calls.h"
#include "keypad.h"
#include "lcd.h"
#include "main.h"
#include "metering.h"
#include "persist.h"
#include "registers.h"
#include "rtos.h"
#include "peers/hose.h"
#include "qspi_converter.h"
#include "recorder.h"
#include "trace_vcd.h"
#include "sensors/sensor_bus.h"
#include "serial_ports.h"
#include "sim_clock.h"
#include "sim_engine.h"
#include "tankscope.h"

volatile bool myForm_IsRunning;
volatile bool myForm_IsQuitting;
bool Thread1Running;
bool Thread2Running;
volatile std::uint32_t int_sim;
std::uint8_t sim_datah;
std::uint8_t sim_datal;
HostCounters host_counters;

namespace host {

panel::PanelModel* Globals::myForm = nullptr;
bool g_stop_on_end_signal = false;
sim::Context* Globals::oThread1 = nullptr;
sim::Context* Globals::oThread2 = nullptr;
CycleMutex ghMutex;

namespace {

std::uint64_t g_beeps = 0;
bool g_beeper_on = false;
std::function<void()> g_main_override;
// The board's jumpers: they stay as fitted through power cycles.
std::uint8_t g_jumpers = 0;

// A compartment's tank holds 3000 L over the panel slider's range; what is poured in
// raises the slider, the fractions of a step carried to the next pour.
double g_pour_carry[panel::kCompartmentMax];

void pour_into(int compartment, double litres) {
    panel::PanelModel* panel = Globals::myForm;
    const int t = compartment - 1;
    if (panel == nullptr || t < 0 || t >= panel::kCompartmentMax) return;
    const double units = litres * panel::kTankMax / 3000.0 + g_pour_carry[t];
    const int whole = static_cast<int>(units);
    g_pour_carry[t] = units - whole;
    panel->set_level(t, panel->level(t) + whole);
}

}  // namespace

void set_board_jumpers(std::uint8_t jumpers) { g_jumpers = jumpers; }

void set_main_task_override(std::function<void()> body) { g_main_override = std::move(body); }

// Task "Main" of a test that runs its own firmware code.
static void main_override_task(void*) {
    g_main_override();
    for (;;) vTaskDelay(1000);
}

// The beeper sounds while DMA timer 0 runs.
void watch_beeper() {
    bool on = reg16(__IPSBAR, REG_DTMR0) == 0x3B;
    if (on && !g_beeper_on) ++g_beeps;
    g_beeper_on = on;
}

std::uint64_t beep_count() { return g_beeps; }
bool beeper_on() { return g_beeper_on; }

bool FirmwareHardware::key_enabled() { return key_enbl == 1; }
bool FirmwareHardware::mtr_mode() { return MTR_Tankscope_mode == 'E'; }
int FirmwareHardware::raw_relay_state(int relay) { return Control_GetRawRelayState(relay); }
// Relay 4 runs the pump only as the start output of a started delivery, never with a
// remote-reset pulse.
bool FirmwareHardware::relay4_starts_pump() { return relay4_start_output(); }
// A beep is shorter than a panel tick: the lamp lights for one that sounded in between.
bool FirmwareHardware::beeper_on() {
    bool sounded = g_beeper_on || g_beeps != beeps_seen;
    beeps_seen = g_beeps;
    return sounded;
}
std::uint32_t FirmwareHardware::pulse_sim_count() { return pulse_in_sim_count; }
void FirmwareHardware::set_pulse_sim_count(std::uint32_t n) {
    pulse_in_sim_count = n;
    hose::meter_pulses(n);
}
// The compartments the unit is set for; a unit without a valid setting (a fresh memory)
// shows the two tanks of the original panel.
int FirmwareHardware::compartment_count() {
    return cNumber_compart >= '1' && cNumber_compart <= '6' ? cNumber_compart - '0' : panel::kCompartmentsDefault;
}
void FirmwareHardware::set_key_bytes(std::uint8_t high, std::uint8_t low) {
    sim_datah = high;
    sim_datal = low;
}

void power_on_reset() {
    registers_reset();
    reg8_write(__IPSBAR, REG_JUMPERS, g_jumpers);
    myForm_IsRunning = false;
    myForm_IsQuitting = false;
    Thread1Running = false;
    Thread2Running = false;
    int_sim = 0;
    sim_datah = 0;
    sim_datal = 0;
    host_counters = HostCounters{};
    g_beeps = 0;
    g_beeper_on = false;
    qspi_reset();
    reset_port_service();
    serial::reset();
    com_tx_runtime_init();  // the UARTs' transmit queues hold nothing at power-on
    sensors::reset();
    sensor_bus_power_on();
    rtos::reset();
}

void start(panel::PanelModel& panel) {
    Globals::myForm = &panel;
    static std::unique_ptr<sensors::PanelEnvironment> environment;
    environment = std::make_unique<sensors::PanelEnvironment>(panel);
    sensors::set_environment(environment.get());
    // The calibration rig and the hose fill their compartment.
    for (double& c : g_pour_carry) c = 0.0;
    serial::RigPeer::set_delivery(pour_into);
    auto& engine = sim::Engine::current();
    static PeerWaiter waiter;
    engine.set_waiter(&waiter);
    Globals::oThread1 = engine.spawn("oThread1", sim::ContextKind::Host, [] { Thread1(); });
    Globals::oThread2 = engine.spawn("oThread2", sim::ContextKind::Host, [] { Thread2(); });
    // First show of the window: the I/O thread may start, the panel timers run.
    myForm_IsRunning = true;
    sim::SimTime t0 = engine.now();
    struct Timer {
        static void schedule(sim::SimTime t0, std::uint64_t k, sim::SimTime period, void (*fn)()) {
            sim::Engine::current().at(t0 + k * period, [t0, k, period, fn] {
                fn();
                schedule(t0, k + 1, period, fn);
            });
        }
    };
    Timer::schedule(t0, 1, 100 * sim::kMillisecond, [] {
        if (Globals::myForm) Globals::myForm->tick();
    });
    Timer::schedule(t0, 1, sim::kSecond, [] {
        if (Globals::myForm) Globals::myForm->blink_tick();
    });
}

}  // namespace host

using host::Globals;

void Sim_UpdateButtonPress(void) {
    reg8_write(__IPSBAR, REG_KEYS_HIGH, sim_datah);
    reg8_write(__IPSBAR, REG_KEYS_LOW, sim_datal);
    keypad_StoredPressL = static_cast<std::uint8_t>(keypad_StoredPressL | sim_datal);
    keypad_StoredPressH = static_cast<std::uint8_t>(keypad_StoredPressH | sim_datah);
    if (host::recorder::on()) host::recorder::key_port(sim_datah, sim_datal);
}

void Sim_SetLevel(std::int32_t level) {
    rx0_buffer[15] = static_cast<std::uint8_t>((level >> 8) & 0xFF);
    rx0_buffer[16] = static_cast<std::uint8_t>(level & 0xFF);
    for (int i = 17; i <= 20; ++i) rx0_buffer[i] = 0;
}

void Sim_SetTempLevel(std::int32_t reading) {
    rx0_buffer[15] = static_cast<std::uint8_t>((reading >> 8) & 0xFF);
    rx0_buffer[16] = static_cast<std::uint8_t>(reading & 0xFF);
}

void Sim_TransmitUart0(std::uint8_t byte) { host::sensors::on_transmit(byte); }

// The transmitters' status and a byte left in COM1's register: the UARTs themselves put
// the bytes on their lines at the line's rate (serial_ports.cpp).
void Sim_PrintChar1(void) { host::serial::io_cycle_transmit(); }

void Sim_UpdateClock(void) {
    // The registers are written on every cycle (the firmware may have written them), the
    // calendar worked out only when its second has changed.
    static std::int64_t shown = -1;
    static std::uint8_t regs[8];
    const std::int64_t now = host::sim_clock_seconds();
    if (now != shown) {
        shown = now;
        host::CivilTime t = host::seconds_to_civil(now);
        auto bcd = [](int v) { return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10)); };
        regs[0] = bcd(t.second);
        regs[1] = bcd(t.minute);
        regs[2] = bcd(t.hour);
        regs[3] = static_cast<std::uint8_t>(t.weekday & 0x0F);
        regs[4] = bcd(t.day);
        regs[5] = bcd(t.month);
        regs[6] = bcd(t.year % 100);
        regs[7] = bcd(t.year / 100);
    }
    // Seconds to century are eight cells in a row: one store.
    static_assert(RTC_MINUTES == RTC_SECONDS + 1 && RTC_HOURS == RTC_SECONDS + 2 && RTC_WEEKDAY == RTC_SECONDS + 3 &&
                  RTC_DAY == RTC_SECONDS + 4 && RTC_MONTH == RTC_SECONDS + 5 && RTC_YEAR == RTC_SECONDS + 6 &&
                  RTC_CENTURY == RTC_SECONDS + 7);
    std::memcpy(__RTCBAR + RTC_SECONDS, regs, sizeof regs);
}

// The clock chip takes the registers the firmware wrote: the simulated calendar clock
// runs on from that time. A date the calendar does not have (31/02) rolls over into the
// next month, as the civil-time arithmetic counts days on.
void Sim_SetClock(void) {
    auto digits = [](std::uint32_t reg) {
        std::uint8_t v = reg8(__RTCBAR, reg);
        int tens = (v >> 4) & 0x0F, units = v & 0x0F;
        return (tens > 9 ? 9 : tens) * 10 + (units > 9 ? 9 : units);
    };
    auto within = [](int v, int low, int high) { return v < low ? low : v > high ? high : v; };
    const int year = digits(RTC_CENTURY) * 100 + digits(RTC_YEAR);
    const std::int64_t set =
        host::civil_to_seconds(year, within(digits(RTC_MONTH), 1, 12), within(digits(RTC_DAY), 1, 31),
                               within(digits(RTC_HOURS), 0, 23), within(digits(RTC_MINUTES), 0, 59),
                               within(digits(RTC_SECONDS), 0, 59));
    const std::int64_t elapsed =
        sim::Engine::exists() ? static_cast<std::int64_t>(sim::Engine::current().now() / sim::kSecond) : 0;
    host::sim_clock_set_start(set - elapsed);
}

// The original host's sensors: the reply fields of compartments 1 and 2 written straight
// into the firmware.
static void inject_sensor_replies(panel::PanelModel* form) {
    for (int i = 0; i < 2; ++i) {
        if (sensor_requested == 'R') {
            int tank = compart_num == '2' ? 1 : 0;
            Sim_SetLevel(form ? form->ReadLevel(tank) : 0);
        }
        conv_factor_fltp[i] = 1644.4f;
        scale_offset_fltp[i] = 11.1f;
        display_radar_enbl[i] = 1;
        rx_radar1_error = 0;
        if (sensor_requested == 'T') Sim_SetTempLevel(24);
        display_temp_enbl_dip[i] = 1;
        rx_temp1_error = 0;
        skip_channel_reg[i] = 0;
        channels_enabled[i] = static_cast<std::uint8_t>('1' + i);
    }
    number_channels_enabled = 2;
    cNumber_compart = '2';
}

void Test_ForceWinIo(void) {
    std::unique_lock<host::CycleMutex> lock(host::ghMutex, std::try_to_lock);
    if (!lock.owns_lock()) return;  // a cycle that cannot have the mutex is skipped
    ++host_counters.io_cycles;
    panel::PanelModel* form = Globals::myForm;
    if (form) form->drain_mailbox();

    reg8_write(__LCDBAR, LCD_CMD, 0);
    reg8_write(__LCD2BAR, LCD_CMD, 0);
    Sim_UpdateButtonPress();
    if (form) form->keys_seen();
    if (int_sim > 0 && int_sim <= 2) {
        int_sim = int_sim - 1;
    } else {
        ++host_counters.pit0_calls;
        pit0_timer();
        int_sim = 2;
    }
    ++host_counters.pit1_calls;
    pit1_timer();
    Sim_UpdateClock();
    reg8_write(__LCDBAR, LCD_CMD, 0);
    reg8_write(__LCD2BAR, LCD_CMD, 0);
    reg16_write(__IPSBAR, REG_QIR, 1);
    Sim_PrintChar1();
    host::qspi_converter_answer(form ? form->product_temperature() : panel::kDefaultProductTemperature);

    // With the sensors on the bus they answer on UART0 and the unit's own settings say how
    // many compartments it has. The direct injection writes the reply fields of two
    // compartments and the compartment count '2' on every cycle, as the original host did.
    if (host::sensors::mode() == host::sensors::Mode::Inject) inject_sensor_replies(form);
    lcd_error = 0;

    host::watch_beeper();
    if (form) form->display().set_opermode(opermode);
    if (host::trace::on()) host::trace::io_cycle();
}

namespace {

// While a program talks on a port, the engine has an item every millisecond: the tasks run
// ahead of the wall clock by at most that much (they are paced at each item), so a request
// is taken in, and an answer's end of silence is seen, within a millisecond of the line, as
// on the instrument. The service ends 100 ms after the last byte moved on a program's port,
// so an idle port costs no wake-up between the bursts.
constexpr sim::SimTime kPortServe = sim::kMillisecond;
constexpr sim::SimTime kPortBusyWindow = 100 * sim::kMillisecond;
bool g_port_serving = false;
std::uint64_t g_traffic_seen = 0;
sim::SimTime g_traffic_at = 0;

void port_serve() {
    auto& engine = sim::Engine::current();
    if (host::serial::stream_traffic() != g_traffic_seen) {
        g_traffic_seen = host::serial::stream_traffic();
        g_traffic_at = engine.now();
    }
    if (myForm_IsQuitting || engine.now() - g_traffic_at > kPortBusyWindow) {
        g_port_serving = false;
        return;
    }
    engine.at(engine.now() + kPortServe, port_serve);
}

// Bytes moved on a program's port since the last look: the service starts.
void port_activity() {
    if (g_port_serving || host::serial::stream_traffic() == g_traffic_seen) return;
    auto& engine = sim::Engine::current();
    g_port_serving = true;
    g_traffic_seen = host::serial::stream_traffic();
    g_traffic_at = engine.now();
    engine.at(engine.now() + kPortServe, port_serve);
}

}  // namespace

namespace host {

void reset_port_service() {
    g_port_serving = false;
    g_traffic_seen = serial::stream_traffic();
    g_traffic_at = 0;
}

// The real-time wait between the engine's items: asleep until the next item is due or a
// peer's descriptor wakes (input, a client that comes or goes, room for output). What woke
// it is read at once, at the simulated time it came, so an idle unit with peers attached
// wakes only for its own items and for its peers.
bool PeerWaiter::wait_until(std::chrono::steady_clock::time_point deadline) {
    fds_.clear();
    serial::wait_fds(fds_);
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    if (fds_.empty()) {
        std::this_thread::sleep_until(deadline);
        return false;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    return ::ppoll(fds_.data(), fds_.size(), &timeout, nullptr) > 0;
}

// While a program's port is at work the tasks keep to the wall clock, so that its next
// request is taken in when it comes; an idle unit lets them run on to the next item (the
// first request after a quiet spell may wait up to a burst) and wakes only for its items.
bool PeerWaiter::has_input() const { return g_port_serving; }

void PeerWaiter::serve() {
    serial::poll();
    port_activity();
}

}  // namespace host

namespace {

// The I/O cycles come in bursts: kCyclesPerBurst cycles kCycleGap apart, kBurstsPerSecond
// bursts a second, drift-free from the first. The I/O thread runs the first burst's first
// cycle; every later cycle is a hardware hook, which the task that yields when it falls due
// runs without a switch. The thread itself waits until the unit quits.
sim::SimTime g_burst_t0 = 0;
std::uint64_t g_burst = 0;
int g_cycle_in_burst = 0;

void end_of_burst() {
    auto& engine = sim::Engine::current();
    host::serial::poll();  // the ports' outside peers
    port_activity();
    host::hose::poll(host::pour_into);
    host::persist::check(engine.now(), engine.mode());
    if (host::end_signal() != 0 && host::g_stop_on_end_signal) engine.stop();
}

void burst_start();

// One cycle of the burst; the last one ends the burst and sets the next one's start.
void burst_cycle() {
    auto& engine = sim::Engine::current();
    Test_ForceWinIo();
    if (++g_cycle_in_burst < host::kCyclesPerBurst) {
        engine.call_at(engine.now() + host::kCycleGap, burst_cycle);
        return;
    }
    ++g_burst;
    end_of_burst();
    // Burst k starts at t0 + k/60 s whatever the cycles cost.
    engine.call_at(g_burst_t0 + g_burst * sim::kSecond / host::kBurstsPerSecond, burst_start);
}

void burst_start() {
    if (myForm_IsQuitting) {
        sim::Engine::current().wake(Globals::oThread1);  // the I/O thread ends the scheduler
        return;
    }
    g_cycle_in_burst = 0;
    burst_cycle();
}

}  // namespace

void Thread1(void) {
    auto& engine = sim::Engine::current();
    while (!(myForm_IsRunning || myForm_IsQuitting)) SleepCPP(100);
    SleepCPP(100);
    Thread1Running = true;
    if (!myForm_IsQuitting) {
        g_burst_t0 = engine.now();
        g_burst = 0;
        g_cycle_in_burst = 0;
        burst_cycle();
        engine.block();  // until a burst's start finds the unit quitting
    }
    Thread1Running = false;
    vTaskEndScheduler();
}

void Thread2(void) {
    while (!((myForm_IsRunning && Thread1Running) || myForm_IsQuitting)) SleepCPP(100);
    SleepCPP(1500);
    if (myForm_IsQuitting) return;  // the I/O thread has already ended the scheduler
    xTaskGenericCreate(vBackTask, "Back", 512, nullptr, 1, nullptr, nullptr, nullptr);
    xTaskGenericCreate(host::g_main_override ? host::main_override_task : vMainTask, "Main", 2000, nullptr, 1,
                       nullptr, nullptr, nullptr);
    Thread2Running = true;
    vTaskStartScheduler();
    Thread2Running = false;
}
