// The in-process continuity service: offers, moves and handovers between instances.

#include <gtest/gtest.h>

#include "orvu_ui/continuity.hpp"

namespace {

using orvu_ui::ContinuityService;
using Host = orvu_ui::ContinuityHostMessage;
using App = orvu_ui::ContinuityAppMessage;

// Builds an Offer in the "orvu.chat" namespace carrying the given continuation text.
App offer(std::string text) {
    App m;
    m.kind = App::Kind::Offer;
    m.ns = "orvu.chat";
    m.continuation = std::move(text);
    return m;
}

TEST(ContinuityService, AnOfferMovesAndTheOldOwnerIsToldToLetGo) {
    ContinuityService service;
    auto a = service.attach();
    auto b = service.attach();
    // Submitting an offer answers the submitter with OfferAccepted, which carries the id used for
    // later moves.
    service.submit(a, {offer("{call}")});
    auto to_a = service.take(a);
    ASSERT_EQ(to_a.size(), 1u);
    EXPECT_EQ(to_a[0].kind, Host::Kind::OfferAccepted);
    std::string id = to_a[0].id;

    // Moving an unknown id returns false.
    EXPECT_FALSE(service.move("rt-unknown", b));
    ASSERT_TRUE(service.move(id, b));
    // The new owner gets the continuation first and then ResumeNow; `take` drains its queue, so a
    // second call is empty.
    auto to_b = service.take(b);
    ASSERT_EQ(to_b.size(), 2u);
    EXPECT_EQ(to_b[0], (Host{Host::Kind::ContinuationDelivered, id, "orvu.chat", "{call}", {}}));
    EXPECT_EQ(to_b[1].kind, Host::Kind::ResumeNow);
    EXPECT_TRUE(service.take(b).empty());

    // Only the instance it was moved to can report it resumed.
    App resumed;
    resumed.kind = App::Kind::Resumed;
    resumed.id = id;
    // A Resumed message from the old owner is ignored and sends nothing.
    service.submit(a, {resumed});
    EXPECT_TRUE(service.take(a).empty());
    service.submit(b, {resumed});
    // When the new owner reports Resumed, the old owner is told Handover and the offer is recorded
    // under the new owner.
    auto handover = service.take(a);
    ASSERT_EQ(handover.size(), 1u);
    EXPECT_EQ(handover[0], (Host{Host::Kind::Handover, id, {}, {}, {}}));
    EXPECT_EQ(service.offers().at(id), b);
}

TEST(ContinuityService, CaptureFailuresAreKept) {
    ContinuityService service;
    auto a = service.attach();
    App failure;
    failure.kind = App::Kind::CaptureFailure;
    failure.error = "no portal";
    // Capture failures are stored as their error strings in submission order.
    service.submit(a, {failure});
    EXPECT_EQ(service.failures(), std::vector<std::string>{"no portal"});
}

}  // namespace
