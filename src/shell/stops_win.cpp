// On Windows the stops are a console's Ctrl-C and Ctrl-Break, delivered on a thread of their own.
#include <windows.h>

#include <atomic>

#include "stops.h"

namespace korvel {

namespace {

constexpr int NOT_HOLDING = 0;
constexpr int HOLDING = -1;  // and no stop yet; 1 once one has come
constexpr int STOPPED = 1;

// The note the handler leaves for the run (see stops.h).
std::atomic<int> stop_state{NOT_HOLDING};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free atomic");

BOOL WINAPI on_control(DWORD event) {
    int expected = HOLDING;
    const bool held = stop_state.compare_exchange_strong(expected, STOPPED) || expected == STOPPED;
    if (!held) return FALSE;  // the next handler, the system's, ends the process
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // The console is closing (or the user logs off, the system shuts down): the system ends the
    // process once this handler returns, so it does not return. The run removes its temporaries
    // and ends the process itself.
    Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void install_stop_handlers() {
    // A windowed program started from a console window is not attached to it, and would not
    // hear its Ctrl-C: it joins the console of the program that started it, when there is one.
    AttachConsole(ATTACH_PARENT_PROCESS);
    SetConsoleCtrlHandler(on_control, TRUE);
}

void remove_stop_handlers() {
    SetConsoleCtrlHandler(on_control, FALSE);
    stop_state.store(NOT_HOLDING);
}

void hold_stops(void*) { stop_state.store(HOLDING); }

int held_stop(void*) { return stop_state.load() == STOPPED ? STOPPED : 0; }

void release_stops(void*, bool reported) {
    const int state = stop_state.exchange(NOT_HOLDING);
    // The status of a console program that Ctrl-C ends.
    if (state == STOPPED && !reported) ExitProcess(static_cast<UINT>(CONTROL_C_EXIT));
}

}  // namespace korvel
