// State file: the record table, the line-end translation, save and load.
#include "state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>

#include "communication.h"
#include "delivery.h"
#include "keypad.h"
#include "main.h"
#include "metering.h"
#include "registers.h"
#include "tankscope.h"

namespace panel {

// The 192 records in file order: each variable with its size in bytes. The tag is the
// variable's name followed by "=". The sizes are those of the files the instrument's host
// program wrote; each is checked against the variable's declared size.
#define ZRK_STATE_RECORDS(X) \
    X(meas_true_level, 24000) \
    X(probe_offsetMM, 60) \
    X(probe_offsetLitres, 60) \
    X(safe_fill_level, 60) \
    X(meas_true_level_ptr, 30) \
    X(temp_drift_error_ptr, 30) \
    X(data_err_dip, 1) \
    X(cNumber_compart, 1) \
    X(day_week, 1) \
    X(co_name_dip, 16) \
    X(truck_ID, 7) \
    X(compart_num, 1) \
    X(probe_length, 60) \
    X(volume_adj, 120) \
    X(level_L2, 60) \
    X(level_L3, 60) \
    X(level_L4, 60) \
    X(level_L5, 60) \
    X(level_L6, 60) \
    X(datum_offset, 60) \
    X(sealed_min, 120) \
    X(sealed_max, 120) \
    X(deliv_num_dip, 15) \
    X(deliv_num_old_unused_dip, 3) \
    X(time_start_deliv, 180) \
    X(time_end_deliv, 180) \
    X(sealed_delivery_volume, 60) \
    X(subtotal_deliv, 30) \
    X(sealed_mess_enbl, 9) \
    X(volume_adj_enbl, 1) \
    X(num_of_copies, 1) \
    X(diel_const, 15) \
    X(flange_length, 15) \
    X(temp_drift_error_ext, 1440) \
    X(volume_display_enbl, 1) \
    X(temp_conversion_enbl, 1) \
    X(wetlegs_read_enbl, 1) \
    X(footvalves_read_enbl, 1) \
    X(R5_port, 1) \
    X(flowrate_min, 4) \
    X(sealed_parcel_enbl, 1) \
    X(wetleg_type, 1) \
    X(sealing_margin, 45) \
    X(product_name, 260) \
    X(product_name_preselected, 96) \
    X(product_name_comp, 15) \
    X(temp_probe_offset, 45) \
    X(start_delivery_volume, 60) \
    X(start_delivery_vol_conv, 60) \
    X(event_number, 2) \
    X(wrap_around, 1) \
    X(number_transactions, 1) \
    X(total_number_transactions, 1) \
    X(event_table, 31500) \
    X(sealing_flag, 9) \
    X(seal_history, 450) \
    X(seal_history_ptr, 15) \
    X(sealed_delivery_volume_ascii, 105) \
    X(delivery_start_buffer, 15) \
    X(delivery_end_buffer, 15) \
    X(last_printed_time_date, 18) \
    X(last_sent_time_date, 18) \
    X(transactions_history, 1120) \
    X(trans_number, 1) \
    X(trans_wrap_around, 1) \
    X(transactions_history_temp, 28) \
    X(system_startup_mode, 1) \
    X(data_err_dip_store, 1) \
    X(log_sLogsToWrite, 256) \
    X(log_u8ActiveRecord, 1) \
    X(log_NextWriteAddress, 4) \
    X(log_OldestAddress, 4) \
    X(log_LastLoggedReading, 24) \
    X(log_LastStableReading, 24) \
    X(over_sht_dip, 4) \
    X(log_LastLoggedMTRReading, 15) \
    X(k0factor, 9) \
    X(k_factor_range, 1) \
    X(lpg_flag, 1) \
    X(sg_lpg, 4) \
    X(sg, 5) \
    X(front_sg_lpg, 1) \
    X(uncomp_vol, 1) \
    X(dir_rot, 1) \
    X(pulser_type1, 1) \
    X(front_bat, 1) \
    X(preset, 10) \
    X(flow_rate_start, 6) \
    X(flow_rate_max, 6) \
    X(flow_rate_stop, 6) \
    X(ramp_up, 4) \
    X(ramp_dwn, 4) \
    X(over_sht, 4) \
    X(nopulse_tim, 4) \
    X(printer1_type, 1) \
    X(printer2_type, 1) \
    X(baud1, 1) \
    X(baud2, 1) \
    X(com1_ack, 1) \
    X(com2_ack, 1) \
    X(emulation_com1, 1) \
    X(emulation_com2, 1) \
    X(index_com1, 1) \
    X(index_com2, 1) \
    X(multi_copy_com1, 1) \
    X(multi_copy_com2, 1) \
    X(special_docket_com1, 1) \
    X(special_docket_com2, 1) \
    X(data_block_com1, 1) \
    X(data_block_com2, 1) \
    X(lines_num_com1, 3) \
    X(lines_num_com2, 3) \
    X(neg_ack_flag_com1, 1) \
    X(neg_ack_flag_com2, 1) \
    X(duplicate_flag, 1) \
    X(printout_delay, 3) \
    X(blow_tim, 3) \
    X(prod_ret_enbl, 1) \
    X(prod_return, 1) \
    X(flow_rate_ah, 40) \
    X(kAHfactor, 64) \
    X(pulseout_speed, 1) \
    X(co_name, 16) \
    X(meter_num, 5) \
    X(reset_timout, 4) \
    X(remote_reset, 1) \
    X(units, 1) \
    X(resolution, 1) \
    X(permanent_solenoid_flag, 1) \
    X(fleet_ref_timout, 5) \
    X(front_clk, 1) \
    X(date_format, 1) \
    X(pwr_int, 4) \
    X(qinram_nv, 15) \
    X(qinram_base_nv, 15) \
    X(qtotal_nv, 10) \
    X(qtotal_nv_old, 10) \
    X(batchram_nv, 10) \
    X(batch_sign_nv, 1) \
    X(k_factor_range_temp, 1) \
    X(fr_elemK0AH, 45) \
    X(fr_element, 5) \
    X(deliv_num_old_unused, 3) \
    X(false_start_num, 3) \
    X(pulseout_speed_temp, 1) \
    X(prn_type_temp, 1) \
    X(baud1_temp, 1) \
    X(baud2_temp, 1) \
    X(mode_aust_av, 1) \
    X(mode_aust_av_temp, 1) \
    X(disable_relays, 1) \
    X(comm_error, 1) \
    X(port_number, 1) \
    X(fleet_ref_port_number, 1) \
    X(digit8q, 1) \
    X(digit9q, 1) \
    X(min_vol_flag, 1) \
    X(batch_sign, 1) \
    X(batch_start, 1) \
    X(batch_stage, 1) \
    X(batch_int, 1) \
    X(start_stop_status, 1) \
    X(qt_incr_bin, 1) \
    X(data_prepared, 1) \
    X(ascii_buff_ptr, 1) \
    X(checksum_tx, 2) \
    X(packet_begin1, 1) \
    X(packet_begin2, 1) \
    X(column_table54, 1) \
    X(row_table54, 1) \
    X(column_table24, 1) \
    X(row_table24, 1) \
    X(temp_compens, 1) \
    X(remote_solenoid_flag, 1) \
    X(solenoid_operate, 1) \
    X(solenoid_active_fleet_ref, 1) \
    X(relays_on, 1) \
    X(sg_setup_enable, 1) \
    X(com_ports_ack, 1) \
    X(data_err, 1) \
    X(false_start, 1) \
    X(false_start_mess, 1) \
    X(false_start_enable, 1) \
    X(product_number_stored, 1) \
    X(K01K12_table, 440) \
    X(canada_mode, 1) \
    X(data_err_mtr_store, 1) \
    X(dip_timeout, 4) \
    X(logIdBeforeDelivery, 4) \
    X(isLogIdRecorded, 4) \
    X(product_name_comp_mtr, 15) \
    X(Control_RelayMode, 16)

// The file stores no lengths, so both directions count bytes by this table. A size that differed
// from the variable would shift every later record, or make decode_state write past the variable's
// end; here it stops the build instead and the message names the variable.
#define ZRK_RECORD_SIZE_CHECK(name, bytes) static_assert(sizeof name == (bytes), #name);
ZRK_STATE_RECORDS(ZRK_RECORD_SIZE_CHECK)
#undef ZRK_RECORD_SIZE_CHECK

const std::vector<NvRecord>& nv_records() {
// Adjacent string literals join, so truck_ID gives the tag "truck_ID=". The row holds the
// variable's address, not a copy, so saving reads the live variable and loading writes straight
// into it.
#define ZRK_RECORD_ROW(name, bytes) NvRecord{#name "=", &name, (bytes)},
    // Built on the first call and kept for the life of the program, so pointers into it stay
    // valid. Its order is the file's layout: moving, adding or removing a record changes where all
    // later ones are read from.
    static const std::vector<NvRecord> table = {ZRK_STATE_RECORDS(ZRK_RECORD_ROW)};
#undef ZRK_RECORD_ROW
    return table;
}

// Places the state file beside the running executable, whatever the current directory is:
// /opt/sim/panel gives /opt/sim/ZRKSim1.bin. An executable directly under the root gives an empty
// folder and so /ZRKSim1.bin. If the link cannot be read, the current directory is used.
std::string DataFilename() {
    char buf[4096];
    // readlink does not end its result with a zero byte; asking for one byte less than the buffer
    // leaves room for the one stored at buf[n].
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

// Every byte of a record passes through here, binary data included, so a data byte 0x0A takes two
// bytes in the file and a record's length there depends on its contents.
void put(std::vector<unsigned char>& out, unsigned char b) {
    if (b == 0x0A) out.push_back(0x0D);  // text mode: LF is stored as CR LF
    out.push_back(b);
}

std::string reason(int err) { return std::strerror(err); }

}  // namespace

// Takes the name without the "=", as in "truck_ID", and needs an exact match. Returns a pointer
// into the static table, or null when no record has that name.
const NvRecord* find_nv_record(const std::string& name) {
    for (const NvRecord& rec : nv_records()) {
        if (name + "=" == rec.tag) return &rec;
    }
    return nullptr;
}

// An empty string means no doubt was found. Only the first tag and the total length are looked at;
// the tags in between are not compared, and no variable is touched.
std::string state_file_doubt(const std::vector<unsigned char>& file_bytes) {
    const std::string first = nv_records().front().tag;
    if (file_bytes.size() < first.size() || !std::equal(first.begin(), first.end(), file_bytes.begin())) {
        return "It does not begin with \"" + first + "\" as every state file does.";
    }
    // Every record's tag, data and line end: a save never writes fewer bytes.
    std::size_t least = 0;
    // Counts each data byte once, as if none were a line feed, and two bytes for the line end
    // where encode_state writes three. For data_err_dip that is 13 + 1 + 2 = 16 against 17
    // written, so this is a lower bound, not the exact size.
    for (const NvRecord& r : nv_records()) least += std::strlen(r.tag) + r.size + 2;
    if (file_bytes.size() < least) {
        return "It holds " + std::to_string(file_bytes.size()) + " bytes; a state file holds at least " +
               std::to_string(least) + " (it may be cut short).";
    }
    return {};
}

// Takes a snapshot of the variables as they stand during the call. decode_state reverses it byte
// for byte, so any change to the layout here must be made there too.
std::vector<unsigned char> encode_state() {
    std::vector<unsigned char> out;
    out.reserve(70000);
    for (const NvRecord& r : nv_records()) {
        for (const char* t = r.tag; *t; ++t) put(out, static_cast<unsigned char>(*t));
        const auto* p = static_cast<const unsigned char*>(r.data);
        for (std::size_t i = 0; i < r.size; ++i) put(out, p[i]);
        // The explicit CR, then the LF that put() expands, leave 0D 0D 0A in the file. Reading
        // turns that back into 0D 0A, the two bytes decode_state discards after each record.
        put(out, 0x0D);
        put(out, 0x0A);
    }
    return out;
}

// Works purely by position and overwrites every variable in the table, with no way to report an
// error. Checks on the input therefore have to come before this call.
void decode_state(const std::vector<unsigned char>& file_bytes) {
    // Text mode reading: every CR LF pair reads as LF.
    std::vector<unsigned char> in;
    in.reserve(file_bytes.size());
    for (std::size_t i = 0; i < file_bytes.size(); ++i) {
        // Only the CR directly before an LF is dropped, so 0D 0D 0A reads as 0D 0A and a data byte
        // 0x0D that stood before a line feed survives. The bounds test keeps a CR that is the last
        // byte of the file.
        if (file_bytes[i] == 0x0D && i + 1 < file_bytes.size() && file_bytes[i + 1] == 0x0A) continue;
        in.push_back(file_bytes[i]);
    }
    std::size_t pos = 0;
    // Past the end of the input every read yields 0xFF, so with a short input the remaining
    // variables are filled with 0xFF rather than keeping their old values.
    auto get = [&]() -> unsigned char { return pos < in.size() ? in[pos++] : 0xFF; };
    for (const NvRecord& r : nv_records()) {
        // The tag is skipped by its length and not compared with the expected name.
        for (std::size_t i = std::strlen(r.tag); i > 0; --i) (void)get();
        auto* p = static_cast<unsigned char*>(r.data);
        for (std::size_t i = 0; i < r.size; ++i) p[i] = get();
        (void)get();
        (void)get();
    }
}

namespace {

StateFileResult failure(const std::string& path, int err) { return {false, path + ": " + reason(err), err}; }
StateFileResult failure(const std::string& path, const std::string& why, int err) {
    return {false, path + ": " + why, err};
}

// The folder of a path, for the temporary file and for flushing the rename to disk.
std::string folder_of(const std::string& path) {
    // "/data/a.bin" gives "/data" and "a.bin" gives ".". For "/a.bin" the part before the slash is
    // empty, so the root is returned explicitly.
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A target that is a symbolic link is saved through it: the file it finally names is
// replaced and the link stays. Returns false with errno set on a loop or a bad link.
bool resolve_links(const std::string& path, std::string& target) {
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        // A missing file counts as success, and that includes a link whose target does not exist
        // yet: the save then creates the file the link names. Any other lstat error is passed on
        // through errno.
        if (lstat(target.c_str(), &st) != 0) return errno == ENOENT;  // a new file
        if (!S_ISLNK(st.st_mode)) return true;
        char buf[4096];
        ssize_t n = readlink(target.c_str(), buf, sizeof buf - 1);
        if (n < 0) return false;
        buf[n] = 0;
        std::string next(buf);
        // A relative link is read from the folder that holds the link, not from the current
        // directory: /data/s.bin pointing to ../old/s.bin becomes /data/../old/s.bin.
        target = next[0] == '/' ? next : folder_of(target) + "/" + next;
    }
    errno = ELOOP;
    return false;
}

// One temporary name per target, short and fixed: a save interrupted before its rename
// leaves at most one such file, which the next save of that target replaces.
std::string temp_path_for(const std::string& target) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a of the file name
    // Only the file name is hashed, since the temporary file lies in the target's own folder. That
    // also keeps both on one file system, which rename needs.
    for (unsigned char c : name_of(target)) h = (h ^ c) * 1099511628211ull;
    char name[40];
    // 9 characters, 16 hex digits and 4 more make 29, plus the ending zero, within the 40 of the
    // buffer. However long the target's name is, this one does not grow.
    std::snprintf(name, sizeof name, ".zrksave-%016llx.tmp", static_cast<unsigned long long>(h));
    return folder_of(target) + "/" + name;
}

}  // namespace

// The worst case is a record whose data are all line feeds, each stored as two bytes, plus the
// three-byte line end. For event_number that is 13 + 2 * 2 + 3 = 20. load_all uses the sum as its
// upper limit.
std::size_t state_file_max_bytes() {
    std::size_t n = 0;
    for (const NvRecord& r : nv_records()) n += std::strlen(r.tag) + 2 * r.size + 3;
    return n;
}

// The variables are read here, during prepare; changes made between this call and the commit are
// not in the file.
PendingSave save_all_prepare(const std::string& path) { return save_all_prepare(path, encode_state()); }

// First half of a save: writes the complete new content to a temporary file and leaves the target
// untouched. On success the caller must hand the result to save_all_commit, which renames the
// temporary file or, if that fails, deletes it.
PendingSave save_all_prepare(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::string target;
    if (!resolve_links(path, target)) return {failure(path, errno), {}, {}};
    // The new file keeps the mode of the one it replaces; a new one is an ordinary document.
    mode_t mode = 0644;
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        // The rename would put the file in the place of a device or a pipe: refused.
        if (S_ISDIR(st.st_mode)) return {failure(path, EISDIR), {}, {}};
        if (!S_ISREG(st.st_mode)) return {failure(path, "not a regular file", EINVAL), {}, {}};
        // Keeps the set-id and sticky bits along with the read, write and execute permissions.
        mode = st.st_mode & 07777;
    }

    std::string tmp = temp_path_for(target);
    if (unlink(tmp.c_str()) != 0 && errno != ENOENT) return {failure(path, errno), {}, {}};
    // O_EXCL makes the open fail if the name exists again after the unlink, so nothing already
    // there is written to. The file stays private to its owner until fchmod below sets the final
    // mode, which, unlike a mode given to open, the umask does not reduce.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return {failure(path, errno), {}, {}};
    // The error number comes in as an argument because close and unlink may change errno before
    // the message is built.
    auto fail = [&](int e) {
        close(fd);
        unlink(tmp.c_str());
        return PendingSave{failure(path, e), {}, {}};
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may accept only part of the data, so the loop continues from the first byte not
        // yet taken.
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a power loss could leave the
    // target's name on a file with missing content.
    if (fsync(fd) != 0) return fail(errno);
    if (fchmod(fd, mode) != 0) return fail(errno);
    // A failed close does not go through fail(), which would close the same descriptor a second
    // time.
    if (close(fd) != 0) {
        int e = errno;
        unlink(tmp.c_str());
        return {failure(path, e), {}, {}};
    }
    return {{}, tmp, target};
}

// Second half of a save. A failed prepare is handed back unchanged, so the two calls can be
// chained without a test between them.
StateFileResult save_all_commit(const PendingSave& pending, const std::string& path) {
    if (!pending.result.ok) return pending.result;
    const std::string& target = pending.target_path.empty() ? path : pending.target_path;
    // The rename replaces the old file in one step: another program opening the target finds
    // either the whole old content or the whole new one. Errors name the path the caller gave,
    // even when a link led elsewhere.
    if (std::rename(pending.temp_path.c_str(), target.c_str()) != 0) {
        int e = errno;
        unlink(pending.temp_path.c_str());
        return failure(path, e);
    }
    // The rename itself reaches the disk with its folder.
    int dir = open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // By now the new file is in place, so a folder that cannot be opened or flushed does not turn
    // the save into a failure.
    if (dir >= 0) {
        (void)fsync(dir);
        close(dir);
    }
    return {};
}

StateFileResult save_all(const std::string& path) { return save_all_commit(save_all_prepare(path), path); }

// Writes the given bytes as they are, with no line-end translation, so they must already be in the
// form encode_state produces. The instrument's variables are not read.
StateFileResult save_image(const std::string& path, const std::vector<unsigned char>& bytes) {
    return save_all_commit(save_all_prepare(path, bytes), path);
}

StateFileResult load_all(const std::string& path) {
    // This write comes before the file is opened, so it stands even when the load then fails.
    reg8_write(__RTCBAR, RTC_RAM_DATA, '2');
    // Opening without blocking: a FIFO with no writer, or a device, must not hold the
    // simulator up before its type has been seen.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failure(path, errno);
    struct stat st;
    // Asks about the open descriptor, not the path, so the type and size belong to the very file
    // read below even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        int e = errno;
        close(fd);
        return failure(path, e);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        if (S_ISDIR(st.st_mode)) return failure(path, EISDIR);
        return failure(path, "not a regular file", EINVAL);
    }
    // No file a save writes is longer than this; more bytes cannot be a state file.
    const std::size_t limit = state_file_max_bytes();
    auto too_long = [&]() {
        close(fd);
        return failure(path, "longer than any state file (at most " + std::to_string(limit) + " bytes)", EFBIG);
    };
    // Tested before the reserve below, so a huge file is refused without claiming memory for it.
    if (static_cast<std::uint64_t>(st.st_size) > limit) return too_long();
    // The whole file is read before any variable changes, so a read error changes nothing.
    std::vector<unsigned char> bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    unsigned char chunk[8192];
    for (;;) {
        // The loop runs to the end of the file rather than trusting st_size, which may be out of
        // date; a signal that interrupts a read only repeats it.
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            close(fd);
            return failure(path, e);
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (bytes.size() > limit) return too_long();  // it grew while being read
    }
    close(fd);
    // The first point at which the record variables change; nothing after it can fail.
    decode_state(bytes);
    return {};
}

}  // namespace panel
