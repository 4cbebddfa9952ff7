#include "content/FileServer.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <utility>

#include <sys/stat.h>

#include <zlib.h>

#include "content/FileDownload.h"
#include "content/FileTransfer.h"
#include "content/TransferClock.h"
#include "core/ByteReader.h"
#include "core/Crypto.h"
#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"

namespace qvl::content {

namespace {

constexpr size_t mostConnections = 32;
constexpr uint16_t mostRequestedIds = 4096;
constexpr uint32_t requestIdleMs = 10000;
constexpr uint32_t requestLimitMs = 10000;
constexpr uint32_t sendIdleMs = 30000;
constexpr uint32_t closeWaitMs = 300000;
constexpr uint32_t leastCloseWaitMs = 10000;
constexpr uint32_t ticketAgeMs = 600000;
constexpr size_t requestHeadBytes = 38;

// Raw files go out in pieces of this size, so a connection holds no more of a file than this.
constexpr size_t rawPieceBytes = 256 * 1024;
// At most this many files are read and compressed at once: each holds the whole file and its
// zlib stream (up to about twice 64 MiB) until it is cached, whatever the number of connections.
constexpr std::ptrdiff_t mostPreparations = 2;

// A regular file opened for reading that holds at least `size` bytes, or null.
std::FILE* openAtLeast(std::string const& path, uint32_t size) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return nullptr;
    struct stat status {};
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode) || uint64_t(status.st_size) < size) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

// Exactly the first `size` bytes of a regular file that is no longer than that; false otherwise.
bool readWholeFile(std::string const& path, uint32_t size, std::string& out) {
    std::FILE* file = openAtLeast(path, size);
    if (!file)
        return false;
    out.resize(size);
    bool whole = std::fread(out.data(), 1, size, file) == size && std::fgetc(file) == EOF;
    std::fclose(file);
    return whole;
}

void writeHead(unsigned char* head, uint16_t id, uint8_t mode, uint32_t length) {
    ByteWriter writer;
    writer.writeU16(id);
    writer.writeU8(mode);
    writer.writeU32(length);
    std::memcpy(head, writer.data().data(), 7);
}

} // namespace

FileServer::FileServer() : tokenSource([] { return randomHex(16); }), preparing(mostPreparations) {}

FileServer::~FileServer() {
    stopping.store(true);
    if (listenThread.joinable())
        listenThread.join();
    std::list<std::unique_ptr<Connection>> running;
    {
        std::lock_guard lock(mutex);
        for (auto& connection : connections)
            connection->stop.store(true);
        running = std::move(connections);
    }
    for (auto& connection : running)
        if (connection->thread.joinable())
            connection->thread.join();
    if (listenSocket != ENET_SOCKET_NULL)
        enet_socket_destroy(listenSocket);
}

bool FileServer::start(uint16_t listenPort) {
    port = listenPort;
    ENetSocket socket = enet_socket_create(ENET_SOCKET_TYPE_STREAM);
    if (socket == ENET_SOCKET_NULL)
        return false;
    enet_socket_set_option(socket, ENET_SOCKOPT_REUSEADDR, 1);
    ENetAddress address;
    address.host = ENET_HOST_ANY;
    address.port = port;
    if (enet_socket_bind(socket, &address) < 0 || enet_socket_listen(socket, 16) < 0) {
        enet_socket_destroy(socket);
        return false;
    }
    enet_socket_set_option(socket, ENET_SOCKOPT_NONBLOCK, 1);
    listenSocket = socket;
    listenThread = std::thread([this] { listen(); });
    return true;
}

std::string FileServer::issueTicket(uint32_t netId, std::string const& playerName,
                                    std::vector<ContentFile> const& offers) {
    std::string token = tokenSource ? tokenSource() : std::string();
    if (token.size() != ticketLength)
        return {};
    uint32_t now = transferTicks();
    Ticket ticket{token, netId, playerName, offers, now};
    std::lock_guard lock(mutex);
    std::erase_if(tickets,
                  [&](Ticket const& held) { return held.netId == netId || now - held.issuedAt > ticketAgeMs; });
    tickets.push_back(std::move(ticket));
    return token;
}

void FileServer::revoke(uint32_t netId, bool stop) {
    std::lock_guard lock(mutex);
    std::erase_if(tickets, [netId](Ticket const& held) { return held.netId == netId; });
    if (stop)
        for (auto& connection : connections)
            if (connection->netId.load() == netId)
                connection->stop.store(true);
}

void FileServer::poll() {
    std::vector<std::pair<bool, std::string>> lines;
    {
        std::lock_guard lock(mutex);
        lines = std::exchange(logQueue, {});
    }
    for (auto const& [isError, text] : lines) {
        if (isError)
            error(text);
        else
            info(text);
    }
}

void FileServer::say(bool isError, std::string text) {
    std::lock_guard lock(mutex);
    logQueue.emplace_back(isError, std::move(text));
}

void FileServer::reapConnections() {
    for (auto it = connections.begin(); it != connections.end();) {
        if ((*it)->done.load()) {
            (*it)->thread.join();
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

void FileServer::listen() {
    while (!stopping.load()) {
        enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE | ENET_SOCKET_WAIT_INTERRUPT;
        int waited = enet_socket_wait(listenSocket, &condition, 100);
        {
            std::lock_guard lock(mutex);
            reapConnections();
        }
        if (waited < 0 || !(condition & ENET_SOCKET_WAIT_RECEIVE))
            continue;
        ENetAddress from{};
        ENetSocket accepted = enet_socket_accept(listenSocket, &from);
        if (accepted == ENET_SOCKET_NULL)
            continue;
        std::lock_guard lock(mutex);
        if (!makeRoomFor(from.host)) {
            enet_socket_destroy(accepted);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->socket = accepted;
        connection->host = from.host;
        Connection& served = *connection;
        connections.push_back(std::move(connection));
        served.thread = std::thread([this, &served] { serve(served); });
    }
}

bool FileServer::makeRoomFor(enet_uint32 address) {
    // Connections told to stop end within a wait of their socket; until they are reaped they
    // hold a thread, so they count against a wider bound of their own.
    if (connections.size() >= 2 * mostConnections)
        return false;
    std::map<enet_uint32, size_t> held;
    size_t live = 0;
    for (auto const& connection : connections)
        if (!connection->stop.load()) {
            held[connection->host]++;
            live++;
        }
    size_t const fromThere = held[address];
    if (fromThere >= mostConnectionsPerAddress)
        return false;
    if (live < mostConnections)
        return true;
    // Every slot is held. One that has shown no ticket yet makes way: the oldest of the address
    // that holds the most, when that is more than this one holds. Strangers that trickle request
    // heads then keep out no player, whose head comes at once, unless they come from as many
    // addresses as there are slots; transfers under way are never cut short.
    Connection* making = nullptr;
    size_t mostHeld = fromThere;
    for (auto const& connection : connections) {
        if (connection->stop.load() || connection->ticketed.load())
            continue;
        size_t const count = held[connection->host];
        if (count > mostHeld) {
            making = connection.get();
            mostHeld = count;
        }
    }
    if (!making)
        return false;
    making->stop.store(true);
    return true;
}

void FileServer::serve(Connection& connection) {
    ENetSocket socket = connection.socket;
    enet_socket_set_option(socket, ENET_SOCKOPT_NONBLOCK, 1);
    auto close = [&] {
        enet_socket_destroy(socket);
        connection.done.store(true);
    };
    // The whole request has one limit: the idle limit alone would let a client that sends a byte
    // every few seconds hold one of the few connections for as long as it likes.
    uint32_t const requestBegan = transferTicks();
    auto requestTimeLeft = [&] {
        uint32_t spent = transferTicks() - requestBegan;
        return spent < requestLimitMs ? requestLimitMs - spent : 0;
    };
    unsigned char head[requestHeadBytes];
    if (!fileSocketReceive(socket, head, sizeof(head), connection.stop, requestIdleMs, requestHeadLimitMs) ||
        std::memcmp(head, fileTransferMagic, sizeof(fileTransferMagic)) != 0)
        return close();
    ByteReader reader(head, sizeof(head));
    reader.skip(4);
    std::string token = reader.readString(ticketLength);
    uint16_t count = reader.readU16();
    // Every held token is compared in full: how long the search takes tells nothing of them.
    auto findTicket = [&] {
        auto found = tickets.end();
        for (auto it = tickets.begin(); it != tickets.end(); ++it)
            if (equalInConstantTime(token, it->token) && found == tickets.end())
                found = it;
        return found;
    };
    // A request without a held token is refused before its ids are waited for.
    bool known = false;
    {
        std::lock_guard lock(mutex);
        known = findTicket() != tickets.end();
        connection.ticketed.store(known);
    }
    if (!known || count > mostRequestedIds)
        return close();
    std::string idBytes(size_t(count) * 2, '\0');
    if (count > 0 &&
        !fileSocketReceive(socket, idBytes.data(), idBytes.size(), connection.stop, requestIdleMs, requestTimeLeft()))
        return close();

    Ticket ticket;
    {
        // Taken only now, so a request cut off part way leaves its ticket to the next one; another
        // connection may have used it meanwhile.
        std::lock_guard lock(mutex);
        auto found = findTicket();
        if (found == tickets.end())
            return close();
        ticket = std::move(*found);
        tickets.erase(found);
        connection.netId.store(ticket.netId);
    }

    ByteReader idReader(idBytes);
    std::vector<uint16_t> ids(count);
    for (uint16_t& id : ids)
        id = idReader.readU16();
    std::string const name = escapeForLog(ticket.playerName);
    std::bitset<65536> counted;
    uint64_t total = 0;
    for (uint16_t id : ids)
        if (id < ticket.offers.size() && !counted.test(id)) {
            counted.set(id);
            total += ticket.offers[id].size;
        }
    say(false, "Sending " + std::to_string(count) + " files (" + transferSizeName(total) + ") to " + name);
    uint32_t began = transferTicks();

    uint64_t sentBytes = 0, sentFiles = 0;
    std::vector<std::string> failed;
    // The reader closes once it has taken the last bytes, which may still wait in the socket's
    // buffers: it gets the time the pace allows for what was sent, and some.
    auto closeWait = [&] {
        uint64_t const allowed = connection.sentBytes * 1000 / floorBytesPerSecond;
        return static_cast<uint32_t>(std::clamp<uint64_t>(allowed, leastCloseWaitMs, closeWaitMs));
    };
    bool intact = sendRecords(connection, ticket, ids, sentBytes, sentFiles, failed) &&
                  fileSocketAwaitClose(socket, connection.stop, closeWait());
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%.1f", static_cast<double>(transferTicks() - began) / 1000.0);
    if (intact)
        say(false, "Finished sending " + std::to_string(sentFiles) + " files to " + name + " in " + seconds +
                       " seconds, " + transferSizeName(sentBytes) + " after compression");
    else if (connection.tooSlow)
        say(true, "Sending files to " + name + " stopped part way through, they took them slower than " +
                      transferSizeName(floorBytesPerSecond) + " a second");
    else if (!connection.stop.load())
        say(true, "Sending files to " + name + " stopped part way through, the connection to them broke");
    for (std::string const& path : failed)
        say(true, "Couldn't send " + escapeForLog(path) + " to " + name + ", it changed since it was offered");
    close();
}

bool FileServer::sendRecords(Connection& connection, Ticket const& ticket, std::vector<uint16_t> const& ids,
                             uint64_t& sentBytes, uint64_t& sentFiles, std::vector<std::string>& failed) {
    // One ticket pulls each file once: a repeated id is answered with nothing, or a request
    // naming one 64 MiB file 4096 times would make the server read and send 256 GiB.
    std::bitset<65536> served;
    for (uint16_t id : ids) {
        bool valid = id < ticket.offers.size() && ticket.offers[id].id == id && !served.test(id);
        served.set(id);
        uint8_t mode = 0;
        uint32_t length = 0;
        std::shared_ptr<std::string const> packed;
        std::FILE* raw = nullptr;
        if (valid) {
            ContentFile const& offer = ticket.offers[id];
            Prepared prepared;
            if (prepare(connection, offer, prepared)) {
                if (prepared.data) {
                    packed = prepared.data;
                    length = static_cast<uint32_t>(packed->size());
                } else if ((raw = openAtLeast(offer.path, offer.size))) {
                    length = offer.size;
                }
            } else if (connection.stop.load()) {
                return false;
            }
            if (packed || raw)
                mode = prepared.mode;
            else
                failed.push_back(offer.path);
        }
        unsigned char head[7];
        writeHead(head, id, mode, length);
        bool sent = sendPaced(connection, head, sizeof(head));
        if (sent && packed)
            sent = sendPaced(connection, packed->data(), length);
        if (raw) {
            sent = sent && sendRawPieces(connection, raw, length);
            std::fclose(raw);
        }
        if (!sent)
            return false;
        sentBytes += 7 + length;
        if (mode != 0)
            sentFiles++;
    }
    return true;
}

// A raw file read again for each connection and sent a piece at a time, without a new CRC-32
// check. The head already promised `length` bytes: a file that has shrunk since breaks the
// connection, whose reader then asks for what is missing over ENet.
bool FileServer::sendRawPieces(Connection& connection, std::FILE* file, uint32_t length) {
    std::vector<unsigned char> piece(std::min<size_t>(rawPieceBytes, length));
    for (uint32_t left = length; left > 0;) {
        size_t want = std::min<size_t>(piece.size(), left);
        if (std::fread(piece.data(), 1, want, file) != want || !sendPaced(connection, piece.data(), want))
            return false;
        left -= static_cast<uint32_t>(want);
    }
    return true;
}

bool FileServer::sendPaced(Connection& connection, void const* data, uint64_t length) {
    // Only time spent sending counts: reading and packing a file is the server's own delay.
    uint32_t const began = transferTicks();
    uint64_t const before = connection.sentBytes;
    // Judged over windows of sending time: the socket's buffers take the first megabytes at
    // once, so an average over the whole transfer would let a slow reader go on for minutes.
    auto keepPace = [&](uint64_t sent) {
        uint64_t const spent = connection.sendingMs + (transferTicks() - began);
        uint64_t const window = spent - connection.paceWindowMs;
        if (window < paceWindowMs)
            return true;
        uint64_t const moved = before + sent - connection.paceWindowBytes;
        if (moved < floorBytesPerSecond * window / 1000) {
            connection.tooSlow = true;
            return false;
        }
        connection.paceWindowMs = spent;
        connection.paceWindowBytes = before + sent;
        return true;
    };
    bool const sent = fileSocketSend(connection.socket, data, length, connection.stop, sendIdleMs, keepPace);
    connection.sendingMs += transferTicks() - began;
    if (sent)
        connection.sentBytes += length;
    return sent;
}

bool FileServer::prepare(Connection& connection, ContentFile const& file, Prepared& prepared) {
    {
        std::lock_guard lock(mutex);
        auto found = preparedFiles.find(file.path);
        if (found != preparedFiles.end() && found->second.size == file.size && found->second.crc == file.crc) {
            found->second.lastUsed = ++cacheUses;
            prepared = found->second;
            return true;
        }
    }
    while (!preparing.try_acquire_for(std::chrono::milliseconds(100)))
        if (connection.stop.load())
            return false;
    struct Release {
        std::counting_semaphore<>& slots;
        ~Release() { slots.release(); }
    } release{preparing};
    std::string bytes;
    if (!readWholeFile(file.path, file.size, bytes) || getBufferChecksum(bytes.data(), bytes.size()) != file.crc)
        return false;
    uLongf packedLength = compressBound(file.size);
    std::string packed(packedLength, '\0');
    bool compressed = compress2(reinterpret_cast<Bytef*>(packed.data()), &packedLength,
                                reinterpret_cast<Bytef const*>(bytes.data()), file.size, Z_DEFAULT_COMPRESSION) == Z_OK;
    Prepared result{file.size, file.crc, 1, nullptr};
    if (compressed && static_cast<double>(packedLength) < 0.95 * static_cast<double>(file.size)) {
        packed.resize(packedLength);
        packed.shrink_to_fit(); // kept for long: without the room compressBound asked for
        result.mode = 2;
        result.data = std::make_shared<std::string const>(std::move(packed));
    }
    {
        auto cacheCost = [](auto const& entry) {
            return uint64_t(entry.first.size()) + (entry.second.data ? entry.second.data->size() : 0);
        };
        std::lock_guard lock(mutex);
        auto [entry, added] = preparedFiles.try_emplace(file.path);
        if (!added)
            cachedBytes -= cacheCost(*entry);
        entry->second = result;
        entry->second.lastUsed = ++cacheUses;
        cachedBytes += cacheCost(*entry);
        // The server may offer far more than it can hold: what was served longest ago goes (a
        // connection sending it keeps its own reference until it is done).
        while (cachedBytes > mostCachedBytes && !preparedFiles.empty()) {
            auto oldest =
                std::min_element(preparedFiles.begin(), preparedFiles.end(),
                                 [](auto const& a, auto const& b) { return a.second.lastUsed < b.second.lastUsed; });
            cachedBytes -= cacheCost(*oldest);
            preparedFiles.erase(oldest);
        }
    }
    prepared = result;
    return true;
}

} // namespace qvl::content
