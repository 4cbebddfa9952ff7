// Handing a "qvl://" link from a second copy of the game to a running one over loopback TCP.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "online/ServerLinks.h"
#include "support/TestSupport.h"

namespace qvl::online {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int listenOn(int port, int backlog) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(port);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd, backlog), 0);
    return fd;
}

std::string request(std::string const& link) {
    std::string bytes = "QvlL";
    bytes += static_cast<char>(link.size() & 0xff);
    bytes += static_cast<char>(link.size() >> 8);
    return bytes + link;
}

// Sends raw bytes to the listener as a second copy would, ends its own sending, and returns all
// that came back before the listener closed.
std::string handOffRaw(int port, std::string const& bytes) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    shutdown(fd, SHUT_WR);
    std::string reply;
    char buffer[64];
    ssize_t got;
    while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0)
        reply.append(buffer, static_cast<size_t>(got));
    // Closed, or reset when the listener left part of a refused request unread; never timed out.
    EXPECT_TRUE(got == 0 || errno == ECONNRESET) << std::strerror(errno);
    close(fd);
    return reply;
}

std::string takeLink() {
    std::string link;
    takeServerLink(link);
    return link;
}

class LinkHandOff : public ::testing::Test {
protected:
    void SetUp() override {
        takeLink();
        ASSERT_TRUE(listener.start(port));
    }
    void TearDown() override {
        listener.stop();
        takeLink();
    }
    int port = test::freeLoopbackPort();
    ServerLinkListener listener;
};

TEST_F(LinkHandOff, ValidLinksAreHandedOverAndOthersAreNot) {
    struct Case {
        std::string link;
        bool handed;
    } const cases[] = {
        {"qvl://127.0.0.1:8765", true},
        {"QVL://127.0.0.1:8765", true},
        {"qvl://", false},
        {"qvl://" + std::string(506, 'a'), true},
        {"qvl://" + std::string(507, 'a'), false},
        {"http://127.0.0.1:8765", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.link.substr(0, 24) + " (" + std::to_string(c.link.size()) + " bytes)");
        EXPECT_EQ(passServerLinkToRunningGame(c.link, port), c.handed);
        EXPECT_EQ(takeLink(), c.handed ? c.link : "");
    }
}

TEST_F(LinkHandOff, TheListenerRepliesOnlyToAWholeValidRequest) {
    std::string const link = "qvl://127.0.0.1:8765";
    std::string announced513 = request("qvl://" + std::string(507, 'a'));
    std::string wrongMagic = request(link);
    wrongMagic[3] = 'l';
    struct Case {
        char const* what;
        std::string bytes;
        std::string reply;
    } const cases[] = {
        {"a valid request", request(link), std::string("QvlL\x01", 5)},
        {"the bare scheme", request("qvl://"), ""},
        {"513 bytes announced", announced513, ""},
        {"a wrong magic", wrongMagic, ""},
        {"a length of 0", std::string("QvlL\0\0", 6), ""},
        {"20 announced, 10 sent", request(link).substr(0, 16), ""},
        {"half a header", "Qvl", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(handOffRaw(port, c.bytes), c.reply);
        EXPECT_EQ(takeLink(), c.reply.empty() ? "" : link);
    }
    handOffRaw(port, request("qvl://first"));
    handOffRaw(port, request("qvl://second"));
    EXPECT_EQ(takeLink(), "qvl://second");
}

// A request trickled a byte at a time, each just inside the idle limit, is cut off as a whole
// rather than holding the listener for as long as the sender likes.
TEST_F(LinkHandOff, ATrickledRequestIsCutOff) {
    std::string const bytes = request("qvl://127.0.0.1:8765");
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    size_t sent = 0;
    for (; sent < bytes.size(); sent++) {
        if (send(fd, bytes.data() + sent, 1, MSG_NOSIGNAL) != 1)
            break;
        std::this_thread::sleep_for(900ms); // each pause well inside the 2 s idle limit
        pollfd closed{fd, POLLIN, 0};
        if (poll(&closed, 1, 0) > 0)
            break; // the listener gave up on it
    }
    EXPECT_LT(sent, bytes.size() - 1) << "the whole request went through";
    char reply[5];
    EXPECT_LE(recv(fd, reply, sizeof reply, MSG_DONTWAIT), 0);
    close(fd);
    EXPECT_EQ(takeLink(), "");
}

TEST_F(LinkHandOff, ASecondListenerCannotTakeThePortAndTheSocketIsNotInherited) {
    ServerLinkListener second;
    EXPECT_FALSE(second.start(port));
    second.stop();
    int flags = fcntl(listener.listeningSocket(), F_GETFD);
    EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC));
    listener.stop();
    listener.stop();
    EXPECT_EQ(listener.listeningSocket(), -1);
}

// What goes over the wire, seen by a plain socket standing in for the running copy.
TEST(LinkHandOffWire, TheRequestIsMagicLengthAndLink) {
    int const port = test::freeLoopbackPort();
    int server = listenOn(port, 4);
    std::string received;
    std::thread running([&] {
        int connection = accept(server, nullptr, nullptr);
        char buffer[26];
        size_t got = 0;
        while (got < sizeof buffer) {
            ssize_t n = recv(connection, buffer + got, sizeof buffer - got, 0);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        received.assign(buffer, got);
        send(connection, "QvlL\x01", 5, MSG_NOSIGNAL);
        close(connection);
    });
    EXPECT_TRUE(passServerLinkToRunningGame("qvl://127.0.0.1:8765", port));
    running.join();
    close(server);
    EXPECT_EQ(received, std::string("\x51\x76\x6c\x4c\x14\x00", 6) + "qvl://127.0.0.1:8765");
}

TEST(LinkHandOffWire, WithoutARunningCopyTheSecondCopyStartsOnItsOwn) {
    // Nothing listens: refused at once.
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(passServerLinkToRunningGame("qvl://a", test::freeLoopbackPort()));
    EXPECT_LT(Clock::now() - start, 1400ms);

    // A port whose queue is full never completes the connection: given up after 1.5 s.
    int const port = test::freeLoopbackPort();
    int server = listenOn(port, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; i++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address = loopback(port);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(100ms); // lets the kernel settle the fillers' handshakes
    start = Clock::now();
    EXPECT_FALSE(passServerLinkToRunningGame("qvl://a", port));
    auto waited = Clock::now() - start;
    EXPECT_GE(waited, 1400ms);
    EXPECT_LT(waited, 10s);
    for (int fd : fillers)
        close(fd);
    close(server);
}

} // namespace
} // namespace qvl::online
