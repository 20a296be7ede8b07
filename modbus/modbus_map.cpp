// The Modbus register map: the four register tables and the two register callbacks.
#include "modbus_map.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "board.h"
#include "communication.h"
#include "delivery.h"
#include "keypad.h"
#include "lcd.h"
#include "main.h"
#include "metering.h"
#include "modbus_rtu.h"
#include "registers.h"
#include "communication_dip.h"
#include "tankscope.h"
#include "tankscope_radar.h"

namespace {

// Builds a read-only table entry from a variable itself, so its address and size come from the
// declaration. When a variable changes size, the entries after it in the table move to other
// addresses, because an entry's position is the sum of the counts before it.
template <class T>
constexpr modbus_entry_t in(const T& v) {
    // The byte size is rounded up to whole registers: 1 byte takes 1 register, 5 bytes take 3.
    // Keeping the exact size beside the count lets the copying code see that the last low byte is
    // padding.
    return {&v, static_cast<std::uint16_t>(sizeof v), static_cast<std::uint16_t>((sizeof v + 1) / 2)};
}
// Same as in(), for variables that may be written. The reference is not const, so a const variable
// does not compile here: its address cannot become the void* of a holding entry.
template <class T>
constexpr modbus_holding_entry_t hold(T& v) {
    return {&v, static_cast<std::uint16_t>(sizeof v), static_cast<std::uint16_t>((sizeof v + 1) / 2)};
}
// Both the null pointer and the zero count are needed to end a table. locate() takes a null
// pointer with a count above zero as a hole and goes on past it.
constexpr modbus_entry_t kEnd{nullptr, 0, 0};

// The firmware version text followed by a space and a 0 byte.
struct VersionText {
    // Eight version characters, the space and the 0 byte make 10 bytes, which is 5 registers:
    // addresses 308..312 of the low input table.
    char text[10];
};
constexpr VersionText version_text() {
    // The size includes the terminating 0, so 9 means eight characters. The copy loop and the
    // position of the space rely on that; a text of another length stops the build instead of
    // being cut or shifting the layout.
    static_assert(sizeof FIRMWARE_VERSION == 9, "the version text has eight characters");
    // The braces zero the whole array, which supplies the final 0 byte at text[9]; nothing below
    // writes it.
    VersionText v{};
    for (int i = 0; i < 8; ++i) v.text[i] = FIRMWARE_VERSION[i];
    v.text[8] = ' ';
    return v;
}
constexpr VersionText kVersionText = version_text();

// The LCD names of the baud codes '1'..'7', four characters each, one after the other.
struct BaudNames {
    // 7 names of 4 characters are 28 bytes, or 14 registers: addresses 32073..32086. There is no 0
    // byte between the names, so a reader splits them by position.
    char text[28];
};
// Copies the names out of baud_table into one contiguous block, since a table entry can only
// expose bytes that lie together in memory.
BaudNames baud_names() {
    BaudNames n{};
    for (int i = 0; i < 7; ++i) {
        // Name i fills bytes 4*i to 4*i + 3. For i = 2, the code '3', these are bytes 8..11, which
        // are the fifth and sixth registers of the block.
        for (int k = 0; k < 4; ++k) n.text[4 * i + k] = baud_table[i].lcd_text[k];
    }
    return n;
}
const BaudNames kBaudNames = baud_names();

// Input registers below 32000 (table index = address).
const modbus_entry_t kInputLow[] = {
    in(level_samples),          // 0..299
    in(level_moving),           // 300..307
    in(kVersionText),           // 308..312
    in(pwr_int),                // 313..314
    {&__IPSBAR[REG_RESET_STATUS], 1, 1},  // 315
    in(date_format),            // 316
    in(co_name_dip),            // 317..324
    in(truck_ID),               // 325..328
    in(units),                  // 329
    in(cNumber_compart),        // 330
    in(printer1_type),          // 331
    in(baud1),                  // 332
    in(com1_ack),               // 333
    in(printer2_type),          // 334
    in(baud2),                  // 335
    in(com2_ack),               // 336
    in(level_substitute),       // 337..396
    in(temp_drift_error_ext),   // 397..1116
    in(radar_tick_count),       // 1117..1118
    in(level_mm),               // 1119..1178
    in(radar_temp_avg),         // 1179..1238
    in(meas_true_level_ptr),    // 1239..1253
    in(meas_true_level),        // 1254..13253
    in(l5_state),               // 13254..13261
    in(empty_state),            // 13262..13269
    // 13270..13314: the 15 texts of six digits, without the 0 byte the firmware keeps after each
    {volume15_text[0], 6, 3},   {volume15_text[1], 6, 3},   {volume15_text[2], 6, 3},
    {volume15_text[3], 6, 3},   {volume15_text[4], 6, 3},   {volume15_text[5], 6, 3},
    {volume15_text[6], 6, 3},   {volume15_text[7], 6, 3},   {volume15_text[8], 6, 3},
    {volume15_text[9], 6, 3},   {volume15_text[10], 6, 3},  {volume15_text[11], 6, 3},
    {volume15_text[12], 6, 3},  {volume15_text[13], 6, 3},  {volume15_text[14], 6, 3},
    kEnd,
};

// Input registers from 32000 (table index = address - 32000).
const modbus_entry_t kInputHigh[] = {
    in(meter_num),              // 32000..32002
    in(opermode),               // 32003..32004
    in(fleet_ref_on),           // 32005
    in(prod_return),            // 32006
    in(flow_rate_ascii),        // 32007..32009
    in(qinram),                 // 32010..32017 working copies of the registers
    in(qinram_base),            // 32018..32025
    in(qtotal),                 // 32026..32030
    in(preset),                 // 32031..32035
    in(sg_lpg),                 // 32036..32037
    in(sg),                     // 32038..32040
    in(resolution),             // 32041
    in(units),                  // 32042
    in(mode_aust_av),           // 32043
    in(pulser_invalid_count),   // 32044
    in(pulser_fault_count),     // 32045
    in(lcd_error),              // 32046
    in(reverse_count_mode),     // 32047
    in(fleet_ref_on),           // 32048
    in(batch_stage),            // 32049
    in(relays_on),              // 32050
    in(ticket_printing),        // 32051
    in(false_start),            // 32052
    in(prn_status),             // 32053
    in(product_number_stored),  // 32054
    in(cNumber_compart),        // 32055
    in(product_name_comp_mtr),  // 32056..32063
    in(deliv_num_dip),          // 32064..32071
    in(temp_corr_active),       // 32072
    in(kBaudNames),             // 32073..32086
    kEnd,
};

// The NV parameter memory, variable by variable in the order of the memory image.
constexpr modbus_holding_entry_t kNvImage[] = {
    hold(k0factor),
    hold(k_factor_range),
    hold(lpg_flag),
    hold(sg_lpg),
    hold(sg),
    hold(front_sg_lpg),
    hold(uncomp_vol),
    hold(dir_rot),
    hold(pulser_type1),
    hold(front_bat),
    hold(preset),
    hold(flow_rate_start),
    hold(flow_rate_max),
    hold(flow_rate_stop),
    hold(ramp_up),
    hold(ramp_dwn),
    hold(over_sht),
    hold(nopulse_tim),
    hold(printer1_type),
    hold(printer2_type),
    hold(baud1),
    hold(baud2),
    hold(com1_ack),
    hold(com2_ack),
    hold(emulation_com1),
    hold(emulation_com2),
    hold(index_com1),
    hold(index_com2),
    hold(multi_copy_com1),
    hold(multi_copy_com2),
    hold(special_docket_com1),
    hold(special_docket_com2),
    hold(data_block_com1),
    hold(data_block_com2),
    hold(lines_num_com1),
    hold(lines_num_com2),
    hold(neg_ack_flag_com1),
    hold(neg_ack_flag_com2),
    hold(duplicate_flag),
    hold(printout_delay),
    hold(blow_tim),
    hold(prod_ret_enbl),
    hold(prod_return),
    hold(flow_rate_ah),
    hold(kAHfactor),
    hold(pulseout_speed),
    hold(co_name),
    hold(meter_num),
    hold(reset_timout),
    hold(remote_reset),
    hold(units),
    hold(resolution),
    hold(permanent_solenoid_flag),
    hold(fleet_ref_timout),
    hold(front_clk),
    hold(date_format),
    hold(pwr_int),
    hold(qinram_nv),
    hold(qinram_base_nv),
    hold(qtotal_nv),
    hold(qtotal_nv_old),
    hold(batchram_nv),
    hold(batch_sign_nv),
    hold(k_factor_range_temp),
    hold(fr_elemK0AH),
    hold(fr_element),
    hold(deliv_num_old_unused),
    hold(false_start_num),
    hold(pulseout_speed_temp),
    hold(prn_type_temp),
    hold(baud1_temp),
    hold(baud2_temp),
    hold(mode_aust_av),
    hold(mode_aust_av_temp),
    hold(disable_relays),
    hold(comm_error),
    hold(port_number),
    hold(fleet_ref_port_number),
    hold(digit8q),
    hold(digit9q),
    hold(min_vol_flag),
    hold(batch_sign),
    hold(batch_start),
    hold(batch_stage),
    hold(batch_int),
    hold(start_stop_status),
    hold(qt_incr_bin),
    hold(data_prepared),
    hold(ascii_buff_ptr),
    hold(checksum_tx),
    hold(packet_begin1),
    hold(packet_begin2),
    hold(column_table54),
    hold(row_table54),
    hold(column_table24),
    hold(row_table24),
    hold(temp_compens),
    hold(remote_solenoid_flag),
    hold(solenoid_operate),
    hold(solenoid_active_fleet_ref),
    hold(relays_on),
    hold(sg_setup_enable),
    hold(com_ports_ack),
    hold(data_err),
    hold(false_start),
    hold(false_start_mess),
    hold(false_start_enable),
    hold(product_number_stored),
    hold(K01K12_table),
    hold(canada_mode),
    hold(data_err_mtr_store),
    hold(dip_timeout),
    hold(logIdBeforeDelivery),
    hold(isLogIdRecorded),
    hold(product_name_comp_mtr),
    hold(Control_RelayMode),
};

// The TANKSCOPE calibration memory, in the order of the memory image.
constexpr modbus_holding_entry_t kCalibrationImage[] = {
    hold(meas_true_level),
    hold(probe_offsetMM),
    hold(probe_offsetLitres),
    hold(safe_fill_level),
    hold(meas_true_level_ptr),
    hold(temp_drift_error_ptr),
    hold(data_err_dip),
    hold(cNumber_compart),
    hold(day_week),
    hold(co_name_dip),
    hold(truck_ID),
    hold(compart_num),
    hold(probe_length),
    hold(volume_adj),
    hold(level_L2),
    hold(level_L3),
    hold(level_L4),
    hold(level_L5),
    hold(level_L6),
    hold(datum_offset),
    hold(sealed_min),
    hold(sealed_max),
    hold(deliv_num_dip),
    hold(deliv_num_old_unused_dip),
    hold(time_start_deliv),
    hold(time_end_deliv),
    hold(sealed_delivery_volume),
    hold(subtotal_deliv),
    hold(sealed_mess_enbl),
    hold(volume_adj_enbl),
    hold(num_of_copies),
    hold(diel_const),
    hold(flange_length),
    hold(temp_drift_error_ext),
    hold(volume_display_enbl),
    hold(temp_conversion_enbl),
    hold(wetlegs_read_enbl),
    hold(footvalves_read_enbl),
    hold(R5_port),
    hold(flowrate_min),
    hold(sealed_parcel_enbl),
    hold(wetleg_type),
    hold(sealing_margin),
    hold(product_name),
    hold(product_name_preselected),
    hold(product_name_comp),
    hold(temp_probe_offset),
    hold(start_delivery_volume),
    hold(start_delivery_vol_conv),
    hold(event_number),
    hold(wrap_around),
    hold(number_transactions),
    hold(total_number_transactions),
    hold(event_table),
    hold(sealing_flag),
    hold(seal_history),
    hold(seal_history_ptr),
    hold(sealed_delivery_volume_ascii),
    hold(delivery_start_buffer),
    hold(delivery_end_buffer),
    hold(last_printed_time_date),
    hold(last_sent_time_date),
    hold(transactions_history),
    hold(trans_number),
    hold(trans_wrap_around),
    hold(transactions_history_temp),
    hold(system_startup_mode),
    hold(data_err_dip_store),
    hold(log_sLogsToWrite),
    hold(log_u8ActiveRecord),
    hold(log_NextWriteAddress),
    hold(log_OldestAddress),
    hold(log_LastLoggedReading),
    hold(log_LastStableReading),
    hold(over_sht_dip),
    hold(log_LastLoggedMTRReading),
};

// Adds up the registers an image occupies. It works at compile time, so it serves both the size
// checks below and the length of the hole in front of the clock registers.
template <std::size_t N>
constexpr unsigned registers_of(const modbus_holding_entry_t (&image)[N]) {
    unsigned sum = 0;
    for (const modbus_holding_entry_t& e : image) sum += e.count;
    return sum;
}
// build_holding_low() subtracts this sum from MODBUS_CLOCK_BASE in unsigned arithmetic. With a
// larger image the difference would wrap and the clock registers would no longer start at address
// 31000.
static_assert(registers_of(kNvImage) <= MODBUS_CLOCK_BASE, "the NV image runs into the clock registers");
// Addresses 32000..63998: the last register number the callbacks take is 63999.
static_assert(registers_of(kCalibrationImage) <= 31999u, "the calibration image runs past address 63998");

// Holding registers below 32000: the NV image, refused addresses up to the clock, the
// clock registers 6..0 each with the next one in its low byte.
constexpr std::size_t kClockRegisters = 7;
// Joins the NV image, one hole, the seven clock entries and the end mark at compile time. The
// array length counts exactly these parts, so a variable added to kNvImage needs no other change
// here.
constexpr auto build_holding_low() {
    std::array<modbus_holding_entry_t, std::size(kNvImage) + 1 + kClockRegisters + 1> t{};
    std::size_t k = 0;
    for (const modbus_holding_entry_t& e : kNvImage) t[k++] = e;
    // The hole takes up whatever the image leaves free. If the image had 4000 registers, the hole
    // would have 27000, and the first clock entry would still have table index 31000.
    t[k++] = {nullptr, 0, static_cast<std::uint16_t>(MODBUS_CLOCK_BASE - registers_of(kNvImage))};
    // Neighbouring entries overlap by one byte: the first covers RTC registers 6 and 7, the next 5
    // and 6, the last 0 and 1. The pointers go into the RTC block itself, which is how
    // is_clock_register() recognises these entries later.
    for (std::size_t r = 0; r < kClockRegisters; ++r) t[k++] = {&__RTCBAR[RTC_CENTURY - 1 - r], 2, 1};
    t[k++] = {nullptr, 0, 0};
    return t;
}
constexpr auto kHoldingLow = build_holding_low();

// The calibration image starts at index 0 of its table and has nothing after it, so it needs only
// the end mark and no hole.
constexpr auto build_holding_high() {
    std::array<modbus_holding_entry_t, std::size(kCalibrationImage) + 1> t{};
    std::size_t k = 0;
    for (const modbus_holding_entry_t& e : kCalibrationImage) t[k++] = e;
    t[k++] = {nullptr, 0, 0};
    return t;
}
constexpr auto kHoldingHigh = build_holding_high();

// The entry of a table that covers table index `index`, and the byte offset of the
// register in its variable; nullptr for a hole or past the end.
template <class Entry>
const Entry* locate(const Entry* table, std::uint32_t index, std::uint32_t& offset) {
    // Table index of the first register of the current entry. Addresses are not stored anywhere;
    // they follow from the order of the entries, so inserting or moving one changes the address of
    // those behind it.
    std::uint32_t start = 0;
    for (const Entry* e = table; e->var != nullptr || e->count != 0; ++e) {
        // The upper bound is enough, because the entries already passed have ruled out an index
        // below start.
        if (index < start + e->count) {
            if (e->var == nullptr) return nullptr;
            // Two bytes per register. Input index 310, for example, passes the 300 and 8 registers
            // of the first two entries, so start is 308 and the offset 4: the register holds
            // text[4] and text[5] of the version text.
            offset = 2 * (index - start);
            return e;
        }
        start += e->count;
    }
    return nullptr;
}

// The table and index of register number r (protocol address + 1): below 32000 the low
// table at r - 1, 32001..63999 the high table at r - 32001. Register number 32000 (address
// 31999) and 64000 on belong to no table.
template <class Entry>
const Entry* find(const Entry* low, const Entry* high, std::uint32_t r, std::uint32_t& offset) {
    // The test for r >= 1 comes before the subtraction, since r is unsigned and 0 - 1 would wrap
    // to a huge index.
    if (r >= 1 && r < MODBUS_HIGH_BASE) return locate(low, r - 1, offset);
    // Register number 32001 is address 32000 and gives index 0; the last one, 63999, gives index
    // 31998.
    if (r > MODBUS_HIGH_BASE && r < 64000) return locate(high, r - MODBUS_HIGH_BASE - 1, offset);
    return nullptr;
}

// Looks up the registers one by one, so a request may span several variables but fails as soon as
// one register is a hole or outside the tables. A count of 0 passes. The sum is formed in 32 bits
// and cannot wrap round to low register numbers.
template <class Entry>
bool all_exist(const Entry* low, const Entry* high, std::uint16_t reg, std::uint16_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t offset = 0;
        if (find(low, high, std::uint32_t{reg} + i, offset) == nullptr) return false;
    }
    return true;
}

// Copies registers to the buffer, which needs room for 2 * count bytes. The result of find() is
// used without a null test, so all_exist() must have accepted the same range first.
template <class Entry>
void read_registers(const Entry* low, const Entry* high, std::uint8_t* buffer, std::uint16_t reg, std::uint16_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t offset = 0;
        const Entry* e = find(low, high, std::uint32_t{reg} + i, offset);
        const auto* bytes = static_cast<const std::uint8_t*>(e->var);
        buffer[2 * i] = offset < e->bytes ? bytes[offset] : 0;
        // The low byte is missing only in the last register of an odd-sized variable. For 3 bytes,
        // the second register has offset 2: its high byte is bytes[2], and 3 < 3 fails, so the low
        // byte reads 0.
        buffer[2 * i + 1] = offset + 1 < e->bytes ? bytes[offset + 1] : 0;
    }
}

// Tells whether a variable lies in the RTC register block. The addresses are compared as integers,
// because ordering pointers to unrelated objects with < has no specified result in C++. The end of
// the block is excluded.
bool is_clock_register(const void* var) {
    auto p = reinterpret_cast<std::uintptr_t>(var);
    auto base = reinterpret_cast<std::uintptr_t>(__RTCBAR);
    return p >= base && p < base + RTCBAR_SIZE;
}

}  // namespace

// These pointers are visible to other files because the header declares them extern; a const at
// namespace scope would otherwise stay local. The tables themselves remain private to this file.
const modbus_entry_t* const modbus_input_low = kInputLow;
const modbus_entry_t* const modbus_input_high = kInputHigh;
const modbus_holding_entry_t* const modbus_holding_low = kHoldingLow.data();
const modbus_holding_entry_t* const modbus_holding_high = kHoldingHigh.data();

// Input registers are only read. On MB_CB_NOREG the buffer has not been touched.
int modbus_read_input(std::uint8_t* buffer, std::uint16_t reg, std::uint16_t count) {
    if (!all_exist(modbus_input_low, modbus_input_high, reg, count)) return MB_CB_NOREG;
    read_registers(modbus_input_low, modbus_input_high, buffer, reg, count);
    return MB_CB_DONE;
}

int modbus_access_holding(std::uint8_t* buffer, std::uint16_t reg, std::uint16_t count, int mode) {
    // Any other mode ends here, before the addresses are looked at, with nothing copied.
    if (mode != MB_REG_READ && mode != MB_REG_WRITE) return MB_CB_DONE;
    if (!all_exist(modbus_holding_low, modbus_holding_high, reg, count)) return MB_CB_NOREG;
    if (mode == MB_REG_READ) {
        read_registers(modbus_holding_low, modbus_holding_high, buffer, reg, count);
        return MB_CB_DONE;
    }
    // Remembers whether the request touched the clock, so that the clock is set once, after the
    // last byte is stored. Setting it inside the loop would start it from a half-written time.
    bool clock = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t offset = 0;
        // Cannot be null here: all_exist() has accepted the whole range above.
        const modbus_holding_entry_t* e = find(modbus_holding_low, modbus_holding_high, std::uint32_t{reg} + i, offset);
        auto* bytes = static_cast<std::uint8_t*>(e->var);
        // Bytes go straight into the firmware's variable, in ascending register order. Where clock
        // entries overlap, the later register wins: writing addresses 31000 and 31001 stores RTC
        // register 6 first from the high byte of 31000, then from the low byte of 31001.
        if (offset < e->bytes) bytes[offset] = buffer[2 * i];
        // The same test as in reading keeps the pad byte of an odd-sized variable from being
        // stored into whatever follows it in memory.
        if (offset + 1 < e->bytes) bytes[offset + 1] = buffer[2 * i + 1];
        clock = clock || is_clock_register(e->var);
    }
    // The clock chip takes the written registers as its time and runs on from them.
    if (clock) Sim_SetClock();
    return MB_CB_DONE;
}
