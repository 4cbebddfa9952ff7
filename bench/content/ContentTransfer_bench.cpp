// The content transfer over loopback: a 64 MiB random file over the file server's TCP side
// channel on its first send (read, CRC-32 and compress2, then raw) and on a cache hit, a 1 MiB
// file to 32 connections at once (tickets issued in process), and the client's check of an offer
// list of 1,000 files of 200 KiB that are present. The yardstick of the first send is compress2
// alone over the same 64 MiB: the first send costs that and the moving of the bytes. The yardstick
// of the side channel is the same 64 MiB over the ENet transfer, to one or eight bots joined to a
// server in process, whose own yardstick is the same bytes from a plain ENet host to as many; and
// the server's tick is timed idle and while 8 players fetch that file over TCP.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include "BenchClock.h"
#include "BenchServer.h"
#include "Bot.h"
#include "content/ContentFiles.h"
#include "content/FileServer.h"
#include "core/EnetMemory.h"
#include "core/FileFunctions.h"
#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "server/LoopServer.h"
#include "server/ServerProgramData.h"

namespace {

using namespace qvl;

std::string randomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (size_t at = 0; at + 4 <= count; at += 4) {
        uint32_t word = random();
        std::memcpy(bytes.data() + at, &word, 4);
    }
    return bytes;
}

// The bench's own game folder, with the offered files written once.
struct Folder {
    Folder() {
        char path[] = "/tmp/qvl-bench-content-XXXXXX";
        if (!mkdtemp(path))
            std::abort();
        root = path;
        std::filesystem::current_path(root);
        big = offer(0, "Add-ons/Bench/big.ogg", randomBytes(64u << 20, 1));
        one = offer(0, "Add-ons/Bench/one.ogg", randomBytes(1u << 20, 2));
        std::string piece = randomBytes(200 * 1024, 3);
        for (uint16_t id = 0; id < 1000; id++) {
            piece[0] = char(id);
            piece[1] = char(id >> 8);
            listed.push_back(offer(id, "Add-ons/Listed/f" + std::to_string(id) + ".ogg", piece));
        }
        bigBytes = 64u << 20;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::current_path("/", ignored);
        std::filesystem::remove_all(root, ignored);
    }
    static content::ContentFile offer(uint16_t id, std::string const& path, std::string const& bytes) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return {id, path, uint8_t(content::contentFileKind(path)), uint32_t(bytes.size()),
                getBufferChecksum(bytes.data(), bytes.size())};
    }
    std::filesystem::path root;
    content::ContentFile big, one;
    std::vector<content::ContentFile> listed;
    size_t bigBytes = 0;
};

Folder& folder() {
    static Folder made;
    return made;
}

uint16_t freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Asks for id 0 with the token and reads the answer to its end; the bytes received.
size_t fetch(uint16_t port, std::string const& token) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size_t received = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        std::string request = "QvlF" + token + std::string("\x01\x00\x00\x00", 4);
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        std::vector<char> buffer(1 << 20);
        ssize_t got;
        while ((got = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0)
            received += size_t(got);
    }
    ::close(fd);
    return received;
}

struct Served {
    Served() {
        port = freePort();
        if (!server.start(port))
            std::abort();
    }
    std::string ticket(content::ContentFile const& file) { return server.issueTicket(1, "Bench", {file}); }
    content::FileServer server;
    uint16_t port = 0;
};

void ZlibAlone64MiB(benchmark::State& state) {
    std::string bytes = randomBytes(folder().bigBytes, 1);
    std::string packed(compressBound(uLong(bytes.size())), '\0');
    for (auto _ : state) {
        uLongf length = packed.size();
        compress2(reinterpret_cast<Bytef*>(packed.data()), &length, reinterpret_cast<Bytef const*>(bytes.data()),
                  bytes.size(), Z_DEFAULT_COMPRESSION);
        benchmark::DoNotOptimize(length);
    }
}

void FirstSend64MiB(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Served served; // a fresh cache
        std::string token = served.ticket(folder().big);
        state.ResumeTiming();
        if (fetch(served.port, token) != folder().bigBytes + 7)
            state.SkipWithError("the file did not come whole");
    }
}

void CacheHit64MiB(benchmark::State& state) {
    Served served;
    fetch(served.port, served.ticket(folder().big));
    for (auto _ : state) {
        state.PauseTiming();
        std::string token = served.ticket(folder().big);
        state.ResumeTiming();
        if (fetch(served.port, token) != folder().bigBytes + 7)
            state.SkipWithError("the file did not come whole");
    }
}

void OneMiBTo32Connections(benchmark::State& state) {
    Served served;
    fetch(served.port, served.ticket(folder().one));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::string> tokens;
        for (uint32_t index = 0; index < 32; index++)
            tokens.push_back(served.server.issueTicket(index, "Bench", {folder().one}));
        state.ResumeTiming();
        std::vector<std::thread> clients;
        std::vector<size_t> got(32);
        for (size_t index = 0; index < 32; index++)
            clients.emplace_back([&, index] { got[index] = fetch(served.port, tokens[index]); });
        for (auto& client : clients)
            client.join();
        if (std::any_of(got.begin(), got.end(), [](size_t bytes) { return bytes != (1u << 20) + 7; }))
            state.SkipWithError("a file did not come whole");
    }
}

void CheckList1000Present(benchmark::State& state) {
    for (auto _ : state) {
        content::ContentFiles files;
        files.startList(1000);
        for (auto const& offer : folder().listed)
            files.addOffer(offer);
        if (files.checkList())
            state.SkipWithError("a present file was missing");
    }
}

// A server in process that offers the 64 MiB file. While the bots wait it runs as the dedicated
// server does: a tick at most every 25 ms (40 a second), reading its socket in between, so the
// ENet transfer moves at the pace a player sees and not at that of a server ticked every
// millisecond.
struct OfferingServer {
    static constexpr double tickPeriodMs = 25.0;

    explicit OfferingServer(bool open)
        : server("content", "addServerFile('Add-ons/Bench/big.ogg')\n",
                 {{"Add-ons/Bench/big.ogg", randomBytes(64u << 20, 1)}}, open) {
        bot::Bot::setIdle([this] { paced(); });
    }
    ~OfferingServer() { bot::Bot::setIdle({}); }
    double tick(float elapsedMs = 1.0f) {
        double started = bench::nowMs();
        server.loop->run(elapsedMs, server.arguments, server.settings);
        return bench::nowMs() - started;
    }
    void paced() {
        double now = getTicksMS();
        if (now >= nextTickMs) {
            nextTickMs = now + tickPeriodMs;
            tick(static_cast<float>(tickPeriodMs));
            return;
        }
        // The bots' wait already sleeps about a millisecond between calls.
        server.loop->receiveUntil(std::min(nextTickMs, now + 1.0));
    }
    bench::BenchServer server;
    double nextTickMs = 0;
};

// The 64 MiB to /N bots joining at once; the time runs from the first join request until the
// last bot holds the whole file (the server's teardown is left out).
void Enet64MiB(benchmark::State& state) {
    auto const players = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto offering = std::make_unique<OfferingServer>(false);
        std::vector<std::unique_ptr<bot::Bot>> bots;
        for (size_t index = 0; index < players; index++) {
            bots.push_back(
                std::make_unique<bot::Bot>("127.0.0.1", static_cast<unsigned>(offering->server.loop->port())));
            // The pieces are only counted: a record of
            // every one would be a second copy of the file.
            bots.back()->leaveOutOfRecord(50);
        }
        bot::JoinOptions options;
        options.fetchFiles = true;
        state.ResumeTiming();
        for (size_t index = 0; index < players; index++)
            bots[index]->beginJoin("Bench" + std::to_string(index), options);
        bool whole = bot::Bot::waitUntil(
            [&] {
                return std::all_of(bots.begin(), bots.end(), [](auto const& player) {
                    auto const& offers = player->offeredFiles();
                    return !offers.empty() && offers[0].complete;
                });
            },
            std::chrono::minutes(10));
        state.PauseTiming();
        if (!whole || std::any_of(bots.begin(), bots.end(),
                                  [](auto const& player) { return !player->offeredFiles()[0].crcMatches; }))
            state.SkipWithError("the file did not come whole over ENet");
        bots.clear();
        offering.reset();
        state.ResumeTiming();
    }
}

// The yardstick of the ENet transfer: the same 64 MiB as reliable 1,100-byte packets on one
// channel between two plain ENet hosts over loopback, at most 2 MiB sent and not yet received,
// both sides serviced in turn with the bots' millisecond of sleep between rounds. The sender
// waits for datagrams up to a millisecond and services them at once (/0/N), or, as the offering
// server between its ticks, reads what comes until the millisecond is over (/1/N); /N receivers
// take the bytes at once, each with its own 2 MiB.
void PlainEnet64MiB(benchmark::State& state) {
    bool const wholeMillisecond = state.range(0) != 0;
    auto const receivers = static_cast<size_t>(state.range(1));
    constexpr size_t piece = 1100;
    constexpr size_t mostInFlight = 4 * 524288;
    size_t const total = folder().bigBytes;
    std::string const bytes = randomBytes(piece, 4);
    if (!EnetMemory::startEnet()) {
        state.SkipWithError("ENet did not start");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        ENetAddress address{};
        address.host = ENET_HOST_ANY;
        address.port = 0;
        ENetHost* sender = enet_host_create(&address, receivers, 1, 0, 0);
        std::vector<ENetHost*> receiverHosts;
        for (size_t index = 0; index < receivers; index++)
            receiverHosts.push_back(enet_host_create(nullptr, 1, 1, 0, 0));
        if (!sender || std::count(receiverHosts.begin(), receiverHosts.end(), nullptr)) {
            state.SkipWithError("no ENet hosts");
            return;
        }
        ENetAddress to{};
        enet_address_set_host(&to, "127.0.0.1");
        to.port = sender->address.port;
        // Per receiver: its peer on the sender's side, the bytes sent to it and received by it.
        struct Stream {
            ENetPeer* peer = nullptr;
            size_t sent = 0, received = 0;
        };
        std::vector<Stream> streams(receivers);
        auto service = [&](ENetHost* host, Stream& stream) {
            ENetEvent event;
            while (enet_host_service(host, &event, 0) > 0) {
                if (event.type == ENET_EVENT_TYPE_CONNECT && host == sender)
                    stream.peer = event.peer;
                if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    stream.received += event.packet->dataLength;
                    enet_packet_destroy(event.packet);
                }
            }
        };
        // One at a time, so that the sender's peer of each is known.
        for (size_t index = 0; index < receivers; index++) {
            enet_host_connect(receiverHosts[index], &to, 1, 0);
            while (!streams[index].peer) {
                service(sender, streams[index]);
                service(receiverHosts[index], streams[index]);
            }
        }
        auto allReceived = [&] {
            return std::all_of(streams.begin(), streams.end(),
                               [&](Stream const& stream) { return stream.received >= total; });
        };
        state.ResumeTiming();
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (!allReceived() && std::chrono::steady_clock::now() < deadline) {
            for (size_t index = 0; index < receivers; index++) {
                Stream& stream = streams[index];
                while (stream.sent < total && stream.sent - stream.received < mostInFlight) {
                    size_t const length = std::min(piece, total - stream.sent);
                    enet_peer_send(stream.peer, 0, enet_packet_create(bytes.data(), length, ENET_PACKET_FLAG_RELIABLE));
                    stream.sent += length;
                }
            }
            if (wholeMillisecond) {
                // As the offering server's receiveUntil: reads what comes until the millisecond
                // is over.
                double const until = getTicksMS() + 1.0;
                for (double now = getTicksMS(); now < until; now = getTicksMS()) {
                    enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
                    if (enet_socket_wait(sender->socket, &condition, 1) != 0 || !(condition & ENET_SOCKET_WAIT_RECEIVE))
                        break;
                    enet_host_service(sender, nullptr, 0);
                }
            } else {
                enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE;
                enet_socket_wait(sender->socket, &condition, 1);
            }
            service(sender, streams[0]);
            for (size_t index = 0; index < receivers; index++)
                service(receiverHosts[index], streams[index]);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        state.PauseTiming();
        if (!allReceived())
            state.SkipWithError("the bytes did not all arrive");
        for (ENetHost* receiver : receiverHosts)
            enet_host_destroy(receiver);
        enet_host_destroy(sender);
        state.ResumeTiming();
    }
    state.counters["MB/s"] =
        benchmark::Counter(double(state.iterations()) * double(total * receivers) / 1e6, benchmark::Counter::kIsRate);
}

void TickWhile8TcpTransfers(benchmark::State& state) {
    OfferingServer offering(true);
    server::ServerProgramData& data = offering.server.loop->data();
    if (!data.fileServer || data.offeredFiles.empty()) {
        state.SkipWithError("the file server did not start");
        return;
    }
    auto const port = static_cast<uint16_t>(offering.server.loop->port());
    // Ticks at a steady pace: one about every millisecond, as a busy server runs them.
    struct Ticks {
        double sum = 0;
        size_t count = 0;
        void add(Ticks const& other) {
            sum += other.sum;
            count += other.count;
        }
        double mean() const { return count ? sum / double(count) : 0.0; }
    };
    auto timeTicks = [&](auto&& keepOn) {
        Ticks ticks;
        while (keepOn(ticks.count)) {
            ticks.sum += offering.tick();
            ticks.count++;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return ticks;
    };
    // Every iteration counts. The first one also reads, checks and packs the file, which the
    // later ones find in the cache, so it is reported on its own as well.
    Ticks idle, busy, firstBusy;
    bool first = true;
    for (auto _ : state) {
        idle.add(timeTicks([](size_t count) { return count < 500; }));
        std::vector<std::string> tokens;
        for (uint32_t index = 0; index < 8; index++)
            tokens.push_back(data.fileServer->issueTicket(index, "Bench", {data.offeredFiles[0]}));
        std::atomic<int> finished{0};
        std::atomic<bool> whole{true};
        std::vector<std::thread> players;
        for (std::string const& token : tokens)
            players.emplace_back([&, token] {
                if (fetch(port, token) != folder().bigBytes + 7)
                    whole = false;
                finished++;
            });
        Ticks transfers = timeTicks([&](size_t) { return finished < 8; });
        busy.add(transfers);
        if (first)
            firstBusy = transfers;
        first = false;
        for (auto& player : players)
            player.join();
        if (!whole)
            state.SkipWithError("a file did not come whole");
    }
    state.counters["idle_tick_ms"] = idle.mean();
    state.counters["tick_ms_8_transfers"] = busy.mean();
    state.counters["tick_ms_8_transfers_first"] = firstBusy.mean();
}

} // namespace

BENCHMARK(ZlibAlone64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FirstSend64MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(CacheHit64MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(OneMiBTo32Connections)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(CheckList1000Present)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Enet64MiB)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(PlainEnet64MiB)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 8})
    ->Args({1, 8})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(TickWhile8TcpTransfers)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
    qvl::info = [](std::string const&) {};
    qvl::error = [](std::string const&) {};
    folder();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
