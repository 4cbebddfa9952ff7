#include "online/ServerLinks.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

#include "core/Logger.h"
#include "core/StringFunctions.h"

namespace qvl::online {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex queuedLock;
// Empty means that nothing waits, so no separate flag has to be kept in step.
std::string queuedLink;

constexpr char serverLinkMagic[4] = {'Q', 'v', 'l', 'L'};
constexpr size_t longestLink = 512;
constexpr int idleMs = 2000;
// A sleeping poll doesn't see the stop flag, so waits are cut into slices of this length; it sets
// how soon stop() gets its thread back.
constexpr int waitSliceMs = 100;
constexpr int connectLimitMs = 1500;
// A peer that trickles a byte just inside the idle limit would otherwise hold the listener for
// minutes: one exchange never takes longer than this in all.
constexpr auto exchangeLimit = std::chrono::seconds(10);

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// F_SETFL replaces the whole set of flags, so the present ones are read first and kept.
bool makeNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Moves exactly `length` bytes over a non-blocking socket, waiting in slices of 100 ms. False
// when `stop` is set, on an error, when the peer closes while receiving, or when nothing moved
// for longer than idleMs, or past `deadline`. POSIX calls rather than ENet's wrappers: ENet's
// receive cannot tell a closed connection from a quiet one.
bool transfer(int fd, char* data, size_t length, bool sending, std::atomic<bool> const& stop,
              Clock::time_point deadline) {
    size_t done = 0;
    Clock::time_point lastProgress = Clock::now();
    while (done < length) {
        if (stop)
            return false;
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process; with it, send fails and the loop returns false.
        ssize_t moved =
            sending ? ::send(fd, data + done, length - done, MSG_NOSIGNAL) : ::recv(fd, data + done, length - done, 0);
        if (moved > 0) {
            done += static_cast<size_t>(moved);
            lastProgress = Clock::now();
            continue;
        }
        if (moved == 0 && !sending)
            return false;
        if (moved < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        // Only a pass that moved nothing gets here, so the time limits don't interrupt bytes that
        // keep flowing; `length` ends those.
        Clock::time_point const now = Clock::now();
        if (now - lastProgress > std::chrono::milliseconds(idleMs) || now > deadline)
            return false;
        // Whether the slice ran out, the socket became ready or the peer hung up isn't examined
        // here: the next send or recv finds out.
        pollfd wait{fd, static_cast<short>(sending ? POLLOUT : POLLIN), 0};
        if (poll(&wait, 1, waitSliceMs) < 0 && errno != EINTR)
            return false;
    }
    return true;
}

bool sendAll(int fd, char const* data, size_t length, std::atomic<bool> const& stop, Clock::time_point deadline) {
    return transfer(fd, const_cast<char*>(data), length, true, stop, deadline);
}

bool receiveAll(int fd, char* data, size_t length, std::atomic<bool> const& stop, Clock::time_point deadline) {
    return transfer(fd, data, length, false, stop, deadline);
}

// Reads one request from an accepted connection; "" when it is not a valid one.
std::string readRequest(int fd, std::atomic<bool> const& stop, Clock::time_point deadline) {
    unsigned char header[6];
    if (!receiveAll(fd, reinterpret_cast<char*>(header), sizeof header, stop, deadline) ||
        std::memcmp(header, serverLinkMagic, 4) != 0)
        return {};
    // The low byte comes first, as passServerLinkToRunningGame writes it: 44 and 1 give 44 + 256 =
    // 300. Two bytes can say up to 65535, so the range is checked before anything is allocated or
    // read.
    size_t length = header[4] | (static_cast<size_t>(header[5]) << 8);
    if (length < 1 || length > longestLink)
        return {};
    std::string link(length, '\0');
    if (!receiveAll(fd, link.data(), length, stop, deadline))
        return {};
    return isServerLink(link) ? link : std::string();
}

} // namespace

int serverLinkPortFromEnvironment() {
    char const* value = std::getenv("QVL_LINK_PORT");
    if (!value)
        return serverLinkPort;
    std::string_view const text(value);
    int port = 0;
    // from_chars skips no blanks and stops at the first character that doesn't fit, so comparing
    // `end` with the end of the text refuses "28766x", which would otherwise pass as 28766.
    auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (problem == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 65535)
        return port;
    error("QVL_LINK_PORT " + escapeForLog(std::string(text)) + " isn't a port, links go over " +
          std::to_string(serverLinkPort));
    return serverLinkPort;
}

// Both the sender and the listener apply this test. Seven bytes are the six of the prefix and at
// least one more.
bool isServerLink(std::string const& link) {
    return link.size() >= 7 && link.size() <= longestLink && lowercase(link.substr(0, 6), false) == "qvl://";
}

void queueServerLink(std::string const& link) {
    std::lock_guard lock(queuedLock);
    queuedLink = link;
}

bool serverLinkWaiting() {
    std::lock_guard lock(queuedLock);
    return !queuedLink.empty();
}

bool takeServerLink(std::string& link) {
    std::lock_guard lock(queuedLock);
    if (queuedLink.empty())
        return false;
    link = std::move(queuedLink);
    // A moved-from string has no guaranteed content, and one left non-empty would look like
    // another waiting link.
    queuedLink.clear();
    return true;
}

bool passServerLinkToRunningGame(std::string const& link, int port) {
    if (!isServerLink(link))
        return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Closes the socket on every return below, the successful one included.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    if (!makeNonBlocking(fd))
        return false;
    sockaddr_in address = loopback(port);
    // A non-blocking connect usually fails with EINPROGRESS, which only means that the outcome
    // comes later; the loop below waits for it.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)
        return false;

    Clock::time_point const started = Clock::now();
    for (;;) {
        if (Clock::now() - started >= std::chrono::milliseconds(connectLimitMs))
            return false;
        pollfd wait{fd, POLLOUT, 0};
        int ready = poll(&wait, 1, waitSliceMs);
        if (ready < 0 && errno != EINTR)
            return false;
        // A failed attempt wakes poll too, so readiness alone proves nothing; SO_ERROR holds the
        // attempt's actual result.
        if (ready > 0) {
            int problem = 0;
            socklen_t size = sizeof problem;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &problem, &size) == 0 && problem != 0)
                return false;
            break;
        }
    }

    std::atomic<bool> neverStop{false};
    std::string request(serverLinkMagic, 4);
    // A 300-byte link (0x012C) is announced as 0x2C, then 0x01; longestLink keeps the length well
    // inside two bytes.
    request += static_cast<char>(link.size() & 0xff);
    request += static_cast<char>(link.size() >> 8);
    request += link;
    char reply[5];
    Clock::time_point const deadline = Clock::now() + exchangeLimit;
    bool const handed = sendAll(fd, request.data(), request.size(), neverStop, deadline) &&
                        receiveAll(fd, reply, sizeof reply, neverStop, deadline) &&
                        std::memcmp(reply, serverLinkMagic, 4) == 0 && reply[4] == 1;
    if (handed)
        info("The game was already open, handed it " + escapeForLog(link));
    return handed;
}

ServerLinkListener::~ServerLinkListener() { stop(); }

bool ServerLinkListener::start(int port) {
    if (socket >= 0)
        return true;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    // A relaunched program must not inherit the port.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    int on = 1;
    // Lets a restarted game bind again while old connections on the port linger in TIME_WAIT; a
    // port with a live listener is still refused.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
        !makeNonBlocking(fd)) {
        close(fd);
        return false;
    }
    socket = fd;
    // stop() leaves the flag set, so it is cleared before the thread starts, or a second start
    // would end its loop at once. `socket` is likewise set first, because the thread reads it.
    stopFlag = false;
    thread = std::thread([this] { listen(); });
    return true;
}

// The thread is joined before the socket closes, so it never polls a descriptor number that may
// already belong to something else. The -1 lets start() open a new socket later.
void ServerLinkListener::stop() {
    stopFlag = true;
    if (thread.joinable())
        thread.join();
    if (socket >= 0) {
        close(socket);
        socket = -1;
    }
}

void ServerLinkListener::listen() {
    while (!stopFlag) {
        pollfd wait{socket, POLLIN, 0};
        if (poll(&wait, 1, waitSliceMs) <= 0)
            continue;
        // An accepted socket doesn't take over the listening socket's non-blocking mode on Linux,
        // and transfer needs it: a blocking recv would ignore both the stop flag and the limits.
        int connection = accept4(socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        Clock::time_point const deadline = Clock::now() + exchangeLimit;
        std::string link = readRequest(connection, stopFlag, deadline);
        if (!link.empty()) {
            // Queued before the reply, so an acknowledged link is always waiting for the client;
            // a reply that cannot be delivered still leaves it queued.
            queueServerLink(link);
            char const reply[5] = {serverLinkMagic[0], serverLinkMagic[1], serverLinkMagic[2], serverLinkMagic[3], 1};
            sendAll(connection, reply, sizeof reply, stopFlag, deadline);
        }
        close(connection);
    }
}

} // namespace qvl::online
