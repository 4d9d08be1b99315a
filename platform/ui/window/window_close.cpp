/*
 * Holds a close request in an atomic flag: request_close sets it and wakes the loop,
 * take_close_request reads and clears it.
 */
#include "orvu_ui/window_close.hpp"

#include <atomic>

namespace orvu_ui::window {

namespace {
std::atomic<bool> close_request{false};
}  // namespace

void request_close() {
    close_request.store(true);
    wake();
}

bool close_requested() {
    return close_request.load();
}

bool take_close_request() {
    return close_request.exchange(false);
}

}  // namespace orvu_ui::window
