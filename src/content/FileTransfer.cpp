/*
 * Moves bytes over a non-blocking socket by looping over short waits and partial transfers, with
 * progress kept in local variables. Sending tries the socket first and waits only when it takes
 * nothing, while receiving waits first and reads only once the socket is readable. Time limits
 * subtract transferTicks values as unsigned numbers, so they hold across a wrap: from 4294967290
 * to 10 is 16 ms.
 */
#include "content/FileTransfer.h"

#include <algorithm>

#include "content/TransferClock.h"

namespace qvl::content {

namespace {

constexpr uint64_t largestSocketPiece = 65536;
constexpr uint32_t longestWaitMs = 100;

} // namespace

bool fileSocketSend(ENetSocket socket, void const* data, uint64_t length, std::atomic<bool> const& stop,
                    uint32_t idleMs, std::function<bool(uint64_t)> const& keepGoing) {
    auto const* bytes = static_cast<unsigned char const*>(data);
    uint64_t sent = 0;
    uint32_t lastProgress = transferTicks();
    while (sent < length) {
        if (stop.load() || (keepGoing && !keepGoing(sent)))
            return false;
        ENetBuffer buffer;
        buffer.data = const_cast<unsigned char*>(bytes + sent);
        // A length of 150000 goes out as 65536, 65536 and 18928 bytes when the socket takes each
        // piece whole; a partial send just moves the next start.
        buffer.dataLength = static_cast<size_t>(std::min(length - sent, largestSocketPiece));
        int count = enet_socket_send(socket, nullptr, &buffer, 1);
        if (count < 0)
            return false;
        if (count > 0) {
            sent += static_cast<uint64_t>(count);
            lastProgress = transferTicks();
            continue;
        }
        // A count of 0 means the socket can take nothing now, which is not an error. Idle time is
        // tested before the wait, so the call can outlast idleMs by about one wait.
        if (transferTicks() - lastProgress > idleMs)
            return false;
        enet_uint32 condition = ENET_SOCKET_WAIT_SEND;
        if (enet_socket_wait(socket, &condition, longestWaitMs) < 0)
            return false;
    }
    return true;
}

bool fileSocketReceive(ENetSocket socket, void* target, uint64_t length, std::atomic<bool> const& stop, uint32_t idleMs,
                       uint32_t limitMs) {
    auto* bytes = static_cast<unsigned char*>(target);
    uint64_t received = 0;
    uint32_t const began = transferTicks();
    uint32_t lastProgress = began;
    while (received < length) {
        if (stop.load() || transferTicks() - began > limitMs)
            return false;
        // The wait overwrites condition with what happened, so it is set afresh on each pass.
        // Asking for interrupts keeps a signal from counting as a socket error.
        enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE | ENET_SOCKET_WAIT_INTERRUPT;
        if (enet_socket_wait(socket, &condition, longestWaitMs) < 0)
            return false;
        if (condition & ENET_SOCKET_WAIT_RECEIVE) {
            ENetBuffer buffer;
            buffer.data = bytes + received;
            buffer.dataLength = static_cast<size_t>(std::min(length - received, largestSocketPiece));
            int count = enet_socket_receive(socket, nullptr, &buffer, 1);
            // The socket was just reported readable, so 0 bytes here means the peer closed before
            // the full length arrived.
            if (count <= 0)
                return false;
            received += static_cast<uint64_t>(count);
            lastProgress = transferTicks();
        } else if (transferTicks() - lastProgress > idleMs) {
            return false;
        }
    }
    return true;
}

bool fileSocketAwaitClose(ENetSocket socket, std::atomic<bool> const& stop, uint32_t limitMs) {
    uint32_t began = transferTicks();
    unsigned char discard[64];
    while (!stop.load() && transferTicks() - began < limitMs) {
        enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE | ENET_SOCKET_WAIT_INTERRUPT;
        if (enet_socket_wait(socket, &condition, longestWaitMs) < 0)
            return false;
        if (!(condition & ENET_SOCKET_WAIT_RECEIVE))
            continue;
        ENetBuffer buffer;
        buffer.data = discard;
        buffer.dataLength = sizeof(discard);
        // Bytes still queued must be read away before the 0 that marks the close can appear.
        int count = enet_socket_receive(socket, nullptr, &buffer, 1);
        if (count == 0)
            return true;
        if (count < 0)
            return false;
    }
    return false;
}

} // namespace qvl::content
