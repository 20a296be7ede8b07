// Fuzz target of the state file: any bytes are read as a state file and the start-up checks
// run on what was read. Afterwards every validated parameter must lie in its valid set, the
// checks must find nothing left to repair on a second run, and the product cursor must stay
// on a record. The loader also meets the bytes as a file, and (chosen by the first byte)
// a special file or an oversized one, which it must refuse at once without changing anything.
// The window's question before a load doubts what is no state file and never a saved one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "communication.h"
#include "delivery.h"
#include "keypad.h"
#include "main.h"
#include "metering.h"
#include "state_file.h"
#include "tankscope.h"

namespace {

// Prints the place and the text of the failed condition, then aborts, which the fuzzer reports as
// a crash. The do/while wrapper makes a use one statement, so it can stand as the unbraced body of
// an if, as the rules between parameters need.
#define REQUIRE(cond)                                                          \
    do {                                                                       \
        if (!(cond)) {                                                         \
            std::fprintf(stderr, "%s:%d: violated: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                      \
        }                                                                      \
    } while (0)

// Reads at most n bytes and needs no terminator: a zero byte lies below '0', so a text that ends
// early fails there and is not read further.
bool digits(const void* p, int n) {
    const auto* t = static_cast<const char*>(p);
    for (int i = 0; i < n; ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
    }
    return true;
}

// Does no checking of its own, so the field must have passed digits() first. "653" builds up as 6,
// 65, 653.
int value(const char* t, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (t[i] - '0');
    return v;
}

// strchr also matches the terminator of the set, so without the test for zero an empty byte would
// count as a valid choice.
bool one_of(char c, const char* set) { return c != 0 && std::strchr(set, c) != nullptr; }

// The form is eight bytes long in both cases: three integer digits leave four decimals (ddd.dddd),
// four leave three (dddd.ddd).
bool kfactor_form(const void* p, int integer_digits) {
    const auto* t = static_cast<const char*>(p);
    return digits(t, integer_digits) && t[integer_digits] == '.' && digits(t + integer_digits + 1, 7 - integer_digits);
}

// Checks a record of 22 bytes: the letter at 0 picks the K-factor form ('S' three integer digits,
// 'E' four) for bytes 1 to 8, bytes 9 to 13 read d.ddd, and bytes 14 to 21 are text. The range '/'
// to '9' takes in the slash and the digits, which are neighbours in ASCII.
bool product_record_valid(const std::uint8_t* r) {
    if (r[0] != 'S' && r[0] != 'E') return false;
    if (!kfactor_form(r + 1, r[0] == 'S' ? 3 : 4)) return false;
    if (!digits(r + 9, 1) || r[10] != '.' || !digits(r + 11, 3)) return false;
    for (int i = 14; i < 22; ++i) {
        char c = static_cast<char>(r[i]);
        if (!(c == ' ' || c == '-' || (c >= '/' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

// Describes a parameter of one character; `valid` lists the characters accepted, and only the
// first byte of the field is read.
struct Option {
    const char* name;
    const void* field;
    const char* valid;
};

// The table holds addresses, not values, so check_meter sees what the parameters are at the time
// of the call.
const Option kOptions[] = {
    {"remote_reset", &remote_reset, "YN"},
    {"pulseout_speed", &pulseout_speed, "123"},
    {"units", &units, "LG"},
    {"batch_sign_nv", &batch_sign_nv, " -"},
    {"mode_aust_av", &mode_aust_av, "01"},
    {"canada_mode", &canada_mode, "NY"},
    {"lpg_flag", &lpg_flag, "YN"},
    {"uncomp_vol", &uncomp_vol, "YN"},
    {"dir_rot", &dir_rot, "AC"},
    {"pulser_type1", &pulser_type1, "TDQS"},
    {"front_sg_lpg", &front_sg_lpg, "YN"},
    {"front_clk", &front_clk, "YN"},
    {"front_bat", &front_bat, "YN"},
    {"resolution", &resolution, "123"},
    {"prod_ret_enbl", &prod_ret_enbl, "YN"},
    {"prod_return", &prod_return, "YN"},
    {"baud1", &baud1, "1234567"},
    {"baud2", &baud2, "1234567"},
    {"printer1_type", &printer1_type, "123456789"},
    {"printer2_type", &printer2_type, "123456789"},
    {"duplicate_flag", &duplicate_flag, "YN"},
    {"com1_ack", &com1_ack, "YN"},
    {"com2_ack", &com2_ack, "YN"},
    {"index_com1", &index_com1, "YN"},
    {"index_com2", &index_com2, "YN"},
    {"multi_copy_com1", &multi_copy_com1, "123"},
    {"multi_copy_com2", &multi_copy_com2, "123"},
    {"special_docket_com1", &special_docket_com1, "N12"},
    {"special_docket_com2", &special_docket_com2, "N12"},
    {"data_block_com1", &data_block_com1, "AB"},
    {"data_block_com2", &data_block_com2, "AB"},
    {"neg_ack_flag_com1", &neg_ack_flag_com1, "YN"},
    {"neg_ack_flag_com2", &neg_ack_flag_com2, "YN"},
    {"date_format", &date_format, "123"},
    {"emulation_com1", &emulation_com1, "YN"},
    {"emulation_com2", &emulation_com2, "YN"},
    {"permanent_solenoid_flag", &permanent_solenoid_flag, "YN"},
    {"remote_solenoid_flag", &remote_solenoid_flag, "YN"},
    {"false_start_enable", &false_start_enable, "NY"},
    {"cNumber_compart", &cNumber_compart, "123456"},
    {"volume_adj_enbl", &volume_adj_enbl, "YN"},
    {"system_startup_mode", &system_startup_mode, "ED"},
    {"volume_display_enbl", &volume_display_enbl, "YN"},
    {"temp_conversion_enbl", &temp_conversion_enbl, "YNP"},
    {"wetlegs_read_enbl", &wetlegs_read_enbl, "YN"},
    {"wetleg_type", &wetleg_type, "D"},
    {"footvalves_read_enbl", &footvalves_read_enbl, "YN"},
    {"R5_port", &R5_port, "01"},
    {"sealed_parcel_enbl", &sealed_parcel_enbl, "YN"},
};

// Describes a field of `width` ASCII digits. The width leaves out the terminator, so a terminated
// field takes up width + 1 bytes.
struct DigitField {
    const char* name;
    const void* field;
    int width;
    bool terminated = true;  // byte `width` must be 0
};

// Entries with a trailing false have their digits checked but not the byte after them.
const DigitField kDigitFields[] = {
    {"preset", preset, 9},           {"batchram_nv", batchram_nv, 9},     {"qinram_nv", qinram_nv, 14},
    {"qinram_base_nv", qinram_base_nv, 14}, {"qtotal_nv", qtotal_nv, 9}, {"qtotal_nv_old", qtotal_nv_old, 9, false},
    {"meter_num", meter_num, 4},     {"deliv_num_dip", deliv_num_dip, 6, false}, {"false_start_num", false_start_num, 2},
    {"reset_timout", reset_timout, 3}, {"printout_delay", printout_delay, 2}, {"blow_tim", blow_tim, 2},
    {"nopulse_tim", nopulse_tim, 3}, {"over_sht", over_sht, 3},           {"lines_num_com1", lines_num_com1, 2},
    {"lines_num_com2", lines_num_com2, 2}, {"ramp_up", ramp_up, 3},      {"ramp_dwn", ramp_dwn, 3},
    {"flow_rate_start", flow_rate_start, 5}, {"flow_rate_max", flow_rate_max, 5},
    {"flow_rate_stop", flow_rate_stop, 5}, {"dip_timeout", dip_timeout, 3}, {"sg_lpg", sg_lpg, 3},
    {"sg", sg, 4},                   {"flowrate_min", flowrate_min, 4, false}, {"over_sht_dip", over_sht_dip, 3},
};

// True when lpg_flag is 'N', a product other than number 0 is stored and at least one of the
// twelve records has text that is not blank; that need not be the stored record. The answer
// decides which K-factor forms check_meter accepts and whether the meter checks are run a second
// time.
bool product_in_force(void) {
    if (lpg_flag != 'N' || product_number_stored == 0) return false;
    for (int r = 0; r < 12; ++r) {
        for (int i = 14; i < 22; ++i) {
            if (K01K12_table[r][i] != ' ') return true;
        }
    }
    return false;
}

// Single fields come first and the rules between them last, because the later steps rely on the
// earlier ones: value() needs proven digits, and the comparisons of printer types need a type from
// '1' to '9'.
void check_meter(void) {
    for (const Option& o : kOptions) {
        if (!one_of(*static_cast<const char*>(o.field), o.valid)) {
            // The name is printed here because REQUIRE(false) alone would not tell which table
            // entry failed.
            std::fprintf(stderr, "option %s\n", o.name);
            REQUIRE(false);
        }
    }
    for (const DigitField& d : kDigitFields) {
        if (!digits(d.field, d.width)) {
            std::fprintf(stderr, "digits %s\n", d.name);
            REQUIRE(false);
        }
        if (d.terminated && static_cast<const char*>(d.field)[d.width] != 0) {
            std::fprintf(stderr, "terminator %s\n", d.name);
            REQUIRE(false);
        }
    }
    for (int i = 0; i < 8; ++i) {
        char c = co_name[i];
        REQUIRE(c == ' ' || c == '&' || c == '-' || (c >= '/' && c <= '9') || (c >= 'A' && c <= 'Z'));
    }
    REQUIRE(co_name[8] == 0);
    int lpg_density = value(sg_lpg, 3);
    // With three digits the upper end is 999 by itself, so only the gap from 1 to 499 has to be
    // ruled out.
    REQUIRE(lpg_density == 0 || lpg_density >= 500);
    REQUIRE(k_factor_range == 0 || k_factor_range == 1);
    // One range setting governs the whole kAHfactor table, and also k0factor when no product is in
    // force.
    const int range_digits = k_factor_range == 1 ? 4 : 3;
    for (const auto& k : kAHfactor) REQUIRE(kfactor_form(k, range_digits));
    for (const auto& bp : flow_rate_ah) REQUIRE(digits(bp, 5));
    for (int r = 0; r < 12; ++r) REQUIRE(product_record_valid(K01K12_table[r]));
    REQUIRE(product_number_stored >= 0 && product_number_stored < 12);
    for (std::uint8_t p : product_name_comp_mtr) REQUIRE(p < 12);
    for (eRelayMode_t m : Control_RelayMode) REQUIRE(m >= 1 && m <= 9);
    // With a product in force either form passes, since records of both kinds may stand in the
    // table; otherwise k0factor must follow k_factor_range and the density must be 0 or from 653
    // to 1075.
    if (product_in_force()) {
        // The selected record brings its own K-factor form and density.
        REQUIRE(kfactor_form(k0factor, 3) || kfactor_form(k0factor, 4));
    } else {
        REQUIRE(kfactor_form(k0factor, range_digits));
        int density = value(sg, 4);
        REQUIRE(density == 0 || (density >= 653 && density <= 1075));
    }
    // The rules between parameters.
    if (mode_aust_av == '1' || temp_compens == 0) REQUIRE(uncomp_vol == 'Y');
    if (prod_ret_enbl == 'N') REQUIRE(prod_return == 'N');
    if (printer1_type == '6') REQUIRE(index_com1 == 'Y');
    if (printer2_type == '6') REQUIRE(index_com2 == 'Y');
    // Printer types other than '3', '4' and '5' must be left with a single copy.
    if (!one_of(printer1_type, "345")) REQUIRE(multi_copy_com1 == '1');
    if (!one_of(printer2_type, "345")) REQUIRE(multi_copy_com2 == '1');
    // The characters compare in digit order, so a special docket is possible only with type '1' or
    // '2' and the index switched on.
    if (printer1_type > '2' || index_com1 != 'Y') REQUIRE(special_docket_com1 == 'N');
    if (printer2_type > '2' || index_com2 != 'Y') REQUIRE(special_docket_com2 == 'N');
    // All four settings must hold together before either port may have emulation on; one that
    // differs forces both to 'N'.
    if (!(resolution == '1' && units == 'L' && date_format == '1' && lpg_flag == 'Y')) {
        REQUIRE(emulation_com1 == 'N' && emulation_com2 == 'N');
    }
    // The flag must mirror the field: "000000000" goes with 0, any other preset with 1.
    REQUIRE(preset_active == (std::memcmp(preset, "000000000", 9) != 0 ? 1 : 0));
}

// Covers the settings of the six compartments, then the counters and the one rule between the two
// enable flags.
void check_dipping(void) {
    for (int c = 0; c < 6; ++c) {
        REQUIRE(temp_drift_error_ptr[c] <= 12);
        // A NaN read from the file fails both comparisons, so it is caught here as well as a value
        // out of range.
        REQUIRE(probe_length[c] >= 500.0f && probe_length[c] <= 2999.9f);
        REQUIRE(diel_const[c] >= 0 && diel_const[c] <= 3);
        REQUIRE(flange_length[c] == 'S' || flange_length[c] == 'L');
        REQUIRE(digits(sealing_margin[c], 3));
        REQUIRE(temp_probe_offset[c][0] == '+' || temp_probe_offset[c][0] == '-');
        REQUIRE(digits(temp_probe_offset[c] + 1, 2));
    }
    REQUIRE(event_number >= 0 && event_number <= 1499);
    REQUIRE(trans_number >= 0 && trans_number <= 39);
    REQUIRE(wrap_around <= 1);
    REQUIRE(trans_wrap_around == 0 || trans_wrap_around == 1);
    REQUIRE(num_of_copies >= 0 && num_of_copies <= 2);
    if (wetlegs_read_enbl == 'N') REQUIRE(footvalves_read_enbl == 'N');
}

// Copies the bytes of the records from `first` to `last`, both included, into one vector. Being a
// copy, it can be compared after a load or a check has changed the live variables.
std::vector<unsigned char> image(std::size_t first, std::size_t last) {
    std::vector<unsigned char> out;
    const auto& records = panel::nv_records();
    for (std::size_t i = first; i <= last; ++i) {
        const auto* p = static_cast<const unsigned char*>(records[i].data);
        out.insert(out.end(), p, p + records[i].size);
    }
    return out;
}

// The record table must not be empty, or size() - 1 would wrap round.
std::vector<unsigned char> whole_image() { return image(0, panel::nv_records().size() - 1); }

// unlink does not remove a folder, so rmdir is the second try. A path that does not exist is no
// error, which lets callers clear it beforehand.
void remove_scratch(const std::string& path) {
    if (unlink(path.c_str()) != 0) rmdir(path.c_str());
}

// A folder of this process's own for the files the loader is given, removed at exit.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/zrk_fuzz_load_XXXXXX";
        const char* d = mkdtemp(name);
        REQUIRE(d != nullptr);
        path = d;
    }
    // The contents go first because rmdir only removes an empty folder.
    ~ScratchDir() {
        remove_scratch(path + "/state.bin");
        remove_scratch(path + "/special");
        rmdir(path.c_str());
    }
};

// The folder is made on the first call and shared by all later inputs of the process.
const std::string& scratch_dir() {
    static const ScratchDir dir;
    return dir.path;
}

// The bytes as a regular file load exactly as they decode; no longer file is taken.
void check_file_load(const std::uint8_t* data, std::size_t size) {
    const std::string file = scratch_dir() + "/state.bin";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    REQUIRE(f != nullptr);
    // An empty input skips the write and leaves a file of zero bytes, which must load too.
    REQUIRE(size == 0 || std::fwrite(data, 1, size, f) == size);
    // Buffered bytes may reach the file only at fclose, so its result counts as much as that of
    // fwrite.
    REQUIRE(std::fclose(f) == 0);
    const std::vector<unsigned char> before = whole_image();
    panel::StateFileResult r = panel::load_all(file);
    // One byte over the limit is enough for a refusal, and the parameters must then be byte for
    // byte as before.
    if (size > panel::state_file_max_bytes()) {
        REQUIRE(!r.ok);
        REQUIRE(whole_image() == before);
        return;
    }
    REQUIRE(r.ok);
    const std::vector<unsigned char> loaded = whole_image();
    // Decoding the same bytes from memory must not alter anything the load from the file has set.
    panel::decode_state(std::vector<unsigned char>(data, data + size));
    REQUIRE(whole_image() == loaded);
}

// A FIFO without a writer, a folder, a link loop, a device or a sparse file longer than any
// state file (by a length taken from the input): refused, nothing changed, never blocked.
void check_special_load(const std::uint8_t* data, std::size_t size) {
    std::string path = scratch_dir() + "/special";
    // Clears what an earlier input may have left, such as the file of an early return below;
    // mkfifo, mkdir and symlink all fail on a path that exists.
    remove_scratch(path);
    // A first byte of 7 gives kind 2, the link loop; an empty input gives the FIFO.
    const int kind = size > 0 ? data[0] % 5 : 0;
    switch (kind) {
        case 0: REQUIRE(mkfifo(path.c_str(), 0600) == 0); break;
        case 1: REQUIRE(mkdir(path.c_str(), 0700) == 0); break;
        // The target is relative to the link's own folder, so the link points at itself.
        case 2: REQUIRE(symlink("special", path.c_str()) == 0); break;
        case 3: path = "/dev/zero"; break;
        default: {
            std::uint64_t extra = 0;
            // Takes up to five bytes, highest first: 01 02 after the first byte give 258. The
            // remainder below keeps the sum under 2^36, so it fits off_t where that has 64 bits.
            for (std::size_t i = 1; i < size && i < 6; ++i) extra = extra << 8 | data[i];
            extra %= 1ull << 36;
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            REQUIRE(fd >= 0);
            // The added 1 puts the file over the limit even when `extra` is 0.
            const off_t length = static_cast<off_t>(panel::state_file_max_bytes() + 1 + extra);
            // Extending with ftruncate writes no data, so even a very long file takes hardly any
            // space where sparse files are supported.
            const bool made = ftruncate(fd, length) == 0;
            close(fd);
            if (!made) return;  // the scratch file system cannot hold so long a file
            break;
        }
    }
    const std::vector<unsigned char> before = whole_image();
    alarm(10);  // a load that blocks ends the run with a signal
    panel::StateFileResult r = panel::load_all(path);
    // Cancels the pending alarm, which would otherwise end the process during a later step.
    alarm(0);
    REQUIRE(!r.ok);
    REQUIRE(whole_image() == before);
    // For kind 3 the path is the system's device and not a scratch file, so it must not be
    // removed.
    if (kind != 3) remove_scratch(path);
}

}  // namespace

// Runs the refused loads and the file load first, then decodes the input again, repairs it with
// the start-up checks and tests the result. The parameters are globals that nothing here resets
// between inputs, so a run starts from what the last one left.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_special_load(data, size);
    check_file_load(data, size);
    // The question before a load: a file shorter than any save, or without the first tag,
    // always gets one; a file a save wrote never does.
    const std::vector<unsigned char> bytes(data, data + size);
    const std::string doubt = panel::state_file_doubt(bytes);
    const std::string first = panel::nv_records().front().tag;
    // The size is compared first so that memcmp never reads past a short input.
    if (size < first.size() || std::memcmp(data, first.data(), first.size()) != 0) REQUIRE(!doubt.empty());
    // The state encoded here has not been through the start-up checks yet, so a save must raise no
    // doubt even when it holds invalid parameters.
    REQUIRE(panel::state_file_doubt(panel::encode_state()).empty());
    // An input over the file limit is decoded here for the first time, as check_file_load returned
    // before its own decode.
    panel::decode_state(std::vector<unsigned char>(data, data + size));
    data_err = 0;
    mtr_nv_check_all();
    dip_nv_check_all();
    mtr_interrupted_delivery();
    check_meter();
    check_dipping();

    // Nothing is left to repair.
    data_err = 0;
    data_err_dip = 0;
    // Taken after the repairs, so the comparison at the end shows whether the second run changed
    // any record.
    const std::vector<unsigned char> before = image(0, panel::nv_records().size() - 1);
    // Read before the second run, from the same state as the snapshot. With a product in force the
    // meter checks are not repeated and the images are not compared; the dipping checks are
    // repeated either way.
    const bool whole_meter = !product_in_force();
    dip_nv_check_all();
    REQUIRE(data_err_dip == 0);
    REQUIRE(data_err == 0);
    if (whole_meter) {
        mtr_nv_check_all();
        REQUIRE(data_err == 0);
        REQUIRE(image(0, panel::nv_records().size() - 1) == before);
    }

    // The product cursor of the load-product screens stays on a record.
    product_cursor = size > 0 ? data[size - 1] : 0;
    // The cursor starts at the last input byte, anything from 0 to 255, so next_product must bring
    // even 200 back below 12. previous_product then starts from the cursor this leaves.
    next_product();
    REQUIRE(product_cursor < 12);
    previous_product();
    REQUIRE(product_cursor < 12);
    return 0;
}
