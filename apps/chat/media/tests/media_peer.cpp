// A call participant reduced to its media: started in its own network namespace by the
// namespace test. It prints its ticket, reads the other participant's ticket, then sends and
// receives `count` packets. It reports "received N in order" (or what went wrong), and keeps
// serving until told "exit", so that the other side gets everything still in flight.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "apps/chat/media/p2p_transport.hpp"

int main(int argc, char** argv) {
    using namespace chat::media;
    if (argc != 3) {
        std::fprintf(stderr, "usage: media_peer USER_ID COUNT\n");
        return 2;
    }
    std::string user = argv[1];
    std::uint64_t count = std::stoull(argv[2]);
    auto started = P2pTransport::start();
    if (started.is_error()) {
        std::printf("error %s\n", started.error().message.c_str());
        return 1;
    }
    auto& transport = *started.value();
    std::printf("%s\n", transport.ticket().c_str());
    std::fflush(stdout);

    std::string peer_ticket;
    if (!std::getline(std::cin, peer_ticket) || !transport.connect(peer_ticket)) {
        std::printf("error cannot connect to %s\n", peer_ticket.c_str());
        return 1;
    }
    auto peer = orvu_p2p::parse_ticket(peer_ticket).value().id.to_text();

    // Both links up first. A dialler is refused until the other side has connected to it too
    // (only keys of tickets it connected to may dial in), and what its link queued in the
    // meantime is dropped as stale; media may be lossy, but this test counts every packet. So
    // each side sends screen-share probes until it hears the other, then says so in its probes;
    // a side that hears "I hear you" knows its own link is up.
    bool hear_peer = false, peer_hears_me = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::uint64_t probe = 0;
    std::string problem;
    // The other side may start its audio while this one still waits: keep it for the count.
    std::vector<ReceivedPacket> early;
    while (!(hear_peer && peer_hears_me) && std::chrono::steady_clock::now() < deadline) {
        transport.send({MediaKind::ScreenSharing, probe, probe, user,
                        std::vector<std::uint8_t>{static_cast<std::uint8_t>(hear_peer)}});
        ++probe;
        for (const auto& r : transport.drain()) {
            if (r.peer != peer) problem = "packet from an unexpected key " + r.peer;
            if (r.packet.kind != MediaKind::ScreenSharing) {
                early.push_back(r);
                continue;
            }
            hear_peer = true;
            if (!r.packet.payload.empty() && r.packet.payload[0] == 1) peer_hears_me = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The other side may still wait for our "I hear you".
    for (int i = 0; i < 3; ++i)
        transport.send({MediaKind::ScreenSharing, probe + i, probe + i, user, std::vector<std::uint8_t>{1}});

    std::uint64_t sent = 0, received = 0;
    while ((sent < count || received < count) && problem.empty() &&
           std::chrono::steady_clock::now() < deadline) {
        while (sent < count && transport.send({MediaKind::Microphone, sent, sent * 20, user,
                                               std::vector<std::uint8_t>(200, 1)}))
            ++sent;
        auto got = transport.drain();
        got.insert(got.begin(), early.begin(), early.end());
        early.clear();
        for (const auto& r : got) {
            if (r.peer != peer) problem = "packet from an unexpected key " + r.peer;
            if (r.packet.kind != MediaKind::Microphone) continue;  // late probes
            if (r.packet.sequence != received)
                problem = "packet " + std::to_string(r.packet.sequence) + " out of order";
            ++received;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (problem.empty())
        std::printf("received %llu in order\n", static_cast<unsigned long long>(received));
    else
        std::printf("error %s\n", problem.c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line) && line != "exit") {
    }
    return problem.empty() && received == count ? 0 : 1;
}
