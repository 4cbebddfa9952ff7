#pragma once

// A file server on a free loopback port, for the fuzzer of its request reader and for the
// regression test that replays its corpus. It offers three files of the working directory (10
// bytes raw, 64 KiB of zeros compressed, one missing); every input gets a fresh ticket with the
// token `token`. An input is a byte whose bit 0 puts "QvlF" and the token in front, then the
// bytes sent as the request; the client then closes its sending side and reads to the end.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "content/FileServer.h"
#include "core/FileFunctions.h"

namespace qvl::fuzz {

class FileServerRequestWorld {
public:
    static constexpr char token[] = "0123456789abcdef0123456789abcdef";

    // Writes the offered files into the working directory; check `started()`.
    FileServerRequestWorld() {
        std::string const ten = "0123456789", zeros(65536, '\0');
        std::filesystem::create_directories("Add-ons/Fuzz");
        std::ofstream("Add-ons/Fuzz/ten.png", std::ios::binary) << ten;
        std::ofstream("Add-ons/Fuzz/zeros.png", std::ios::binary) << zeros;
        offers = {{0, "Add-ons/Fuzz/ten.png", 3, 10, getBufferChecksum(ten.data(), ten.size())},
                  {1, "Add-ons/Fuzz/zeros.png", 3, 65536, getBufferChecksum(zeros.data(), zeros.size())},
                  {2, "Add-ons/Fuzz/missing.png", 3, 10, 1}};
        server.tokenSource = [] { return std::string(token); };
        port = freePort();
        running = port != 0 && server.start(port);
    }

    bool started() const { return running; }

    // Applies one input (see above); the bytes the server answered with.
    std::string apply(uint8_t const* data, size_t size) {
        server.issueTicket(1, "Fuzz", offers);
        std::string request;
        if (size > 0 && (data[0] & 1))
            request = "QvlF" + std::string(token);
        if (size > 0)
            request.append(reinterpret_cast<char const*>(data + 1), size - 1);
        std::string answer;
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(port);
        timeval limit{20, 0}; // a hang is a finding, not a wait forever
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            for (size_t done = 0; done < request.size();) {
                ssize_t sent = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
                if (sent <= 0)
                    break;
                done += size_t(sent);
            }
            ::shutdown(fd, SHUT_WR);
            char buffer[65536];
            ssize_t got;
            while ((got = ::recv(fd, buffer, sizeof(buffer), 0)) > 0)
                answer.append(buffer, size_t(got));
        }
        ::close(fd);
        server.poll();
        return answer;
    }

    content::FileServer server;

private:
    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    // A port the system had free a moment ago.
    static uint16_t freePort() {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof(address);
        uint16_t found = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            found = ntohs(address.sin_port);
        ::close(fd);
        return found;
    }

    std::vector<content::ContentFile> offers;
    uint16_t port = 0;
    bool running = false;
};

} // namespace qvl::fuzz
