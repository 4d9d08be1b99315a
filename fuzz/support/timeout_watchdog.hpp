#pragma once

// libFuzzer's -timeout rests on a process-wide SIGALRM whose handler acts only when it runs
// on the fuzzing thread. The kernel hands such a signal to the main thread unless that one
// blocks it or has a signal pending already, and then to any other thread; the engine
// loads and saves large documents with helper threads, and a signal taken by one of those
// is dropped, leaving a hung input unreported. This watchdog sends the signal to the
// fuzzing thread itself twice a second, so libFuzzer's own check runs where it counts (it
// compares the input's running time with -timeout and does nothing below it).

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace orvu::fuzz {

// Whether libFuzzer has a SIGALRM handler in place (it has none without -timeout, and then
// the signal would end the process).
inline bool alarm_is_handled() {
    struct sigaction current {};
    if (sigaction(SIGALRM, nullptr, &current) != 0) return false;
    if (current.sa_flags & SA_SIGINFO) return current.sa_sigaction != nullptr;
    return current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
}

// Call from LLVMFuzzerInitialize, which runs on the fuzzing thread (before libFuzzer sets
// its handlers, hence the check at each tick).
inline void start_timeout_watchdog() {
    const pthread_t fuzzing = pthread_self();
    std::thread([fuzzing] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (alarm_is_handled()) pthread_kill(fuzzing, SIGALRM);
        }
    }).detach();
}

}  // namespace orvu::fuzz
