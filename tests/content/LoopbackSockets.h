#pragma once

// Plain blocking POSIX sockets on 127.0.0.1 for the content transfer's tests: a client of the
// game's file server written without any of the game's code, so that a misreading of the byte
// layout on both sides cannot pass.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include <zlib.h>

namespace qvl::content::test {

// zlib's CRC-32 of the bytes, as offers list it.
inline uint32_t crcOf(std::string const& bytes) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<Bytef const*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Little-endian pieces of hand-made messages.
inline std::string le16(uint16_t value) { return {char(value & 0xff), char(value >> 8)}; }
inline std::string le32(uint32_t value) { return le16(uint16_t(value & 0xffff)) + le16(uint16_t(value >> 16)); }
// The head of one record of the answer: id, mode, length.
inline std::string head(uint16_t id, uint8_t mode, uint32_t length) { return le16(id) + char(mode) + le32(length); }

// One TCP socket, closed when this goes.
class Tcp {
public:
    Tcp() = default;
    explicit Tcp(int descriptor) : fd(descriptor) { limitWaits(); }
    Tcp(Tcp&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Tcp& operator=(Tcp&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Tcp() { close(); }

    // Connected to 127.0.0.1 at `port`, or not valid; from 127.0.0.`fromHost` when it is given,
    // so that a test can play many addresses.
    static Tcp connectTo(int port, uint8_t fromHost = 0) {
        int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(port);
        sockaddr_in from = loopback(0);
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + fromHost);
        if ((fromHost != 0 && ::bind(descriptor, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0) ||
            ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(descriptor);
            return Tcp();
        }
        return Tcp(descriptor);
    }
    // A listening socket on 127.0.0.1 at `port`.
    static Tcp listenOn(int port) {
        int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        sockaddr_in address = loopback(port);
        if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(descriptor, 16) != 0) {
            ::close(descriptor);
            return Tcp();
        }
        return Tcp(descriptor);
    }
    Tcp accept() const { return Tcp(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)); }

    bool valid() const { return fd >= 0; }
    int descriptor() const { return fd; }
    bool send(std::string const& bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t count = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (count <= 0)
                return false;
            done += size_t(count);
        }
        return true;
    }
    // Exactly `count` bytes, or fewer when the peer closed, failed or went quiet for 20 s.
    std::string read(size_t count) const {
        std::string bytes(count, '\0');
        size_t done = 0;
        while (done < count) {
            ssize_t got = ::recv(fd, bytes.data() + done, count - done, 0);
            if (got <= 0)
                break;
            done += size_t(got);
        }
        bytes.resize(done);
        return bytes;
    }
    // Everything until the peer closes (or 20 s of quiet).
    std::string readToEnd() const {
        std::string bytes;
        char buffer[65536];
        ssize_t got;
        while ((got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0)
            bytes.append(buffer, size_t(got));
        return bytes;
    }
    // True when the peer closes (or resets) before sending another byte; false when a byte comes
    // or it stays quiet for 20 s.
    bool closesWithoutAByte() const {
        char byte;
        ssize_t got = ::recv(fd, &byte, 1, 0);
        return got == 0 || (got < 0 && errno == ECONNRESET);
    }
    // Small receive buffer, so that a peer's sends stall soon once this stops reading.
    void shrinkReceiveBuffer() const {
        int size = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    }
    void close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    void limitWaits() const {
        timeval limit{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    }

    int fd = -1;
};

} // namespace qvl::content::test
