// Starting the network transport off the UI thread, with a time limit.

#include "apps/chat/calls/transport_start.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "apps/chat/media/loopback_transport.hpp"

namespace {

using chat::calls::TransportStart;
using Clock = std::chrono::steady_clock;

TEST(TransportStart, HandsOverTheTransportOnceAndThenIsIdle) {
    TransportStart start;
    std::atomic<int> woken{0};
    start.begin(
        []() -> orvu::Result<std::unique_ptr<chat::media::MediaTransport>> {
            return std::unique_ptr<chat::media::MediaTransport>(
                std::make_unique<chat::media::LoopbackTransport>());
        },
        [&] { ++woken; });
    EXPECT_TRUE(start.running());
    std::optional<orvu::Result<std::unique_ptr<chat::media::MediaTransport>>> result;
    while (!(result = start.poll(Clock::now()))) std::this_thread::yield();
    ASSERT_FALSE(result->is_error());
    EXPECT_EQ(result->value()->ticket(), "sim://local");
    // Reliable right after poll returns, because poll joins the thread, and that thread runs
    // on_done after storing its result.
    EXPECT_EQ(woken.load(), 1);
    EXPECT_FALSE(start.running());
    // Once the result is handed over, nothing is running and poll returns nothing.
    EXPECT_FALSE(start.poll(Clock::now()).has_value());
}

TEST(TransportStart, AFailureIsReported) {
    TransportStart start;
    start.begin([]() -> orvu::Result<std::unique_ptr<chat::media::MediaTransport>> {
        return orvu::Error::from("no socket");
    });
    std::optional<orvu::Result<std::unique_ptr<chat::media::MediaTransport>>> result;
    while (!(result = start.poll(Clock::now()))) std::this_thread::yield();
    ASSERT_TRUE(result->is_error());
    EXPECT_EQ(result->error().message, "no socket");
}

TEST(TransportStart, AStartThatHangsIsGivenUpAfterTheLimit) {
    auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto open = std::make_shared<bool>(false);
    TransportStart start;
    Clock::time_point began = Clock::now();
    // The factory blocks until the test opens the gate. The gate and flag are shared pointers so
    // they outlive the test for the thread that gets detached.
    start.begin([gate, open]() -> orvu::Result<std::unique_ptr<chat::media::MediaTransport>> {
        std::unique_lock lock(gate->first);
        gate->second.wait(lock, [&] { return *open; });
        return orvu::Error::from("late");
    });
    // The clock is passed in: just before the limit it is still waiting, after it, given up.
    EXPECT_FALSE(start.poll(began).has_value());
    // Past the deadline poll detaches the thread and reports the time-out as an error.
    auto given_up = start.poll(began + TransportStart::time_limit + std::chrono::milliseconds(100));
    ASSERT_TRUE(given_up.has_value());
    ASSERT_TRUE(given_up->is_error());
    EXPECT_FALSE(start.running());
    {
        // Opening the gate lets the detached thread finish; its "late" error lands in a slot no
        // one reads.
        std::lock_guard lock(gate->first);
        *open = true;
    }
    gate->second.notify_all();
}

}  // namespace
