/*
 * Runs the file socket helpers over real loopback connections, where a wrong result shows in the
 * bytes or in the time taken. Each test connects a fresh pair and calls a helper on the
 * non-blocking end with a stop flag and a limit in milliseconds, while the peer end sends, reads
 * or closes. Upper time bounds tell an early return from one that used up its limit, and a lower
 * bound shows that a limit was really waited out.
 */
#include "content/FileTransfer.h"

#include <fcntl.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "LoopbackSockets.h"
#include "support/TestSupport.h"

namespace qvl::content {
namespace {

using test::Tcp;
using Clock = std::chrono::steady_clock;

// Two connected sockets on 127.0.0.1: `ours` non-blocking, as the helpers take it, and the peer.
struct SocketPair {
    // One thread can do both ends because the listener already exists when the peer connects: the
    // connection waits in its queue until accept takes it.
    SocketPair() {
        int port = qvl::test::freeLoopbackPort();
        Tcp listener = Tcp::listenOn(port);
        peer = Tcp::connectTo(port);
        ours = listener.accept();
        ::fcntl(ours.descriptor(), F_SETFL, ::fcntl(ours.descriptor(), F_GETFL) | O_NONBLOCK);
    }
    Tcp ours, peer;
};

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST(FileSocket, LengthZeroAndStop) {
    SocketPair pair;
    ASSERT_TRUE(pair.ours.valid() && pair.peer.valid());
    std::atomic<bool> stop{true};
    char buffer[4] = {'a', 'b', 'c', 'd'};
    // A length of zero succeeds even with the stop flag set.
    EXPECT_TRUE(fileSocketSend(pair.ours.descriptor(), buffer, 0, stop, 1000));
    EXPECT_TRUE(fileSocketReceive(pair.ours.descriptor(), buffer, 0, stop, 1000));
    ASSERT_TRUE(pair.peer.send("wxyz"));
    // With a length above zero the flag wins, even though four bytes are ready to read.
    EXPECT_FALSE(fileSocketReceive(pair.ours.descriptor(), buffer, 4, stop, 1000));
    EXPECT_FALSE(fileSocketSend(pair.ours.descriptor(), buffer, 4, stop, 1000));
    // Neither touched the socket: the peer's bytes are still there, and nothing went to it.
    stop = false;
    ASSERT_TRUE(fileSocketReceive(pair.ours.descriptor(), buffer, 4, stop, 5000));
    EXPECT_EQ(std::string(buffer, 4), "wxyz");
    ASSERT_TRUE(fileSocketSend(pair.ours.descriptor(), "!", 1, stop, 5000));
    EXPECT_EQ(pair.peer.read(1), "!");
}

TEST(FileSocket, PeerClosingEndsAReceiveAtOnce) {
    SocketPair pair;
    std::atomic<bool> stop{false};
    ASSERT_TRUE(pair.peer.send("half"));
    pair.peer.close();
    char buffer[8];
    auto start = Clock::now();
    // Four of the eight bytes arrive before the end of the stream, so a partial read counts as
    // failure.
    EXPECT_FALSE(fileSocketReceive(pair.ours.descriptor(), buffer, sizeof(buffer), stop, 30000));
    EXPECT_LT(secondsSince(start), 10.0);
}

TEST(FileSocket, AwaitClose) {
    {
        SocketPair pair;
        std::atomic<bool> stop{false};
        // These bytes lie ahead of the close, so the helper has to get past unread data to see it.
        ASSERT_TRUE(pair.peer.send(std::string(200, 'x')));
        pair.peer.close();
        auto start = Clock::now();
        EXPECT_TRUE(fileSocketAwaitClose(pair.ours.descriptor(), stop, 30000));
        EXPECT_LT(secondsSince(start), 10.0);
    }
    {
        SocketPair pair;
        std::atomic<bool> stop{false};
        ASSERT_TRUE(pair.peer.send("still here"));
        auto start = Clock::now();
        EXPECT_FALSE(fileSocketAwaitClose(pair.ours.descriptor(), stop, 300));
        EXPECT_GE(secondsSince(start), 0.29);
    }
}

} // namespace
} // namespace qvl::content
