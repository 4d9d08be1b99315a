// Frame requests from other threads: one queued event wakes the loop, however many ask.

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <thread>
#include <vector>

#include "orvu_ui/frame_request.hpp"

namespace {

int queued_user_events() {
    SDL_PumpEvents();
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_USEREVENT, SDL_LASTEVENT);
}

TEST(FrameRequest, WithoutALoopNothingHappens) {
    ASSERT_EQ(SDL_WasInit(SDL_INIT_EVENTS), 0u);
    orvu_ui::request_frame();  // must not start SDL or crash
    EXPECT_EQ(SDL_WasInit(SDL_INIT_EVENTS), 0u);
}

TEST(FrameRequest, RequestsMergeIntoOneQueuedEvent) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i) orvu_ui::request_frame();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(queued_user_events(), 1);
    // Once the loop took it, the next request queues another.
    SDL_FlushEvents(SDL_USEREVENT, SDL_LASTEVENT);
    orvu_ui::request_frame();
    EXPECT_EQ(queued_user_events(), 1);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

}  // namespace
