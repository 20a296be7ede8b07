// A Modbus RTU master on libmodbus against the instrument's Modbus port: reads and writes
// over the register map and checks every answer. Prints one line per check; the exit
// status is the number of failed checks (capped at 100).
//   libmodbus_master DEVICE SLAVE_ADDRESS
#include <modbus/modbus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int g_failed = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++g_failed;
}

// Addresses of the map's edges (protocol addresses).
constexpr int kVersion = 308;
constexpr int kOpermode = 32003;
constexpr int kInputPreset = 32031;
constexpr int kNvEnd = 492;         // first address past the NV parameter image
constexpr int kPreset = 17;         // `preset` in the NV image
constexpr int kClock = 31000;       // the clock registers 31000..31006
constexpr int kCalibrationEnd = 62629;

bool refused(int rc) { return rc == -1 && errno == EMBXILADD; }

std::vector<std::uint16_t> text_registers(const char* text, int count) {
    std::vector<std::uint16_t> regs(static_cast<std::size_t>(count), 0);
    for (int i = 0; i < 2 * count && text[i] != 0; ++i) {
        regs[static_cast<std::size_t>(i / 2)] |= static_cast<std::uint16_t>(static_cast<unsigned char>(text[i]) << (i % 2 ? 0 : 8));
    }
    return regs;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DEVICE SLAVE_ADDRESS\n", argv[0]);
        return 100;
    }
    const int slave = std::atoi(argv[2]);
    modbus_t* ctx = modbus_new_rtu(argv[1], 9600, 'N', 8, 1);
    if (ctx == nullptr || modbus_connect(ctx) == -1) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], modbus_strerror(errno));
        return 100;
    }
    modbus_set_response_timeout(ctx, 2, 0);
    modbus_set_slave(ctx, slave);

    std::uint16_t r[16] = {};
    int rc = modbus_read_input_registers(ctx, kVersion, 5, r);
    check(rc == 5 && r[0] == 0x3032 && r[1] == 0x2E30 && r[2] == 0x322E && r[3] == 0x3939 && r[4] == 0x2000,
          "input 308..312: the firmware version \"02.02.99 \" and a 0 byte");
    rc = modbus_read_input_registers(ctx, kOpermode, 2, r);
    check(rc == 2 && r[0] == 0x5300 && r[1] == 0x0000, "input 32003..32004: opermode 'S' in standby");

    check(refused(modbus_read_input_registers(ctx, 31999, 1, r)), "input 31999: exception 02");
    check(refused(modbus_read_input_registers(ctx, 13315, 1, r)), "input 13315: exception 02");
    check(refused(modbus_read_input_registers(ctx, 32087, 1, r)), "input 32087, past the table: exception 02");
    check(refused(modbus_read_registers(ctx, kNvEnd, 1, r)), "holding past the NV image: exception 02");
    check(refused(modbus_read_registers(ctx, 31007, 1, r)), "holding past the clock: exception 02");
    check(refused(modbus_read_registers(ctx, kCalibrationEnd, 1, r)), "holding past the calibration image: exception 02");
    check(refused(modbus_read_registers(ctx, 63999, 1, r)), "holding 63999: exception 02");

    // A write that runs past the image's end changes nothing, not even its first register.
    std::uint16_t before = 0, after = 0;
    modbus_read_registers(ctx, kNvEnd - 1, 1, &before);
    const std::uint16_t straddle[2] = {static_cast<std::uint16_t>(before ^ 0x5A5A), 0x1234};
    check(refused(modbus_write_registers(ctx, kNvEnd - 1, 2, straddle)), "write straddling the NV image's end: exception 02");
    rc = modbus_read_registers(ctx, kNvEnd - 1, 1, &after);
    check(rc == 1 && after == before, "the straddling write changed nothing");
    std::uint16_t cal_before = 0, cal_after = 0;
    modbus_read_registers(ctx, kCalibrationEnd - 1, 1, &cal_before);
    const std::uint16_t cal_straddle[2] = {static_cast<std::uint16_t>(cal_before ^ 0x5A5A), 0x1234};
    check(refused(modbus_write_registers(ctx, kCalibrationEnd - 1, 2, cal_straddle)),
          "write straddling the calibration image's end: exception 02");
    modbus_read_registers(ctx, kCalibrationEnd - 1, 1, &cal_after);
    check(cal_after == cal_before, "the straddling calibration write changed nothing");

    // The preset: holding write, read back, and the instrument's own input copy.
    std::vector<std::uint16_t> preset = text_registers("000567800", 5);
    rc = modbus_write_registers(ctx, kPreset, 5, preset.data());
    check(rc == 5, "holding write of the preset");
    rc = modbus_read_registers(ctx, kPreset, 5, r);
    check(rc == 5 && std::memcmp(r, preset.data(), 10) == 0, "holding read of the preset");
    rc = modbus_read_input_registers(ctx, kInputPreset, 5, r);
    check(rc == 5 && std::memcmp(r, preset.data(), 10) == 0, "input 32031..32035 show the new preset");

    // Function 23: the write first, then the read, in one exchange.
    std::vector<std::uint16_t> preset23 = text_registers("000432100", 5);
    rc = modbus_write_and_read_registers(ctx, kPreset, 5, preset23.data(), kPreset, 5, r);
    check(rc == 5 && std::memcmp(r, preset23.data(), 10) == 0, "function 23 writes the preset and reads it back");
    rc = modbus_read_input_registers(ctx, kInputPreset, 5, r);
    check(rc == 5 && std::memcmp(r, preset23.data(), 10) == 0, "input 32031..32035 show the preset function 23 wrote");

    // Function 17.
    std::uint8_t id[64] = {};
    rc = modbus_report_slave_id(ctx, sizeof id, id);
    check(rc == 6 && id[0] == slave && id[1] == 0xFF && std::memcmp(id + 2, "0007", 4) == 0,
          "function 17: address, run indicator 0xFF, meter number");

    // The clock: 2031-07-04 08:30:00, a Friday; each register is a clock register and the next.
    const std::uint16_t clock[7] = {0x3120, 0x0731, 0x0407, 0x0504, 0x0805, 0x3008, 0x0030};
    rc = modbus_write_registers(ctx, kClock, 7, clock);
    check(rc == 7, "holding write of the clock");
    rc = modbus_read_registers(ctx, kClock, 6, r);
    check(rc == 6 && r[0] == 0x3120 && r[1] == 0x0731 && r[2] == 0x0407 && r[5] == 0x3008,
          "the clock reads back 2031-07-04 08:30");

    // A broadcast write acts and is not answered (libmodbus waits for no answer).
    modbus_set_slave(ctx, MODBUS_BROADCAST_ADDRESS);
    std::vector<std::uint16_t> broadcast = text_registers("000432100", 5);
    // Some libmodbus versions wait for an answer to a broadcast, others do not: either way
    // none may come (a time-out), and the line is quiet before the next request.
    modbus_set_response_timeout(ctx, 0, 500000);
    rc = modbus_write_registers(ctx, kPreset, 5, broadcast.data());
    bool timed_out = rc == -1 && errno == ETIMEDOUT;
    check(rc == 5 || timed_out, std::string("broadcast write of the preset sent: ") + (rc == -1 ? modbus_strerror(errno) : "done"));
    std::uint8_t stray[MODBUS_RTU_MAX_ADU_LENGTH];
    if (!timed_out) check(modbus_receive_confirmation(ctx, stray) == -1 && errno == ETIMEDOUT, "no answer to the broadcast");
    modbus_set_response_timeout(ctx, 2, 0);
    modbus_set_slave(ctx, slave);
    rc = modbus_read_input_registers(ctx, kInputPreset, 5, r);
    check(rc == 5 && std::memcmp(r, broadcast.data(), 10) == 0, "the broadcast write took effect");

    modbus_close(ctx);
    modbus_free(ctx);
    std::printf("%d checks failed\n", g_failed);
    return g_failed > 100 ? 100 : g_failed;
}
