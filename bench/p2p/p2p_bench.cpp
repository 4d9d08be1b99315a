// Media transport on loopback, each figure beside a plain UDP socket doing the same:
//   BM_*_throughput/1200  packets of 1,200 bytes, as fast as they are taken (bytes_per_second)
//   BM_*_latency          one packet at a time, sender to receiver in one process (median_us)
//   BM_*_cpu_1000pps/N    160-byte packets at 1,000 a second for 2 s, N per wake-up of the
//                         sender (cpu_percent of one core, both ends and their threads together)

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "apps/chat/media/media_packet.hpp"
#include "bench/p2p/udp_pair.hpp"
#include "p2p_endpoint.hpp"
#include "wire-frame/frame.hpp"

namespace {

using orvu_bench::UdpPair;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// --- QUIC ---

struct QuicPair {
    std::unique_ptr<orvu_p2p::Endpoint> sender, receiver;
    orvu_p2p::Endpoint::PeerHandle peer = 0;

    QuicPair() {
        orvu_p2p::EndpointConfig config;
        config.alpn = "orvu-chat-media/0";
        config.max_frame_length = chat::media::media_framing.max_frame_length;
        config.loopback_only = true;
        sender = orvu_p2p::Endpoint::start(config).release_value();
        receiver = orvu_p2p::Endpoint::start(config).release_value();
        peer = sender->dial(receiver->address());
        while (sender->link_state(peer) != orvu_p2p::LinkState::Connected) std::this_thread::sleep_for(1ms);
    }
};

orvu_p2p::Endpoint::Frame frame_of(std::size_t size) {
    auto frame = std::make_shared<std::vector<std::uint8_t>>();
    (void)wire_frame::append_frame(*frame, std::vector<std::uint8_t>(size, 7), chat::media::media_framing);
    return frame;
}

// The caller behaves like the application's event loop: it sends until its queue is full, takes
// what arrived, and sleeps until the endpoint reports an arrival instead of spinning.
void BM_quic_throughput(benchmark::State& state) {
    QuicPair pair;
    std::mutex mutex;
    std::condition_variable arrived;
    pair.receiver->set_on_arrival([&] { arrived.notify_one(); });
    auto frame = frame_of(static_cast<std::size_t>(state.range(0)));
    constexpr std::size_t batch = 10'000;
    std::vector<orvu_p2p::InboundFrame> got;
    for (auto _ : state) {
        std::size_t sent = 0, received = 0;
        while (received < batch) {
            while (sent < batch && pair.sender->send(pair.peer, frame) == orvu_p2p::SendResult::Queued)
                ++sent;
            got.clear();
            std::size_t taken = pair.receiver->take(got, 64);
            received += taken;
            if (taken == 0) {
                std::unique_lock lock(mutex);
                arrived.wait_for(lock, 1ms);
            }
        }
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * batch * static_cast<std::size_t>(state.range(0))));
    state.counters["packets_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * batch), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_quic_throughput)->Arg(1200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_quic_latency(benchmark::State& state) {
    QuicPair pair;
    auto frame = frame_of(160);
    std::vector<double> samples;
    std::vector<orvu_p2p::InboundFrame> got;
    for (auto _ : state) {
        auto start = Clock::now();
        pair.sender->send(pair.peer, frame);
        got.clear();
        while (pair.receiver->take(got, 1) == 0) {
        }
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2),
                     samples.end());
    state.counters["median_us"] = samples[samples.size() / 2];
}
BENCHMARK(BM_quic_latency)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Argument: packets handed over per wake-up of the caller. 1 is a packet every millisecond; 10
// is the application's way, which publishes what it captured once per sync (at most 10 ms).
void BM_quic_cpu_1000pps(benchmark::State& state) {
    QuicPair pair;
    auto frame = frame_of(160);
    std::vector<orvu_p2p::InboundFrame> got;
    auto per_wake = static_cast<int>(state.range(0));
    for (auto _ : state) {
        double cpu_start = process_cpu_seconds();
        auto start = Clock::now();
        for (int i = 0; i < 2000; i += per_wake) {
            std::this_thread::sleep_until(start + i * 1ms);
            for (int k = 0; k < per_wake; ++k) pair.sender->send(pair.peer, frame);
            got.clear();
            pair.receiver->take(got, 64);
        }
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["cpu_percent"] = 100.0 * (process_cpu_seconds() - cpu_start) / wall;
    }
}
BENCHMARK(BM_quic_cpu_1000pps)->Arg(1)->Arg(10)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- Plain UDP ---

// The receiver runs on its own thread, as the QUIC endpoint's network thread does.
void BM_udp_throughput(benchmark::State& state) {
    UdpPair pair;
    std::vector<std::uint8_t> packet(static_cast<std::size_t>(state.range(0)), 7);
    std::atomic<std::size_t> received{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::uint8_t buf[2048];
        while (!stop) {
            if (recv(pair.rx, buf, sizeof buf, 0) > 0) ++received;
        }
    });
    constexpr std::size_t batch = 10'000;
    std::size_t total = 0;
    for (auto _ : state) {
        // Plain UDP has no flow control: the sender keeps at most 256 packets ahead of the
        // receiver so that the socket buffer does not drop what it sends.
        std::size_t base = received, sent = 0;
        auto give_up = Clock::now() + 2s;
        while (received - base < batch && Clock::now() < give_up) {
            if (sent < batch && sent - (received - base) < 256) {
                pair.send(packet);
                ++sent;
            } else {
                std::this_thread::yield();
            }
        }
        total += received - base;
    }
    stop = true;
    reader.join();
    state.SetBytesProcessed(static_cast<std::int64_t>(total * packet.size()));
    state.counters["packets_per_s"] =
        benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_udp_throughput)->Arg(1200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_udp_latency(benchmark::State& state) {
    UdpPair pair;
    std::vector<std::uint8_t> packet(160, 7);
    std::atomic<std::size_t> received{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::uint8_t buf[2048];
        while (!stop) {
            if (recv(pair.rx, buf, sizeof buf, 0) > 0) ++received;
        }
    });
    std::vector<double> samples;
    for (auto _ : state) {
        std::size_t before = received;
        auto start = Clock::now();
        pair.send(packet);
        while (received == before) {
        }
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    stop = true;
    reader.join();
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2),
                     samples.end());
    state.counters["median_us"] = samples[samples.size() / 2];
}
BENCHMARK(BM_udp_latency)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_udp_cpu_1000pps(benchmark::State& state) {
    UdpPair pair;
    std::vector<std::uint8_t> packet(160, 7);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::uint8_t buf[2048];
        while (!stop) recv(pair.rx, buf, sizeof buf, 0);
    });
    auto per_wake = static_cast<int>(state.range(0));
    for (auto _ : state) {
        double cpu_start = process_cpu_seconds();
        auto start = Clock::now();
        for (int i = 0; i < 2000; i += per_wake) {
            std::this_thread::sleep_until(start + i * 1ms);
            for (int k = 0; k < per_wake; ++k) pair.send(packet);
        }
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["cpu_percent"] = 100.0 * (process_cpu_seconds() - cpu_start) / wall;
    }
    stop = true;
    reader.join();
}
BENCHMARK(BM_udp_cpu_1000pps)->Arg(1)->Arg(10)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
