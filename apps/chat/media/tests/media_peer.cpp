// A call participant reduced to its media: started in its own network namespace by the
// namespace test. It prints its ticket, reads the other participant's ticket, then sends and
// receives `count` packets. It reports "received N in order" (or what went wrong), and keeps
// serving until told "exit", so that the other side gets everything still in flight.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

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

    std::uint64_t sent = 0, received = 0;
    std::string problem;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((sent < count || received < count) && problem.empty() &&
           std::chrono::steady_clock::now() < deadline) {
        while (sent < count && transport.send({MediaKind::Microphone, sent, sent * 20, user,
                                               std::vector<std::uint8_t>(200, 1)}))
            ++sent;
        for (const auto& r : transport.drain()) {
            if (r.peer != peer)
                problem = "packet from an unexpected key " + r.peer;
            else if (r.packet.sequence != received)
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
