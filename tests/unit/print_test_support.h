// Printing tests' common ground: golden files of port bytes, a printer on the other end
// of each port answering as its family does, the parameters of a known unit and a
// fixture that runs a print task on the simulated instrument.
#pragma once

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>
#include "communication.h"
#include "delivery.h"
#include "host.h"
#include "keypad.h"
#include "lcd.h"
#include "main.h"
#include "metering.h"
#include "serial_ports.h"
#include "sim_clock.h"
#include "sim_engine.h"
#include "simulator.h"
#include "tankscope.h"

namespace printtest {

constexpr sim::SimTime kMs = sim::kMillisecond;

// ---- golden files: bytes as text, printable ASCII as is, others as \xHH, a line break
// in the file after every LF byte (line breaks of the file itself carry nothing) ----

inline std::string escape(const std::string& bytes) {
    std::string out;
    char hex[8];
    for (unsigned char c : bytes) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
            if (c == 0x0A) out += '\n';
        }
    }
    return out;
}

inline std::string golden_path(const std::string& name) { return std::string(ZRK_TEST_DATA) + "/golden/" + name + ".txt"; }

// Compares with the golden file; ZRK_UPDATE_GOLDEN=1 writes it instead.
inline void expect_golden(const std::string& name, const std::string& bytes) {
    std::string path = golden_path(name);
    std::string text = escape(bytes);
    if (std::getenv("ZRK_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden file " << path;
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), text) << "differs from " << path;
}

// ---- a printer on the other end of the port, answering as its family does ----

struct PortPeer {
    enum Mode { Ready, NoPaper, Error, Silent } mode = Ready;
    std::string handshake = "OK";       // label printers, after the COMM settings line
    std::string label_status = "R00000";
    int ready_answers = -1;             // status answers before it turns to `later` (-1: never)
    Mode later = NoPaper;
    std::size_t scanned = 0;
    bool comm_line = false;
    int status_requests = 0;
};

class Responder {
public:
    PortPeer port[2];

    void start(sim::Engine& e) {
        engine_ = &e;
        e.at(e.now() + kMs, [this] { poll(); });
    }

private:
    void answer(int p, const std::string& bytes) {
        sim::SimTime t = engine_->now() + 2 * kMs;
        for (char c : bytes) {
            engine_->at(t, [p, c] { Sim_ReceiveByte(p, static_cast<std::uint8_t>(c)); });
            t += kMs;
        }
    }

    PortPeer::Mode mode_for_request(PortPeer& peer) {
        ++peer.status_requests;
        if (peer.ready_answers >= 0 && peer.status_requests > peer.ready_answers) return peer.later;
        return peer.mode;
    }

    void scan(int p) {
        PortPeer& peer = port[p - 1];
        const std::string& s = host::serial::sent(p);
        char type = prn_port_type(p);
        auto ends_with = [&](std::size_t i, const char* pat, std::size_t n) {
            return i + 1 >= n && s.compare(i + 1 - n, n, pat, n) == 0;
        };
        for (std::size_t i = peer.scanned; i < s.size(); ++i) {
            if (type >= '3' && type <= '5') {
                if (ends_with(i, "VARIABLE COMM ", 14)) peer.comm_line = true;
                if (peer.comm_line && s[i] == '\n') {
                    peer.comm_line = false;
                    if (peer.mode != PortPeer::Silent) answer(p, peer.handshake);
                }
                if (ends_with(i, "!QS\r\nEND\r\n", 10)) {
                    PortPeer::Mode m = mode_for_request(peer);
                    if (m == PortPeer::Ready) answer(p, peer.label_status);
                    if (m == PortPeer::NoPaper || m == PortPeer::Error) answer(p, "U00000");
                }
            } else if (ends_with(i, "\x1bv\x01", 3)) {
                PortPeer::Mode m = mode_for_request(peer);
                static const char kEpson[] = {0x00, 0x03, 0x40};
                static const char kZeraz[] = {0x20, 0x21, 0x60};
                if (m != PortPeer::Silent) answer(p, std::string(1, (type == '6' ? kZeraz : kEpson)[m]));
            }
        }
        peer.scanned = s.size();
    }

    void poll() {
        scan(1);
        scan(2);
        engine_->at(engine_->now() + kMs, [this] { poll(); });
    }

    sim::Engine* engine_ = nullptr;
};

inline void set_text(char* field, const char* text) { std::memcpy(field, text, std::strlen(text) + 1); }

inline void set_product(int record, const char* name) {
    std::memcpy(K01K12_table[record], "S015.00000.820", 14);
    std::memcpy(K01K12_table[record] + 1, record == 2 ? "012.3456" : "015.0000", 8);
    std::memset(K01K12_table[record] + 14, ' ', 8);
    std::memcpy(K01K12_table[record] + 14, name, std::strlen(name));
}

// The parameters of a known unit: one CTM-290 on COM1 without acknowledgement, litres,
// corrected volume primary, 123.4 L corrected and 125.0 L gross delivered.
inline void set_defaults() {
    printer1_type = '1';
    printer2_type = '9';
    baud1 = baud2 = '1';
    com1_ack = com2_ack = com_ports_ack = 'N';
    emulation_com1 = emulation_com2 = 'N';
    index_com1 = index_com2 = 'Y';
    multi_copy_com1 = multi_copy_com2 = '1';
    special_docket_com1 = special_docket_com2 = 'N';
    data_block_com1 = data_block_com2 = 'B';
    set_text(lines_num_com1, "00");
    set_text(lines_num_com2, "00");
    duplicate_flag = 'N';
    set_text(co_name, "VORLAN  ");
    set_text(meter_num, "0042");
    std::memset(deliv_num_dip, 0, sizeof deliv_num_dip);
    set_text(deliv_num_dip, "000122");
    set_text(qinram_nv, "00000123400000");
    set_text(qinram_base_nv, "00000125012345");
    set_text(qtotal_nv, "012345678");
    set_text(qtotal_nv_old, "012344444");
    set_text(sg, "0820");
    set_text(sg_lpg, "510");
    lpg_flag = 'N';
    units = 'L';
    resolution = '1';
    temp_compens = 1;
    temp_corr_active = 1;
    mode_aust_av = '0';
    uncomp_vol = 'Y';
    canada_mode = 'N';
    prod_return = 'N';
    false_start = 0;
    false_start_mess = 0;
    false_start_enable = 'Y';
    set_text(false_start_num, "03");
    set_text(pwr_int, "017");
    set_text(k0factor, "015.0000");
    for (int b = 0; b < 8; ++b) {
        std::memcpy(kAHfactor[b], "015.0000", 8);
        std::memcpy(flow_rate_ah[b], "00000", 5);
    }
    nlin_free_bands = 8;
    for (int r = 0; r < 20; ++r) {
        std::memcpy(K01K12_table[r], "S015.00000.000", 14);
        std::memset(K01K12_table[r] + 14, ' ', 8);
    }
    product_number_stored = 0;
    date_format = '1';
    isLogIdRecorded = 0;
    pulseout_speed = '1';
    set_text(printout_delay, "00");
    opermode = OPERMODE_STANDBY;
    MTR_Tankscope_mode = 'E';
    reverse_pulses = 0;
    pulser_fault_count = pulser_invalid_count = 0;
    print_mt_request = print_auto_request = print_auto_job = print_attempts = 0;
    print_retry_request = print_in_progress = 0;
    print_active = 0;
    prn_reply[0] = prn_reply[1] = PRN_NO_REPLY;
}

inline void ack_on(int port) {
    com_ports_ack = 'Y';
    (port == 1 ? com1_ack : com2_ack) = 'Y';
}

class PrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::Options o;
        o.clock_start = host::parse_clock("2026-12-18T09:05:00");
        o.state_file = "/nonexistent/zrk-print-test.bin";  // a new unit
        sim_ = std::make_unique<host::Simulator>(o);
        set_defaults();
    }

    void TearDown() override {
        host::set_main_task_override(nullptr);
        sim_.reset();
    }

    // Runs body in task "Main" until it returns, then lets COM1 and the pane catch up.
    // Line 1 of the display is sampled while it runs.
    void run(std::function<void()> body) {
        bool done = false;
        host::set_main_task_override([&] {
            body();
            done = true;
        });
        sim_->start();
        sim::Engine& e = sim_->engine();
        responder_.start(e);
        sample_line1(e);
        while (!done && e.now() < run_limit_) e.run_until(e.now() + 100 * kMs);
        ASSERT_TRUE(done) << "the print task did not finish";
        e.run_until(e.now() + 300 * kMs);
    }

    std::string pane() { return sim_->panel().printer().text_since_clear(); }

    // Whether line 1 showed the texts in this order (other texts may come between).
    bool line1_showed(const std::vector<std::string>& texts) {
        std::size_t k = 0;
        for (const std::string& seen : line1_) {
            if (k < texts.size() && seen == texts[k]) ++k;
        }
        return k == texts.size();
    }

    Responder responder_;
    std::vector<std::string> line1_;
    sim::SimTime run_limit_ = 900 * sim::kSecond;  // simulated time a print task may take

private:
    void sample_line1(sim::Engine& e) {
        e.at(e.now() + 5 * kMs, [this, &e] {
            std::string now(vram1, 14);
            if (line1_.empty() || line1_.back() != now) line1_.push_back(now);
            sample_line1(e);
        });
    }

    std::unique_ptr<host::Simulator> sim_;
};

inline std::size_t count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace printtest
