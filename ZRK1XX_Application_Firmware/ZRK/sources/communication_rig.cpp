// The calibration-rig build: the jumper, the state it reports, its printer-check answer
// and its valve requests.
#include "communication_rig.h"

#include "communication.h"
#include "communication_remote.h"
#include "delivery.h"
#include "main.h"
#include "metering.h"
#include "registers.h"

std::uint8_t cal_rig_build;
char rig_ended;

void rig_runtime_init(void) {
    cal_rig_build = (reg8(__IPSBAR, REG_JUMPERS) & JUMPER_CAL_RIG) != 0 ? 1 : 0;
    rig_ended = 0;
}

char rig_state(void) {
    if (batch_done) return 'S';
    if (batch_start == 1) return 'D';
    if (rig_ended != 0) return rig_ended;
    return volume_is_zero() ? 'C' : 'M';
}

void rig_answer(int port) {
    std::uint8_t b[11];
    b[0] = '_';
    // What went into the compartment: the gross register, five integer digits and tenths.
    for (int k = 0; k < 6; ++k) b[1 + k] = static_cast<std::uint8_t>(qinram_base[3 + k]);
    b[7] = static_cast<std::uint8_t>(rig_state());
    rig_answer_check(b, b + 8);
    b[10] = REMOTE_CR;
    for (std::uint8_t c : b) prn_put_byte(port, c);
}

void rig_valve(char request) {
    if (request == '1') {
        rig_ended = 0;
        solenoid_active_fleet_ref = 1;
        if (opermode == OPERMODE_STANDBY) start_delivery_remote();
    } else if (request == '0') {
        solenoid_active_fleet_ref = 0;
        if (batch_start == 1) rig_ended = 'S';
        remote_valve_close();
    }
}
