// State file: the record table, the line-end translation, save and load.
#include "state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "communication.h"
#include "delivery.h"
#include "keypad.h"
#include "main.h"
#include "metering.h"
#include "registers.h"
#include "tankscope.h"

namespace panel {

// Every variable has exactly the size its record carries.
static_assert(sizeof meas_true_level == 24000, "meas_true_level");
static_assert(sizeof probe_offsetMM == 60, "probe_offsetMM");
static_assert(sizeof probe_offsetLitres == 60, "probe_offsetLitres");
static_assert(sizeof safe_fill_level == 60, "safe_fill_level");
static_assert(sizeof meas_true_level_ptr == 30, "meas_true_level_ptr");
static_assert(sizeof temp_drift_error_ptr == 30, "temp_drift_error_ptr");
static_assert(sizeof data_err_dip == 1, "data_err_dip");
static_assert(sizeof cNumber_compart == 1, "cNumber_compart");
static_assert(sizeof day_week == 1, "day_week");
static_assert(sizeof co_name_dip == 16, "co_name_dip");
static_assert(sizeof truck_ID == 7, "truck_ID");
static_assert(sizeof compart_num == 1, "compart_num");
static_assert(sizeof probe_length == 60, "probe_length");
static_assert(sizeof volume_adj == 120, "volume_adj");
static_assert(sizeof level_L2 == 60, "level_L2");
static_assert(sizeof level_L3 == 60, "level_L3");
static_assert(sizeof level_L4 == 60, "level_L4");
static_assert(sizeof level_L5 == 60, "level_L5");
static_assert(sizeof level_L6 == 60, "level_L6");
static_assert(sizeof datum_offset == 60, "datum_offset");
static_assert(sizeof sealed_min == 120, "sealed_min");
static_assert(sizeof sealed_max == 120, "sealed_max");
static_assert(sizeof deliv_num_dip == 15, "deliv_num_dip");
static_assert(sizeof deliv_num_old_unused_dip == 3, "deliv_num_old_unused_dip");
static_assert(sizeof time_start_deliv == 180, "time_start_deliv");
static_assert(sizeof time_end_deliv == 180, "time_end_deliv");
static_assert(sizeof sealed_delivery_volume == 60, "sealed_delivery_volume");
static_assert(sizeof subtotal_deliv == 30, "subtotal_deliv");
static_assert(sizeof sealed_mess_enbl == 9, "sealed_mess_enbl");
static_assert(sizeof volume_adj_enbl == 1, "volume_adj_enbl");
static_assert(sizeof num_of_copies == 1, "num_of_copies");
static_assert(sizeof diel_const == 15, "diel_const");
static_assert(sizeof flange_length == 15, "flange_length");
static_assert(sizeof temp_drift_error_ext == 1440, "temp_drift_error_ext");
static_assert(sizeof volume_display_enbl == 1, "volume_display_enbl");
static_assert(sizeof temp_conversion_enbl == 1, "temp_conversion_enbl");
static_assert(sizeof wetlegs_read_enbl == 1, "wetlegs_read_enbl");
static_assert(sizeof footvalves_read_enbl == 1, "footvalves_read_enbl");
static_assert(sizeof R5_port == 1, "R5_port");
static_assert(sizeof flowrate_min == 4, "flowrate_min");
static_assert(sizeof sealed_parcel_enbl == 1, "sealed_parcel_enbl");
static_assert(sizeof wetleg_type == 1, "wetleg_type");
static_assert(sizeof sealing_margin == 45, "sealing_margin");
static_assert(sizeof product_name == 260, "product_name");
static_assert(sizeof product_name_preselected == 96, "product_name_preselected");
static_assert(sizeof product_name_comp == 15, "product_name_comp");
static_assert(sizeof temp_probe_offset == 45, "temp_probe_offset");
static_assert(sizeof start_delivery_volume == 60, "start_delivery_volume");
static_assert(sizeof start_delivery_vol_conv == 60, "start_delivery_vol_conv");
static_assert(sizeof event_number == 2, "event_number");
static_assert(sizeof wrap_around == 1, "wrap_around");
static_assert(sizeof number_transactions == 1, "number_transactions");
static_assert(sizeof total_number_transactions == 1, "total_number_transactions");
static_assert(sizeof event_table == 31500, "event_table");
static_assert(sizeof sealing_flag == 9, "sealing_flag");
static_assert(sizeof seal_history == 450, "seal_history");
static_assert(sizeof seal_history_ptr == 15, "seal_history_ptr");
static_assert(sizeof sealed_delivery_volume_ascii == 105, "sealed_delivery_volume_ascii");
static_assert(sizeof delivery_start_buffer == 15, "delivery_start_buffer");
static_assert(sizeof delivery_end_buffer == 15, "delivery_end_buffer");
static_assert(sizeof last_printed_time_date == 18, "last_printed_time_date");
static_assert(sizeof last_sent_time_date == 18, "last_sent_time_date");
static_assert(sizeof transactions_history == 1120, "transactions_history");
static_assert(sizeof trans_number == 1, "trans_number");
static_assert(sizeof trans_wrap_around == 1, "trans_wrap_around");
static_assert(sizeof transactions_history_temp == 28, "transactions_history_temp");
static_assert(sizeof system_startup_mode == 1, "system_startup_mode");
static_assert(sizeof data_err_dip_store == 1, "data_err_dip_store");
static_assert(sizeof log_sLogsToWrite == 256, "log_sLogsToWrite");
static_assert(sizeof log_u8ActiveRecord == 1, "log_u8ActiveRecord");
static_assert(sizeof log_NextWriteAddress == 4, "log_NextWriteAddress");
static_assert(sizeof log_OldestAddress == 4, "log_OldestAddress");
static_assert(sizeof log_LastLoggedReading == 24, "log_LastLoggedReading");
static_assert(sizeof log_LastStableReading == 24, "log_LastStableReading");
static_assert(sizeof over_sht_dip == 4, "over_sht_dip");
static_assert(sizeof log_LastLoggedMTRReading == 15, "log_LastLoggedMTRReading");
static_assert(sizeof k0factor == 9, "k0factor");
static_assert(sizeof k_factor_range == 1, "k_factor_range");
static_assert(sizeof lpg_flag == 1, "lpg_flag");
static_assert(sizeof sg_lpg == 4, "sg_lpg");
static_assert(sizeof sg == 5, "sg");
static_assert(sizeof front_sg_lpg == 1, "front_sg_lpg");
static_assert(sizeof uncomp_vol == 1, "uncomp_vol");
static_assert(sizeof dir_rot == 1, "dir_rot");
static_assert(sizeof pulser_type1 == 1, "pulser_type1");
static_assert(sizeof front_bat == 1, "front_bat");
static_assert(sizeof preset == 10, "preset");
static_assert(sizeof flow_rate_start == 6, "flow_rate_start");
static_assert(sizeof flow_rate_max == 6, "flow_rate_max");
static_assert(sizeof flow_rate_stop == 6, "flow_rate_stop");
static_assert(sizeof ramp_up == 4, "ramp_up");
static_assert(sizeof ramp_dwn == 4, "ramp_dwn");
static_assert(sizeof over_sht == 4, "over_sht");
static_assert(sizeof nopulse_tim == 4, "nopulse_tim");
static_assert(sizeof printer1_type == 1, "printer1_type");
static_assert(sizeof printer2_type == 1, "printer2_type");
static_assert(sizeof baud1 == 1, "baud1");
static_assert(sizeof baud2 == 1, "baud2");
static_assert(sizeof com1_ack == 1, "com1_ack");
static_assert(sizeof com2_ack == 1, "com2_ack");
static_assert(sizeof emulation_com1 == 1, "emulation_com1");
static_assert(sizeof emulation_com2 == 1, "emulation_com2");
static_assert(sizeof index_com1 == 1, "index_com1");
static_assert(sizeof index_com2 == 1, "index_com2");
static_assert(sizeof multi_copy_com1 == 1, "multi_copy_com1");
static_assert(sizeof multi_copy_com2 == 1, "multi_copy_com2");
static_assert(sizeof special_docket_com1 == 1, "special_docket_com1");
static_assert(sizeof special_docket_com2 == 1, "special_docket_com2");
static_assert(sizeof data_block_com1 == 1, "data_block_com1");
static_assert(sizeof data_block_com2 == 1, "data_block_com2");
static_assert(sizeof lines_num_com1 == 3, "lines_num_com1");
static_assert(sizeof lines_num_com2 == 3, "lines_num_com2");
static_assert(sizeof neg_ack_flag_com1 == 1, "neg_ack_flag_com1");
static_assert(sizeof neg_ack_flag_com2 == 1, "neg_ack_flag_com2");
static_assert(sizeof duplicate_flag == 1, "duplicate_flag");
static_assert(sizeof printout_delay == 3, "printout_delay");
static_assert(sizeof blow_tim == 3, "blow_tim");
static_assert(sizeof prod_ret_enbl == 1, "prod_ret_enbl");
static_assert(sizeof prod_return == 1, "prod_return");
static_assert(sizeof flow_rate_ah == 40, "flow_rate_ah");
static_assert(sizeof kAHfactor == 64, "kAHfactor");
static_assert(sizeof pulseout_speed == 1, "pulseout_speed");
static_assert(sizeof co_name == 16, "co_name");
static_assert(sizeof meter_num == 5, "meter_num");
static_assert(sizeof reset_timout == 4, "reset_timout");
static_assert(sizeof remote_reset == 1, "remote_reset");
static_assert(sizeof units == 1, "units");
static_assert(sizeof resolution == 1, "resolution");
static_assert(sizeof permanent_solenoid_flag == 1, "permanent_solenoid_flag");
static_assert(sizeof fleet_ref_timout == 5, "fleet_ref_timout");
static_assert(sizeof front_clk == 1, "front_clk");
static_assert(sizeof date_format == 1, "date_format");
static_assert(sizeof pwr_int == 4, "pwr_int");
static_assert(sizeof qinram_nv == 15, "qinram_nv");
static_assert(sizeof qinram_base_nv == 15, "qinram_base_nv");
static_assert(sizeof qtotal_nv == 10, "qtotal_nv");
static_assert(sizeof qtotal_nv_old == 10, "qtotal_nv_old");
static_assert(sizeof batchram_nv == 10, "batchram_nv");
static_assert(sizeof batch_sign_nv == 1, "batch_sign_nv");
static_assert(sizeof k_factor_range_temp == 1, "k_factor_range_temp");
static_assert(sizeof fr_elemK0AH == 45, "fr_elemK0AH");
static_assert(sizeof fr_element == 5, "fr_element");
static_assert(sizeof deliv_num_old_unused == 3, "deliv_num_old_unused");
static_assert(sizeof false_start_num == 3, "false_start_num");
static_assert(sizeof pulseout_speed_temp == 1, "pulseout_speed_temp");
static_assert(sizeof prn_type_temp == 1, "prn_type_temp");
static_assert(sizeof baud1_temp == 1, "baud1_temp");
static_assert(sizeof baud2_temp == 1, "baud2_temp");
static_assert(sizeof mode_aust_av == 1, "mode_aust_av");
static_assert(sizeof mode_aust_av_temp == 1, "mode_aust_av_temp");
static_assert(sizeof disable_relays == 1, "disable_relays");
static_assert(sizeof comm_error == 1, "comm_error");
static_assert(sizeof port_number == 1, "port_number");
static_assert(sizeof fleet_ref_port_number == 1, "fleet_ref_port_number");
static_assert(sizeof digit8q == 1, "digit8q");
static_assert(sizeof digit9q == 1, "digit9q");
static_assert(sizeof min_vol_flag == 1, "min_vol_flag");
static_assert(sizeof batch_sign == 1, "batch_sign");
static_assert(sizeof batch_start == 1, "batch_start");
static_assert(sizeof batch_stage == 1, "batch_stage");
static_assert(sizeof batch_int == 1, "batch_int");
static_assert(sizeof start_stop_status == 1, "start_stop_status");
static_assert(sizeof qt_incr_bin == 1, "qt_incr_bin");
static_assert(sizeof data_prepared == 1, "data_prepared");
static_assert(sizeof ascii_buff_ptr == 1, "ascii_buff_ptr");
static_assert(sizeof checksum_tx == 2, "checksum_tx");
static_assert(sizeof packet_begin1 == 1, "packet_begin1");
static_assert(sizeof packet_begin2 == 1, "packet_begin2");
static_assert(sizeof column_table54 == 1, "column_table54");
static_assert(sizeof row_table54 == 1, "row_table54");
static_assert(sizeof column_table24 == 1, "column_table24");
static_assert(sizeof row_table24 == 1, "row_table24");
static_assert(sizeof temp_compens == 1, "temp_compens");
static_assert(sizeof remote_solenoid_flag == 1, "remote_solenoid_flag");
static_assert(sizeof solenoid_operate == 1, "solenoid_operate");
static_assert(sizeof solenoid_active_fleet_ref == 1, "solenoid_active_fleet_ref");
static_assert(sizeof relays_on == 1, "relays_on");
static_assert(sizeof sg_setup_enable == 1, "sg_setup_enable");
static_assert(sizeof com_ports_ack == 1, "com_ports_ack");
static_assert(sizeof data_err == 1, "data_err");
static_assert(sizeof false_start == 1, "false_start");
static_assert(sizeof false_start_mess == 1, "false_start_mess");
static_assert(sizeof false_start_enable == 1, "false_start_enable");
static_assert(sizeof product_number_stored == 1, "product_number_stored");
static_assert(sizeof K01K12_table == 440, "K01K12_table");
static_assert(sizeof canada_mode == 1, "canada_mode");
static_assert(sizeof data_err_mtr_store == 1, "data_err_mtr_store");
static_assert(sizeof dip_timeout == 4, "dip_timeout");
static_assert(sizeof logIdBeforeDelivery == 4, "logIdBeforeDelivery");
static_assert(sizeof isLogIdRecorded == 4, "isLogIdRecorded");
static_assert(sizeof product_name_comp_mtr == 15, "product_name_comp_mtr");
static_assert(sizeof Control_RelayMode == 16, "Control_RelayMode");

const std::vector<NvRecord>& nv_records() {
    static const std::vector<NvRecord> table = {
        {"meas_true_level=", &meas_true_level, sizeof meas_true_level},
        {"probe_offsetMM=", &probe_offsetMM, sizeof probe_offsetMM},
        {"probe_offsetLitres=", &probe_offsetLitres, sizeof probe_offsetLitres},
        {"safe_fill_level=", &safe_fill_level, sizeof safe_fill_level},
        {"meas_true_level_ptr=", &meas_true_level_ptr, sizeof meas_true_level_ptr},
        {"temp_drift_error_ptr=", &temp_drift_error_ptr, sizeof temp_drift_error_ptr},
        {"data_err_dip=", &data_err_dip, sizeof data_err_dip},
        {"cNumber_compart=", &cNumber_compart, sizeof cNumber_compart},
        {"day_week=", &day_week, sizeof day_week},
        {"co_name_dip=", &co_name_dip, sizeof co_name_dip},
        {"truck_ID=", &truck_ID, sizeof truck_ID},
        {"compart_num=", &compart_num, sizeof compart_num},
        {"probe_length=", &probe_length, sizeof probe_length},
        {"volume_adj=", &volume_adj, sizeof volume_adj},
        {"level_L2=", &level_L2, sizeof level_L2},
        {"level_L3=", &level_L3, sizeof level_L3},
        {"level_L4=", &level_L4, sizeof level_L4},
        {"level_L5=", &level_L5, sizeof level_L5},
        {"level_L6=", &level_L6, sizeof level_L6},
        {"datum_offset=", &datum_offset, sizeof datum_offset},
        {"sealed_min=", &sealed_min, sizeof sealed_min},
        {"sealed_max=", &sealed_max, sizeof sealed_max},
        {"deliv_num_dip=", &deliv_num_dip, sizeof deliv_num_dip},
        {"deliv_num_old_unused_dip=", &deliv_num_old_unused_dip, sizeof deliv_num_old_unused_dip},
        {"time_start_deliv=", &time_start_deliv, sizeof time_start_deliv},
        {"time_end_deliv=", &time_end_deliv, sizeof time_end_deliv},
        {"sealed_delivery_volume=", &sealed_delivery_volume, sizeof sealed_delivery_volume},
        {"subtotal_deliv=", &subtotal_deliv, sizeof subtotal_deliv},
        {"sealed_mess_enbl=", &sealed_mess_enbl, sizeof sealed_mess_enbl},
        {"volume_adj_enbl=", &volume_adj_enbl, sizeof volume_adj_enbl},
        {"num_of_copies=", &num_of_copies, sizeof num_of_copies},
        {"diel_const=", &diel_const, sizeof diel_const},
        {"flange_length=", &flange_length, sizeof flange_length},
        {"temp_drift_error_ext=", &temp_drift_error_ext, sizeof temp_drift_error_ext},
        {"volume_display_enbl=", &volume_display_enbl, sizeof volume_display_enbl},
        {"temp_conversion_enbl=", &temp_conversion_enbl, sizeof temp_conversion_enbl},
        {"wetlegs_read_enbl=", &wetlegs_read_enbl, sizeof wetlegs_read_enbl},
        {"footvalves_read_enbl=", &footvalves_read_enbl, sizeof footvalves_read_enbl},
        {"R5_port=", &R5_port, sizeof R5_port},
        {"flowrate_min=", &flowrate_min, sizeof flowrate_min},
        {"sealed_parcel_enbl=", &sealed_parcel_enbl, sizeof sealed_parcel_enbl},
        {"wetleg_type=", &wetleg_type, sizeof wetleg_type},
        {"sealing_margin=", &sealing_margin, sizeof sealing_margin},
        {"product_name=", &product_name, sizeof product_name},
        {"product_name_preselected=", &product_name_preselected, sizeof product_name_preselected},
        {"product_name_comp=", &product_name_comp, sizeof product_name_comp},
        {"temp_probe_offset=", &temp_probe_offset, sizeof temp_probe_offset},
        {"start_delivery_volume=", &start_delivery_volume, sizeof start_delivery_volume},
        {"start_delivery_vol_conv=", &start_delivery_vol_conv, sizeof start_delivery_vol_conv},
        {"event_number=", &event_number, sizeof event_number},
        {"wrap_around=", &wrap_around, sizeof wrap_around},
        {"number_transactions=", &number_transactions, sizeof number_transactions},
        {"total_number_transactions=", &total_number_transactions, sizeof total_number_transactions},
        {"event_table=", &event_table, sizeof event_table},
        {"sealing_flag=", &sealing_flag, sizeof sealing_flag},
        {"seal_history=", &seal_history, sizeof seal_history},
        {"seal_history_ptr=", &seal_history_ptr, sizeof seal_history_ptr},
        {"sealed_delivery_volume_ascii=", &sealed_delivery_volume_ascii, sizeof sealed_delivery_volume_ascii},
        {"delivery_start_buffer=", &delivery_start_buffer, sizeof delivery_start_buffer},
        {"delivery_end_buffer=", &delivery_end_buffer, sizeof delivery_end_buffer},
        {"last_printed_time_date=", &last_printed_time_date, sizeof last_printed_time_date},
        {"last_sent_time_date=", &last_sent_time_date, sizeof last_sent_time_date},
        {"transactions_history=", &transactions_history, sizeof transactions_history},
        {"trans_number=", &trans_number, sizeof trans_number},
        {"trans_wrap_around=", &trans_wrap_around, sizeof trans_wrap_around},
        {"transactions_history_temp=", &transactions_history_temp, sizeof transactions_history_temp},
        {"system_startup_mode=", &system_startup_mode, sizeof system_startup_mode},
        {"data_err_dip_store=", &data_err_dip_store, sizeof data_err_dip_store},
        {"log_sLogsToWrite=", &log_sLogsToWrite, sizeof log_sLogsToWrite},
        {"log_u8ActiveRecord=", &log_u8ActiveRecord, sizeof log_u8ActiveRecord},
        {"log_NextWriteAddress=", &log_NextWriteAddress, sizeof log_NextWriteAddress},
        {"log_OldestAddress=", &log_OldestAddress, sizeof log_OldestAddress},
        {"log_LastLoggedReading=", &log_LastLoggedReading, sizeof log_LastLoggedReading},
        {"log_LastStableReading=", &log_LastStableReading, sizeof log_LastStableReading},
        {"over_sht_dip=", &over_sht_dip, sizeof over_sht_dip},
        {"log_LastLoggedMTRReading=", &log_LastLoggedMTRReading, sizeof log_LastLoggedMTRReading},
        {"k0factor=", &k0factor, sizeof k0factor},
        {"k_factor_range=", &k_factor_range, sizeof k_factor_range},
        {"lpg_flag=", &lpg_flag, sizeof lpg_flag},
        {"sg_lpg=", &sg_lpg, sizeof sg_lpg},
        {"sg=", &sg, sizeof sg},
        {"front_sg_lpg=", &front_sg_lpg, sizeof front_sg_lpg},
        {"uncomp_vol=", &uncomp_vol, sizeof uncomp_vol},
        {"dir_rot=", &dir_rot, sizeof dir_rot},
        {"pulser_type1=", &pulser_type1, sizeof pulser_type1},
        {"front_bat=", &front_bat, sizeof front_bat},
        {"preset=", &preset, sizeof preset},
        {"flow_rate_start=", &flow_rate_start, sizeof flow_rate_start},
        {"flow_rate_max=", &flow_rate_max, sizeof flow_rate_max},
        {"flow_rate_stop=", &flow_rate_stop, sizeof flow_rate_stop},
        {"ramp_up=", &ramp_up, sizeof ramp_up},
        {"ramp_dwn=", &ramp_dwn, sizeof ramp_dwn},
        {"over_sht=", &over_sht, sizeof over_sht},
        {"nopulse_tim=", &nopulse_tim, sizeof nopulse_tim},
        {"printer1_type=", &printer1_type, sizeof printer1_type},
        {"printer2_type=", &printer2_type, sizeof printer2_type},
        {"baud1=", &baud1, sizeof baud1},
        {"baud2=", &baud2, sizeof baud2},
        {"com1_ack=", &com1_ack, sizeof com1_ack},
        {"com2_ack=", &com2_ack, sizeof com2_ack},
        {"emulation_com1=", &emulation_com1, sizeof emulation_com1},
        {"emulation_com2=", &emulation_com2, sizeof emulation_com2},
        {"index_com1=", &index_com1, sizeof index_com1},
        {"index_com2=", &index_com2, sizeof index_com2},
        {"multi_copy_com1=", &multi_copy_com1, sizeof multi_copy_com1},
        {"multi_copy_com2=", &multi_copy_com2, sizeof multi_copy_com2},
        {"special_docket_com1=", &special_docket_com1, sizeof special_docket_com1},
        {"special_docket_com2=", &special_docket_com2, sizeof special_docket_com2},
        {"data_block_com1=", &data_block_com1, sizeof data_block_com1},
        {"data_block_com2=", &data_block_com2, sizeof data_block_com2},
        {"lines_num_com1=", &lines_num_com1, sizeof lines_num_com1},
        {"lines_num_com2=", &lines_num_com2, sizeof lines_num_com2},
        {"neg_ack_flag_com1=", &neg_ack_flag_com1, sizeof neg_ack_flag_com1},
        {"neg_ack_flag_com2=", &neg_ack_flag_com2, sizeof neg_ack_flag_com2},
        {"duplicate_flag=", &duplicate_flag, sizeof duplicate_flag},
        {"printout_delay=", &printout_delay, sizeof printout_delay},
        {"blow_tim=", &blow_tim, sizeof blow_tim},
        {"prod_ret_enbl=", &prod_ret_enbl, sizeof prod_ret_enbl},
        {"prod_return=", &prod_return, sizeof prod_return},
        {"flow_rate_ah=", &flow_rate_ah, sizeof flow_rate_ah},
        {"kAHfactor=", &kAHfactor, sizeof kAHfactor},
        {"pulseout_speed=", &pulseout_speed, sizeof pulseout_speed},
        {"co_name=", &co_name, sizeof co_name},
        {"meter_num=", &meter_num, sizeof meter_num},
        {"reset_timout=", &reset_timout, sizeof reset_timout},
        {"remote_reset=", &remote_reset, sizeof remote_reset},
        {"units=", &units, sizeof units},
        {"resolution=", &resolution, sizeof resolution},
        {"permanent_solenoid_flag=", &permanent_solenoid_flag, sizeof permanent_solenoid_flag},
        {"fleet_ref_timout=", &fleet_ref_timout, sizeof fleet_ref_timout},
        {"front_clk=", &front_clk, sizeof front_clk},
        {"date_format=", &date_format, sizeof date_format},
        {"pwr_int=", &pwr_int, sizeof pwr_int},
        {"qinram_nv=", &qinram_nv, sizeof qinram_nv},
        {"qinram_base_nv=", &qinram_base_nv, sizeof qinram_base_nv},
        {"qtotal_nv=", &qtotal_nv, sizeof qtotal_nv},
        {"qtotal_nv_old=", &qtotal_nv_old, sizeof qtotal_nv_old},
        {"batchram_nv=", &batchram_nv, sizeof batchram_nv},
        {"batch_sign_nv=", &batch_sign_nv, sizeof batch_sign_nv},
        {"k_factor_range_temp=", &k_factor_range_temp, sizeof k_factor_range_temp},
        {"fr_elemK0AH=", &fr_elemK0AH, sizeof fr_elemK0AH},
        {"fr_element=", &fr_element, sizeof fr_element},
        {"deliv_num_old_unused=", &deliv_num_old_unused, sizeof deliv_num_old_unused},
        {"false_start_num=", &false_start_num, sizeof false_start_num},
        {"pulseout_speed_temp=", &pulseout_speed_temp, sizeof pulseout_speed_temp},
        {"prn_type_temp=", &prn_type_temp, sizeof prn_type_temp},
        {"baud1_temp=", &baud1_temp, sizeof baud1_temp},
        {"baud2_temp=", &baud2_temp, sizeof baud2_temp},
        {"mode_aust_av=", &mode_aust_av, sizeof mode_aust_av},
        {"mode_aust_av_temp=", &mode_aust_av_temp, sizeof mode_aust_av_temp},
        {"disable_relays=", &disable_relays, sizeof disable_relays},
        {"comm_error=", &comm_error, sizeof comm_error},
        {"port_number=", &port_number, sizeof port_number},
        {"fleet_ref_port_number=", &fleet_ref_port_number, sizeof fleet_ref_port_number},
        {"digit8q=", &digit8q, sizeof digit8q},
        {"digit9q=", &digit9q, sizeof digit9q},
        {"min_vol_flag=", &min_vol_flag, sizeof min_vol_flag},
        {"batch_sign=", &batch_sign, sizeof batch_sign},
        {"batch_start=", &batch_start, sizeof batch_start},
        {"batch_stage=", &batch_stage, sizeof batch_stage},
        {"batch_int=", &batch_int, sizeof batch_int},
        {"start_stop_status=", &start_stop_status, sizeof start_stop_status},
        {"qt_incr_bin=", &qt_incr_bin, sizeof qt_incr_bin},
        {"data_prepared=", &data_prepared, sizeof data_prepared},
        {"ascii_buff_ptr=", &ascii_buff_ptr, sizeof ascii_buff_ptr},
        {"checksum_tx=", &checksum_tx, sizeof checksum_tx},
        {"packet_begin1=", &packet_begin1, sizeof packet_begin1},
        {"packet_begin2=", &packet_begin2, sizeof packet_begin2},
        {"column_table54=", &column_table54, sizeof column_table54},
        {"row_table54=", &row_table54, sizeof row_table54},
        {"column_table24=", &column_table24, sizeof column_table24},
        {"row_table24=", &row_table24, sizeof row_table24},
        {"temp_compens=", &temp_compens, sizeof temp_compens},
        {"remote_solenoid_flag=", &remote_solenoid_flag, sizeof remote_solenoid_flag},
        {"solenoid_operate=", &solenoid_operate, sizeof solenoid_operate},
        {"solenoid_active_fleet_ref=", &solenoid_active_fleet_ref, sizeof solenoid_active_fleet_ref},
        {"relays_on=", &relays_on, sizeof relays_on},
        {"sg_setup_enable=", &sg_setup_enable, sizeof sg_setup_enable},
        {"com_ports_ack=", &com_ports_ack, sizeof com_ports_ack},
        {"data_err=", &data_err, sizeof data_err},
        {"false_start=", &false_start, sizeof false_start},
        {"false_start_mess=", &false_start_mess, sizeof false_start_mess},
        {"false_start_enable=", &false_start_enable, sizeof false_start_enable},
        {"product_number_stored=", &product_number_stored, sizeof product_number_stored},
        {"K01K12_table=", &K01K12_table, sizeof K01K12_table},
        {"canada_mode=", &canada_mode, sizeof canada_mode},
        {"data_err_mtr_store=", &data_err_mtr_store, sizeof data_err_mtr_store},
        {"dip_timeout=", &dip_timeout, sizeof dip_timeout},
        {"logIdBeforeDelivery=", &logIdBeforeDelivery, sizeof logIdBeforeDelivery},
        {"isLogIdRecorded=", &isLogIdRecorded, sizeof isLogIdRecorded},
        {"product_name_comp_mtr=", &product_name_comp_mtr, sizeof product_name_comp_mtr},
        {"Control_RelayMode=", &Control_RelayMode, sizeof Control_RelayMode},
    };
    return table;
}

std::string DataFilename() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string dir = ".";
    if (n > 0) {
        buf[n] = 0;
        std::string exe(buf);
        std::size_t slash = exe.rfind('/');
        if (slash != std::string::npos) dir = exe.substr(0, slash);
    }
    return dir + "/ZRKSim1.bin";
}

namespace {

void put(std::vector<unsigned char>& out, unsigned char b) {
    if (b == 0x0A) out.push_back(0x0D);  // text mode: LF is stored as CR LF
    out.push_back(b);
}

std::string reason(int err) { return std::strerror(err); }

}  // namespace

std::vector<unsigned char> encode_state() {
    std::vector<unsigned char> out;
    out.reserve(70000);
    for (const NvRecord& r : nv_records()) {
        for (const char* t = r.tag; *t; ++t) put(out, static_cast<unsigned char>(*t));
        const auto* p = static_cast<const unsigned char*>(r.data);
        for (std::size_t i = 0; i < r.size; ++i) put(out, p[i]);
        put(out, 0x0D);
        put(out, 0x0A);
    }
    return out;
}

void decode_state(const std::vector<unsigned char>& file_bytes) {
    // Text mode reading: every CR LF pair reads as LF.
    std::vector<unsigned char> in;
    in.reserve(file_bytes.size());
    for (std::size_t i = 0; i < file_bytes.size(); ++i) {
        if (file_bytes[i] == 0x0D && i + 1 < file_bytes.size() && file_bytes[i + 1] == 0x0A) continue;
        in.push_back(file_bytes[i]);
    }
    std::size_t pos = 0;
    auto get = [&]() -> unsigned char { return pos < in.size() ? in[pos++] : 0xFF; };
    for (const NvRecord& r : nv_records()) {
        for (std::size_t i = std::strlen(r.tag); i > 0; --i) (void)get();
        auto* p = static_cast<unsigned char*>(r.data);
        for (std::size_t i = 0; i < r.size; ++i) p[i] = get();
        (void)get();
        (void)get();
    }
}

namespace {

StateFileResult failure(const std::string& path, int err) { return {false, path + ": " + reason(err)}; }

// The folder of a path, for flushing the rename to disk.
std::string folder_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

PendingSave save_all_prepare(const std::string& path) {
    std::vector<unsigned char> bytes = encode_state();
    std::string tmpl = path + ".tmp-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) return {failure(path, errno), {}};
    std::string tmp(name.data());
    auto fail = [&](int e) {
        close(fd);
        unlink(tmp.c_str());
        return PendingSave{failure(path, e), {}};
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0) return fail(errno);
    // mkstemp creates the file for the owner only; a state file is an ordinary document.
    if (fchmod(fd, 0644) != 0) return fail(errno);
    if (close(fd) != 0) {
        int e = errno;
        unlink(tmp.c_str());
        return {failure(path, e), {}};
    }
    return {{}, tmp};
}

StateFileResult save_all_commit(const PendingSave& pending, const std::string& path) {
    if (!pending.result.ok) return pending.result;
    if (std::rename(pending.temp_path.c_str(), path.c_str()) != 0) {
        int e = errno;
        unlink(pending.temp_path.c_str());
        return failure(path, e);
    }
    // The rename itself reaches the disk with its folder.
    int dir = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        (void)fsync(dir);
        close(dir);
    }
    return {};
}

StateFileResult save_all(const std::string& path) { return save_all_commit(save_all_prepare(path), path); }

StateFileResult load_all(const std::string& path) {
    reg8_write(__RTCBAR, RTC_RAM_DATA, '2');
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return failure(path, errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = errno;
        close(fd);
        return failure(path, e);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return failure(path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    // The whole file is read before any variable changes, so a read error changes nothing.
    std::vector<unsigned char> bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    unsigned char chunk[8192];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            close(fd);
            return failure(path, e);
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    close(fd);
    decode_state(bytes);
    return {};
}

}  // namespace panel
