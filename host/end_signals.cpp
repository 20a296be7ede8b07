// The termination signals' handlers: an atomic note, nothing else.
#include "end_signals.h"

#include <signal.h>

#include <atomic>

namespace host {

namespace {

std::atomic<int> g_signal{0};

extern "C" void on_end_signal(int signal) { g_signal.store(signal); }

}  // namespace

void install_end_signals() {
    static const bool installed = [] {
        struct sigaction sa {};
        sa.sa_handler = on_end_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no restart: a wait for a peer's descriptor ends at once
        for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaction(s, &sa, nullptr);
        return true;
    }();
    (void)installed;
}

int end_signal() { return g_signal.load(std::memory_order_relaxed); }

void clear_end_signal() { g_signal.store(0); }

const char* end_signal_name(int signal) {
    switch (signal) {
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGINT: return "SIGINT";
        default: return "a signal";
    }
}

}  // namespace host
