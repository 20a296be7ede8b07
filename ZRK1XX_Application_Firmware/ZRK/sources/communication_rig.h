// The calibration-rig build of the meter register: a register whose board carries the rig
// jumper answers the printer check with its delivered volume and state, and takes the
// dipping unit's valve requests as the steps of an automatic compartment calibration.
#pragma once

#include <cstdint>

extern std::uint8_t cal_rig_build;  // 1: the rig jumper is fitted (read at power-up)
// How the last step delivery ended before its preset: 0 not ended early, 'S' closed by
// the valve request '0', 'T' the no-flow time-out (nothing came through the meter).
extern char rig_ended;

// Reads the board's jumpers; the rig starts with nothing ended.
void rig_runtime_init(void);
// The state the rig reports: 'C' cleared (nothing delivered since the reset, not
// started), 'D' delivering, 'S' the step is over (preset delivered or closed by request),
// 'M' stopped at the rig itself before its preset (its keys, a meter fault), 'T' no flow.
char rig_state(void);
// The answer to the printer check on `port`: '_', the gross delivered volume as six digits
// in tenths, the state, the two check bytes and a carriage return.
void rig_answer(int port);
// A valve request: '1' opens (starts the step delivery in standby), '0' closes, any other
// (the dipping unit's '2' while it fills) leaves the valves as they are.
void rig_valve(char request);
