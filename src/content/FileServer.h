#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <enet/enet.h>

#include "content/ContentFile.h"

namespace qvl::content {

// The server's TCP side channel for content files, on the game's port number. A joining player
// gets a ticket (a one-time token and a copy of the offer list) and fetches the files it lacks
// over one connection: the request is "QvlF", the 32-character token, a 16-bit count (at most
// 4096) and the 16-bit ids; the answer is one record per id (id, mode 0 nothing / 1 raw /
// 2 zlib, 32-bit length, the bytes). Files are read, verified and compressed once and cached
// for every player, as many as fit a byte limit; raw files are not kept but read again and sent in
// pieces, so a connection holds a bounded amount of memory whatever the file's size. A listen
// thread accepts at most 32 connections at a time, each served on a thread of its own; a bad
// request is closed without a byte. The threads never log: `poll` writes their lines on the main
// thread.
//
// Anyone can connect, so no one may hold the few connections: an address gets at most
// mostConnectionsPerAddress of them, one that has shown no ticket makes way for a newcomer when
// every slot is held (makeRoomFor), a request's head must be in within requestHeadLimitMs, a
// transfer that moves fewer than floorBytesPerSecond in any paceWindowMs of sending is ended
// (which also bounds its whole time by its size), and after the last byte the reader gets as
// long to close as the floor allows for what was sent (10 s to 300 s).
class FileServer {
public:
    static constexpr size_t mostConnectionsPerAddress = 8;
    static constexpr uint32_t requestHeadLimitMs = 2000;
    static constexpr uint32_t paceWindowMs = 10000;
    static constexpr uint64_t floorBytesPerSecond = 16 * 1024;

    FileServer();
    // Stops every thread and waits for it; queued log lines are dropped.
    ~FileServer();
    FileServer(FileServer const&) = delete;
    FileServer& operator=(FileServer const&) = delete;

    // Listens for TCP on every address at `port`; false when the socket cannot be made, bound or
    // listened on. Called once, on the main thread.
    bool start(uint16_t port);
    bool listening() const { return listenSocket != ENET_SOCKET_NULL; }
    uint16_t getPort() const { return port; }
    // A ticket for the player: its token, or empty when no random token could be made. Drops
    // the player's earlier tickets and tickets older than 10 minutes. Main thread.
    std::string issueTicket(uint32_t netId, std::string const& playerName, std::vector<ContentFile> const& offers);
    // Forgets the player's tickets; with `stop`, also makes the player's running transfers give up
    // (without the "stopped part way through" line). Main thread.
    void revoke(uint32_t netId, bool stop);
    // Writes the threads' queued log lines. Main thread, once a tick.
    void poll();

    // The source of tokens: 16 random bytes as hexadecimal text. Tests put a known one in place.
    std::function<std::string()> tokenSource;
    // The most bytes the cache of prepared files keeps (zlib streams and paths); the files used
    // least recently go first. Set before `start`; tests make it small.
    uint64_t mostCachedBytes = uint64_t(256) << 20;

private:
    struct Ticket {
        std::string token;
        uint32_t netId = 0;
        std::string playerName;
        std::vector<ContentFile> offers;
        uint32_t issuedAt = 0;
    };
    struct Connection {
        ENetSocket socket = ENET_SOCKET_NULL;
        enet_uint32 host = 0; // the peer's address
        // The transfer's pace, kept by the serving thread: bytes sent and the time spent sending.
        uint64_t sentBytes = 0;
        uint64_t sendingMs = 0;
        uint64_t paceWindowMs = 0; // sendingMs and sentBytes when the current window began
        uint64_t paceWindowBytes = 0;
        bool tooSlow = false;
        std::thread thread;
        std::atomic<bool> done{false};
        std::atomic<bool> stop{false};
        std::atomic<bool> ticketed{false}; // its request named a held ticket
        std::atomic<uint32_t> netId{0xFFFFFFFFu};
    };
    struct Prepared {
        uint32_t size = 0;
        uint32_t crc = 0;
        uint8_t mode = 0;                        // 1 raw, 2 zlib
        std::shared_ptr<std::string const> data; // the zlib stream; none for a raw file
        uint64_t lastUsed = 0;                   // `cacheUses` when it was last served
    };

    void listen();
    void serve(Connection& connection);
    // Serves the records of one request; false when a send broke the transfer.
    bool sendRecords(Connection& connection, Ticket const& ticket, std::vector<uint16_t> const& ids,
                     uint64_t& sentBytes, uint64_t& sentFiles, std::vector<std::string>& failed);
    bool sendRawPieces(Connection& connection, std::FILE* file, uint32_t length);
    // Sends the bytes while the reader keeps the pace; false (tooSlow set when the pace ended
    // it) when the send broke.
    bool sendPaced(Connection& connection, void const* data, uint64_t length);
    // Reads, checks and compresses a file once for every connection (the cache keeps its zlib
    // stream, or only that it goes raw); false when it is not what was offered, or on `stop`.
    bool prepare(Connection& connection, ContentFile const& file, Prepared& prepared);
    void reapConnections();
    // Under the mutex: whether a connection from `address` may be taken, telling a connection
    // that has shown no ticket to stop when that makes the room. False when the address holds
    // its share, or every slot serves a ticket or an address holding no more than this one.
    bool makeRoomFor(enet_uint32 address);
    void say(bool isError, std::string text);

    ENetSocket listenSocket = ENET_SOCKET_NULL;
    uint16_t port = 0;
    std::thread listenThread;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<Ticket> tickets;
    std::list<std::unique_ptr<Connection>> connections;
    std::map<std::string, Prepared> preparedFiles;
    uint64_t cachedBytes = 0;
    uint64_t cacheUses = 0;
    std::vector<std::pair<bool, std::string>> logQueue;
    std::counting_semaphore<> preparing;
};

} // namespace qvl::content
