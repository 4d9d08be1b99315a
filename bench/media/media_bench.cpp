// Media packets through the peer-to-peer media transport on loopback, each figure beside a
// plain UDP socket carrying the same encoded packets (encoded and decoded on both sides too):
//   BM_*_throughput/1200  packets of 1,200 bytes on the wire, as fast as they are taken
//   BM_*_latency          one 160-byte audio packet at a time, send to decoded (median_us)
//   BM_*_cpu_1000pps      160-byte audio packets at 1,000 a second for 2 s, 10 per 10 ms as
//                         the sync publishes them (cpu_percent of one core, whole process)

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "apps/chat/media/media_packet.hpp"
#include "apps/chat/media/p2p_transport.hpp"
#include "bench/p2p/udp_pair.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using chat::media::MediaKind;
using chat::media::MediaPacket;
using chat::media::P2pTransport;
using orvu_bench::UdpPair;

// Process CPU time sums every thread of the process, so the transport's or reader's threads count
// together with the caller.
double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

const std::string sender = "u_0123456789abcdef";

// A packet of `wire` bytes once encoded.
MediaPacket packet_of(std::size_t wire, std::uint64_t sequence = 0) {
    // The sender id is 18 bytes and is subtracted along with the header, so `wire` must be at
    // least header + 18. The callers use 100, 160 and 1,200.
    std::size_t payload = wire - chat::media::packet_header_length - sender.size();
    // The timestamp is sequence × 20. The payload is filled with the value 7.
    return MediaPacket{MediaKind::Microphone, sequence, sequence * 20, sender,
                       std::vector<std::uint8_t>(payload, 7)};
}

// Two transports that have each connected to the other, as two call participants.
struct TransportPair {
    // a only sends and b only receives.
    std::unique_ptr<P2pTransport> a, b;
    std::mutex mutex;
    std::condition_variable arrived;

    TransportPair() {
        a = P2pTransport::start({.loopback_only = true}).release_value();
        b = P2pTransport::start({.loopback_only = true}).release_value();
        a->connect(b->ticket());
        b->connect(a->ticket());
        // The arrival callback is registered before the probe loop, so wait_arrival can be woken
        // from the first packet on.
        b->set_on_arrival([this] { arrived.notify_one(); });
        // Connected once a packet gets through.
        auto probe = packet_of(100);
        // Connecting is not reported directly, so a 100-byte probe is sent each millisecond until
        // b drains something. Timing starts only after the path works.
        while (true) {
            a->send(probe);
            if (!b->drain().empty()) break;
            std::this_thread::sleep_for(1ms);
        }
    }
    void wait_arrival() {
        std::unique_lock lock(mutex);
        // There is no predicate, so a notification sent before the wait begins is lost. The 1 ms
        // cap bounds what that costs.
        arrived.wait_for(lock, 1ms);
    }
};

void BM_transport_throughput(benchmark::State& state) {
    TransportPair pair;
    auto packet = packet_of(static_cast<std::size_t>(state.range(0)));
    // Each iteration moves 10,000 packets, so the bytes figure is iterations × 10,000 × 1,200.
    constexpr std::size_t batch = 10'000;
    for (auto _ : state) {
        std::size_t sent = 0, received = 0;
        while (received < batch) {
            while (sent < batch && pair.a->send(packet)) ++sent;
            auto got = pair.b->drain();
            received += got.size();
            // The loop sleeps only when a drain found nothing, so the sender isn't stalled while
            // packets keep arriving.
            if (got.empty()) pair.wait_arrival();
        }
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * batch * static_cast<std::size_t>(state.range(0))));
    state.counters["packets_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * batch), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_transport_throughput)->Arg(1200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_transport_latency(benchmark::State& state) {
    TransportPair pair;
    auto packet = packet_of(160);
    std::vector<double> samples;
    for (auto _ : state) {
        auto start = Clock::now();
        pair.a->send(packet);
        // This spins without sleeping, so the latency includes no wake-up delay.
        while (pair.b->drain().empty()) {
        }
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // A partial sort is enough for the median. With 2,000 samples it is element 1,000.
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2),
                     samples.end());
    state.counters["median_us"] = samples[samples.size() / 2];
}
BENCHMARK(BM_transport_latency)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_transport_cpu_1000pps(benchmark::State& state) {
    TransportPair pair;
    auto packet = packet_of(160);
    for (auto _ : state) {
        double cpu_start = process_cpu_seconds();
        auto start = Clock::now();
        // i runs 0, 10, …, 1,990: 200 rounds, each due 10 ms after the last, for 2,000 packets in
        // about 2 s.
        for (int i = 0; i < 2000; i += 10) {
            std::this_thread::sleep_until(start + i * 1ms);
            for (int k = 0; k < 10; ++k) pair.a->send(packet);
            // There is one drain per round. Packets that arrive after it are taken in the next
            // round.
            benchmark::DoNotOptimize(pair.b->drain());
        }
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        // For example, 0.1 s of CPU over 2 s of wall time reports 5%.
        state.counters["cpu_percent"] = 100.0 * (process_cpu_seconds() - cpu_start) / wall;
    }
}
BENCHMARK(BM_transport_cpu_1000pps)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- The same packets over plain UDP ---

// The receiving thread decodes what it reads, as the transport's drain does.
struct UdpReader {
    // This refers to a UdpPair the caller owns. The benchmarks declare the reader after the pair,
    // so the reader is destroyed, and its thread joined, first.
    UdpPair& pair;
    std::atomic<std::size_t> received{0};
    std::atomic<bool> stop{false};
    std::thread thread;
    explicit UdpReader(UdpPair& p) : pair(p) {
        thread = std::thread([this] {
            std::vector<std::uint8_t> buf(2048);
            // UdpPair's 100 ms receive timeout makes recv return periodically, so the loop notices
            // `stop` even when no packet arrives.
            while (!stop) {
                auto n = recv(pair.rx, buf.data(), buf.size(), 0);
                if (n <= 0) continue;
                auto packet = chat::media::decode_packet(std::span(buf.data(), static_cast<std::size_t>(n)));
                // Only packets that decode count as received.
                if (!packet.is_error()) ++received;
            }
        });
    }
    ~UdpReader() {
        stop = true;
        thread.join();
    }
};

// Encoding happens at every send, so the sender pays encoding as the transport does.
std::vector<std::uint8_t> encoded(const MediaPacket& packet) {
    return chat::media::encode_packet(packet).release_value();
}

void BM_udp_throughput(benchmark::State& state) {
    UdpPair pair;
    UdpReader reader(pair);
    auto packet = packet_of(static_cast<std::size_t>(state.range(0)));
    constexpr std::size_t batch = 10'000;
    std::size_t total = 0;
    for (auto _ : state) {
        // No flow control: stay at most 256 packets ahead so the socket buffer drops nothing.
        std::size_t base = reader.received, sent = 0;
        // After 2 s without the batch completing, the iteration ends. total then counts only what
        // actually arrived.
        auto give_up = Clock::now() + 2s;
        while (reader.received - base < batch && Clock::now() < give_up) {
            // `sent - (received - base)` is the number of packets in flight. New sends wait while
            // it is 256 or more.
            if (sent < batch && sent - (reader.received - base) < 256) {
                pair.send(encoded(packet));
                ++sent;
            } else {
                std::this_thread::yield();
            }
        }
        // Actual arrivals are added, not the batch size, so a timed-out iteration lowers the rate.
        total += reader.received - base;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total * static_cast<std::size_t>(state.range(0))));
    state.counters["packets_per_s"] =
        benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_udp_throughput)->Arg(1200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_udp_latency(benchmark::State& state) {
    UdpPair pair;
    UdpReader reader(pair);
    auto packet = packet_of(160);
    std::vector<double> samples;
    for (auto _ : state) {
        std::size_t before = reader.received;
        auto start = Clock::now();
        pair.send(encoded(packet));
        // This spins until the reader thread has decoded and counted the packet.
        while (reader.received == before) {
        }
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2),
                     samples.end());
    state.counters["median_us"] = samples[samples.size() / 2];
}
BENCHMARK(BM_udp_latency)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_udp_cpu_1000pps(benchmark::State& state) {
    UdpPair pair;
    UdpReader reader(pair);
    auto packet = packet_of(160);
    for (auto _ : state) {
        double cpu_start = process_cpu_seconds();
        auto start = Clock::now();
        for (int i = 0; i < 2000; i += 10) {
            std::this_thread::sleep_until(start + i * 1ms);
            // Nothing is drained here; the reader thread decodes on its own, and its CPU is
            // included.
            for (int k = 0; k < 10; ++k) pair.send(encoded(packet));
        }
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["cpu_percent"] = 100.0 * (process_cpu_seconds() - cpu_start) / wall;
    }
}
BENCHMARK(BM_udp_cpu_1000pps)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
