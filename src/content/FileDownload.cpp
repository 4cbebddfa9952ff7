/*
 * Runs one TCP connection on a worker thread: connect, send a single request with the ticket and
 * the ids, then read one record per wanted file in the order asked. Each record passes through
 * length check, unpacking, CRC-32 check and writing before its id is handed over. The owner's
 * thread shares only the atomics and the two lists behind the mutex. A bad file costs just that
 * file, while a broken or unexpected stream ends the whole run.
 */
#include "content/FileDownload.h"

#include <algorithm>
#include <utility>

#include <zlib.h>

#include "content/FileTransfer.h"
#include "content/TransferClock.h"
#include "core/AtomicFile.h"
#include "core/ByteReader.h"
#include "core/FileFunctions.h"
#include "core/StringFunctions.h"

namespace qvl::content {

namespace {

constexpr uint32_t connectLimitMs = 5000;
constexpr uint32_t idleLimitMs = 30000;
constexpr uint64_t receivePiece = 65536;

// Closes the socket when the thread leaves, whichever way.
class SocketCloser {
public:
    explicit SocketCloser(ENetSocket socket) : socket(socket) {}
    ~SocketCloser() { enet_socket_destroy(socket); }
    SocketCloser(SocketCloser const&) = delete;
    SocketCloser& operator=(SocketCloser const&) = delete;

private:
    ENetSocket socket;
};

std::string addressText(ENetAddress const& address) {
    char host[64] = {};
    std::string text = enet_address_get_host_ip(&address, host, sizeof(host)) == 0 ? host : "the server";
    return text + ":" + std::to_string(address.port);
}

} // namespace

FileDownload::FileDownload(ENetAddress address, std::string ticket, std::vector<Wanted> wanted)
    : address(address), ticket(std::move(ticket)), wanted(std::move(wanted)) {
    // Started in the body and not in the initializer list, because run() uses members declared
    // after the thread, which must be constructed first.
    thread = std::thread([this] { run(); });
}

FileDownload::~FileDownload() {
    // The flag has to be set before the join, or this would wait for the whole download. The join
    // keeps the members alive until run() has left them.
    stop.store(true);
    if (thread.joinable())
        thread.join();
}

std::vector<uint16_t> FileDownload::takeWritten() {
    std::lock_guard lock(mutex);
    return std::exchange(written, {});
}

std::vector<std::string> FileDownload::takeProblems() {
    std::lock_guard lock(mutex);
    return std::exchange(problems, {});
}

void FileDownload::problem(std::string text) {
    // Takes the mutex itself, so it must not be called with the mutex held.
    std::lock_guard lock(mutex);
    problems.push_back(std::move(text));
}

void FileDownload::run() {
    ENetSocket socket = enet_socket_create(ENET_SOCKET_TYPE_STREAM);
    if (socket == ENET_SOCKET_NULL) {
        problem("Couldn't make a socket to download the server's files with");
        finished.store(true);
        return;
    }
    {
        SocketCloser closer(socket);
        std::string where = addressText(address);
        // Set before connecting, so that connecting returns at once and the loop below can watch
        // both the limit and the stop flag.
        enet_socket_set_option(socket, ENET_SOCKOPT_NONBLOCK, 1);
        bool connected = enet_socket_connect(socket, &address) == 0;
        uint32_t began = transferTicks();
        bool writable = false;
        // Unsigned subtraction survives the tick counter wrapping: from 4294967000 to 704 is still
        // 1000 ms.
        while (connected && !writable && !stop.load() && transferTicks() - began < connectLimitMs) {
            // The wait overwrites the condition with what happened, so it is set anew each turn.
            // The 100 ms slices bound how late a stop is noticed.
            enet_uint32 condition = ENET_SOCKET_WAIT_SEND;
            if (enet_socket_wait(socket, &condition, 100) < 0)
                connected = false;
            else
                writable = (condition & ENET_SOCKET_WAIT_SEND) != 0;
        }
        int pending = 0;
        // A refused connection makes the socket writable too; only the pending error tells it from
        // a made one.
        if (writable && enet_socket_get_option(socket, ENET_SOCKOPT_ERROR, &pending) == 0 && pending != 0)
            writable = false;
        if (!connected || !writable) {
            if (!stop.load())
                problem("Couldn't reach the server's file transfer at " + where + " over TCP");
            finished.store(true);
            return;
        }

        // The server reads a fixed head of 4 + 32 + 2 bytes and then two bytes per id, so three
        // files make 44 bytes. The order here must match that.
        ByteWriter request;
        request.writeBytes(fileTransferMagic, sizeof(fileTransferMagic));
        request.writeBytes(ticket.data(), ticket.size());
        request.writeU16(static_cast<uint16_t>(wanted.size()));
        for (Wanted const& file : wanted)
            request.writeU16(file.file.id);
        if (!fileSocketSend(socket, request.data().data(), request.size(), stop, idleLimitMs)) {
            if (!stop.load())
                problem("The server's file transfer at " + where + " hung up before it was asked for anything");
            finished.store(true);
            return;
        }
        uint64_t base = 0;
        for (Wanted const& file : wanted)
            if (!receiveFile(socket, file, base))
                break;
    }
    // The socket is closed by now, whether or not the loop broke off; the server waits for that
    // close before it counts the transfer as finished.
    finished.store(true);
}

// True means the record was consumed to its end, even when its file was rejected, so the next head
// starts where it should. False means the position in the stream can't be relied on or the thread
// is stopping.
bool FileDownload::receiveFile(ENetSocket socket, Wanted const& file, uint64_t& base) {
    unsigned char head[7];
    if (!fileSocketReceive(socket, head, sizeof(head), stop, idleLimitMs)) {
        if (!stop.load())
            problem("The server stopped sending files part way through");
        return false;
    }
    ByteReader reader(head, sizeof(head));
    uint16_t id = reader.readU16();
    uint8_t mode = reader.readU8();
    uint32_t length = reader.readU32();
    uint32_t size = file.file.size;
    // The length is checked against the offered size before memory is taken for it. For a file of
    // 1000 bytes, mode 1 must announce exactly 1000, and mode 2 at most what zlib could need for
    // 1000.
    bool nothing = mode == 0 && length == 0;
    bool raw = mode == 1 && length == size;
    bool packed = mode == 2 && length >= 1 && length <= compressBound(size);
    if (id != file.file.id || !(nothing || raw || packed)) {
        problem("The server sent something that wasn't the file it was asked for, giving up on the rest");
        return false;
    }
    // The server has no bytes for this file; its id stays out of the written list and the base
    // stays put.
    if (nothing)
        return true;
    std::string received(length, '\0');
    for (uint64_t done = 0; done < length;) {
        uint64_t piece = std::min<uint64_t>(length - done, receivePiece);
        if (!fileSocketReceive(socket, received.data() + done, piece, stop, idleLimitMs)) {
            if (!stop.load())
                problem("The server stopped sending files part way through");
            return false;
        }
        done += piece;
        // Scaled to the unpacked size: with 400000 packed bytes for a file of 1000000, the first
        // 65536 count as 163840.
        progress.store(base + done * size / length);
    }
    // Counted before the checks, so a file rejected below still moves the progress on.
    base += size;
    progress.store(base);
    std::string const path = escapeForLog(file.file.path);
    std::string bytes;
    if (packed) {
        bytes.assign(size, '\0');
        // Goes in as the room available and comes back as the bytes produced; a stream that
        // unpacks to fewer than offered is rejected as well.
        uLongf unpacked = size;
        if (uncompress(reinterpret_cast<Bytef*>(bytes.data()), &unpacked,
                       reinterpret_cast<Bytef const*>(received.data()), length) != Z_OK ||
            unpacked != size) {
            problem("Server's " + path + " didn't unpack, not keeping it");
            return true;
        }
    } else {
        bytes = std::move(received);
    }
    if (getBufferChecksum(bytes.data(), bytes.size()) != file.file.crc) {
        problem("Server's " + path + " didn't match the checksum it listed, not keeping it");
        return true;
    }
    if (!writeFileAtomic(file.localPath, bytes)) {
        problem("Couldn't write " + escapeForLog(file.localPath));
        return true;
    }
    // The id is added only after the file is on disk, so the owner can use the copy as soon as it
    // takes the id. The lock is not held during the write.
    std::lock_guard lock(mutex);
    written.push_back(file.file.id);
    return true;
}

} // namespace qvl::content
