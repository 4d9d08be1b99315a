#pragma once

// A screenshot frame that runs whole frames of the app (sync, layout, draw) at a pinned
// clock, failing the test when layout or drawing fails.

#include <gtest/gtest.h>

#include <chrono>

#include "apps/chat/app/chat_app.hpp"

namespace chat::testing {

struct Frame {
    orvu_ui::ShotFrame frame;
    Frame(uint32_t w, uint32_t h)
        : frame(orvu_ui::ShotFrame::create(w, h, orvu_ui::Theme::dark()).release_value()) {}
    void run(chat::ChatApp& app, orvu_ui::Instant now = orvu_ui::Instant{} + std::chrono::seconds(1)) {
        frame.pin_clock(now);
        frame.sync(app);
        ASSERT_FALSE(frame.layout(app).is_error());
        ASSERT_FALSE(frame.draw(app).is_error());
    }
};

}  // namespace chat::testing
