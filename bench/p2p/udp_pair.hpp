#pragma once

// The baseline of the media benchmarks: a plain UDP socket pair on 127.0.0.1, a sending socket
// and a receiving one with a large buffer and a short read timeout.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace orvu_bench {

struct UdpPair {
    int tx = -1, rx = -1;
    sockaddr_in to{};

    UdpPair() {
        rx = socket(AF_INET, SOCK_DGRAM, 0);
        tx = socket(AF_INET, SOCK_DGRAM, 0);
        int size = 4 << 20;
        setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(rx, reinterpret_cast<sockaddr*>(&to), sizeof to);
        socklen_t length = sizeof to;
        getsockname(rx, reinterpret_cast<sockaddr*>(&to), &length);
        timeval tv{0, 100'000};
        setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~UdpPair() {
        close(tx);
        close(rx);
    }
    void send(const std::vector<std::uint8_t>& bytes) const {
        sendto(tx, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
};

}  // namespace orvu_bench
