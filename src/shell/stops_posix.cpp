#include <signal.h>

#include <atomic>

#include "stops.h"

namespace korvel {

namespace {

constexpr int NOT_HOLDING = 0;
constexpr int HOLDING = -1;  // and no stop yet; a signal number once one has come

// The note the handler leaves for the run (see stops.h).
std::atomic<int> stop_state{NOT_HOLDING};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free atomic");

const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Ends the process with `signal` as the system would have: its default action, raised again.
void end_by(int signal_number) {
    struct sigaction plain;
    sigemptyset(&plain.sa_mask);
    plain.sa_flags = 0;
    plain.sa_handler = SIG_DFL;
    sigaction(signal_number, &plain, nullptr);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signal_number);
    raise(signal_number);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);  // in the handler it is blocked until here
}

void on_stop(int signal_number) {
    int expected = HOLDING;
    if (stop_state.compare_exchange_strong(expected, signal_number)) return;  // held for the run
    if (expected != NOT_HOLDING) return;                                      // one is held already
    end_by(signal_number);
}

}  // namespace

void install_stop_handlers() {
    struct sigaction action;
    sigemptyset(&action.sa_mask);
    for (int s : STOP_SIGNALS) sigaddset(&action.sa_mask, s);
    action.sa_flags = 0;
    action.sa_handler = on_stop;
    for (int s : STOP_SIGNALS) sigaction(s, &action, nullptr);
    signal(SIGXFSZ, SIG_IGN);
}

void remove_stop_handlers() {
    for (int s : STOP_SIGNALS) signal(s, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    stop_state.store(NOT_HOLDING);
}

void hold_stops(void*) { stop_state.store(HOLDING); }

int held_stop(void*) {
    const int state = stop_state.load();
    return state > 0 ? state : 0;
}

void release_stops(void*, bool reported) {
    const int state = stop_state.exchange(NOT_HOLDING);
    if (state > 0 && !reported) end_by(state);
}

}  // namespace korvel
