/*
 * Accepts loopback connections on one thread and serves each on a thread of its own, reading one
 * HTTP request, choosing its scripted answer, recording it and then replying. Routes, the fallback
 * script, recorded requests and the handshake count are shared with the test's thread under one
 * mutex, and a condition variable wakes tests that wait for requests. An atomic stop flag, looked
 * at between short waits, ends the loops; the destructor sets it, then joins the acceptor before
 * the connection threads.
 */
#include "support/StandInMasterServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "support/TestSupport.h"

namespace qvl::test {

namespace {

constexpr size_t headerCap = 1 << 20; // a request head larger than this is dropped
constexpr size_t bodyCap = 64u << 20; // and so is a body larger than this
constexpr int pollMilliseconds = 100; // how often blocked loops look at the stop flag

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trim(std::string_view text) {
    size_t begin = text.find_first_not_of(" \t");
    // A carriage return is stripped only at the end, where a header line may carry one. Text of
    // nothing but blanks gives an empty string.
    size_t end = text.find_last_not_of(" \t\r");
    return begin == std::string_view::npos ? std::string() : std::string(text.substr(begin, end - begin + 1));
}

char const* reason(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 422:
        return "Unprocessable Entity";
    case 500:
        return "Internal Server Error";
    // Other codes still get some phrase, so a test may script any status.
    default:
        return "Status";
    }
}

} // namespace

// The server side of TLS: a context with a self-signed certificate for 127.0.0.1, made at start.
struct StandInMasterServer::Tls {
    // Stays null when any step of the setup fails; the server's constructor then doesn't start
    // listening.
    SSL_CTX* context = nullptr;

    Tls() {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* certificate = X509_new();
        if (key && certificate) {
            // X.509 counts versions from zero, so 2 means version 3.
            X509_set_version(certificate, 2);
            ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
            // Valid from an hour ago until a day from now, in seconds relative to the current
            // time.
            X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
            X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
            X509_set_pubkey(certificate, key);
            X509_NAME* name = X509_get_subject_name(certificate);
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>("127.0.0.1"),
                                       -1, -1, 0);
            // Issuer equal to subject, together with signing by its own key, is what makes the
            // certificate self-signed.
            X509_set_issuer_name(certificate, name);
            if (X509_sign(certificate, key, EVP_sha256()) > 0) {
                context = SSL_CTX_new(TLS_server_method());
                if (context &&
                    (SSL_CTX_use_certificate(context, certificate) != 1 || SSL_CTX_use_PrivateKey(context, key) != 1)) {
                    SSL_CTX_free(context);
                    context = nullptr;
                }
            }
        }
        // The context holds its own references to the certificate and the key, so both are
        // released here on success and failure alike.
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    ~Tls() { SSL_CTX_free(context); }
};

// One accepted connection, plain or TLS, read in slices so that a stop is seen within 100 ms.
struct StandInMasterServer::Connection {
    int socket = -1;
    SSL* ssl = nullptr;
    std::atomic<bool> const* stopping = nullptr;

    // Runs on every way out of serve(), so its early returns need no cleanup of their own. The TLS
    // session ends before the socket under it is closed.
    ~Connection() {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        ::close(socket);
    }

    // Some bytes appended to `into`; false when the peer closed, failed or the stand-in stops.
    bool readSome(std::string& into) {
        char buffer[16384];
        while (!*stopping) {
            // OpenSSL may already hold decrypted bytes that poll() can't see on the socket;
            // waiting then could stall although data is there.
            if (!(ssl && SSL_pending(ssl) > 0)) {
                pollfd wait{socket, POLLIN, 0};
                int ready = poll(&wait, 1, pollMilliseconds);
                if (ready < 0)
                    return false;
                // Nothing arrived in this slice: go round again to look at the stop flag.
                if (ready == 0)
                    continue;
            }
            long count = ssl ? SSL_read(ssl, buffer, sizeof(buffer)) : ::recv(socket, buffer, sizeof(buffer), 0);
            // Zero means that the peer closed, a negative count that the read failed; both end the
            // connection.
            if (count <= 0)
                return false;
            into.append(buffer, static_cast<size_t>(count));
            return true;
        }
        return false;
    }

    bool writeAll(std::string_view data) {
        while (!data.empty()) {
            long count = ssl ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                             : ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
            // One call may take only part of the data, so the rest is sent in further rounds until
            // nothing is left.
            if (count <= 0)
                return false;
            data.remove_prefix(static_cast<size_t>(count));
        }
        return true;
    }

    // Holds the connection until the peer closes it or the stand-in stops.
    void holdOpen() {
        std::string ignored;
        // Incoming bytes are thrown away, so a client that keeps sending doesn't make the buffer
        // grow.
        while (readSome(ignored))
            ignored.clear();
    }
};

std::string StandInMasterServer::Request::header(std::string const& name) const {
    // Stored names are already in lower case, so only the wanted one is converted.
    std::string wanted = lowercase(name);
    for (auto const& [key, value] : headers)
        if (key == wanted)
            return value;
    return {};
}

bool StandInMasterServer::Request::hasHeader(std::string const& name) const {
    // Tells a header sent with an empty value from one not sent, which header() can't.
    std::string wanted = lowercase(name);
    return std::any_of(headers.begin(), headers.end(), [&](auto const& entry) { return entry.first == wanted; });
}

StandInMasterServer::StandInMasterServer(Transport transport) : transport(transport) {
    // OpenSSL writes with write(), so a client that hangs up would otherwise end the test.
    std::signal(SIGPIPE, SIG_IGN);
    // A return from here on leaves listenSocket at -1 and no thread started, which callers see
    // through listening().
    if (transport == Transport::tls) {
        tls = std::make_unique<Tls>();
        if (!tls->context)
            return;
    }
    // The port can be taken by another process between its choice and bind(), so a failure closes
    // the socket and asks for a port again, up to 16 times.
    for (int attempt = 0; attempt < 16 && listenSocket < 0; attempt++) {
        int port = freeLoopbackPort();
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || port == 0)
            return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd, 16) == 0) {
            listenSocket = fd;
            listenPort = port;
        } else {
            ::close(fd);
        }
    }
    // Started last, when the socket and the TLS context that the thread reads are in place.
    if (listenSocket >= 0)
        acceptor = std::thread([this] { acceptLoop(); });
}

StandInMasterServer::~StandInMasterServer() {
    // Set before any join: the loops end only once they see it. A script that is still running is
    // waited for as well.
    stopping = true;
    if (acceptor.joinable())
        acceptor.join();
    // No new connection threads start once the acceptor has ended.
    for (std::thread& connection : connections)
        connection.join();
    // Closed only after the acceptor, which polls this descriptor, has ended.
    if (listenSocket >= 0)
        ::close(listenSocket);
}

std::string StandInMasterServer::baseUrl() const {
    return std::string(transport == Transport::tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(listenPort);
}

void StandInMasterServer::on(std::string const& method, std::string const& target, Answer answer) {
    std::lock_guard lock(mutex);
    // A later call with the same method and target replaces the earlier answer.
    routes[{method, target}] = std::move(answer);
}

void StandInMasterServer::otherwise(Script script) {
    std::lock_guard lock(mutex);
    fallback = std::move(script);
}

std::vector<StandInMasterServer::Request> StandInMasterServer::requests() const {
    std::lock_guard lock(mutex);
    // Returns a copy, so the caller can read it while new requests come in.
    return received;
}

bool StandInMasterServer::waitForRequests(size_t count, std::chrono::seconds limit) const {
    std::unique_lock lock(mutex);
    // Returns at once when enough requests are already there. A failed handshake also wakes the
    // wait but doesn't raise the count.
    return arrived.wait_for(lock, limit, [&] { return received.size() >= count; });
}

int StandInMasterServer::failedHandshakes() const {
    std::lock_guard lock(mutex);
    return handshakesFailed;
}

void StandInMasterServer::acceptLoop() {
    while (!stopping) {
        pollfd wait{listenSocket, POLLIN, 0};
        // The time limit lets the loop see the stop flag even when no client connects.
        if (poll(&wait, 1, pollMilliseconds) <= 0)
            continue;
        int socket = ::accept(listenSocket, nullptr, nullptr);
        if (socket < 0)
            continue;
        std::lock_guard lock(mutex);
        // Finished threads stay in the list until the destructor joins them.
        connections.emplace_back([this, socket] { serve(socket); });
    }
}

StandInMasterServer::Answer StandInMasterServer::answerFor(Request const& request) {
    Script script;
    {
        std::lock_guard lock(mutex);
        // The target must match exactly, query included; "/a?x=1" doesn't find a route for "/a".
        auto route = routes.find({request.method, request.target});
        if (route != routes.end())
            return route->second;
        // Copied under the lock, so otherwise() can replace the fallback while this call still
        // runs the old one.
        script = fallback;
    }
    // Called unlocked, so that a script may look at the stand-in itself.
    if (script)
        return script(request);
    Answer missing;
    missing.status = 404;
    missing.body = R"({"error":{"message":"Nothing here.","code":"not_found"}})";
    return missing;
}

void StandInMasterServer::serve(int socket) {
    Connection connection;
    // From here the connection owns the socket and closes it on every return.
    connection.socket = socket;
    connection.stopping = &stopping;
    if (tls) {
        // The handshake blocks; a receive limit keeps a client that stalls in it from holding
        // the stand-in's shutdown.
        timeval limit{5, 0};
        setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        connection.ssl = SSL_new(tls->context);
        if (!connection.ssl)
            return;
        SSL_set_fd(connection.ssl, socket);
        if (SSL_accept(connection.ssl) != 1) {
            ERR_clear_error();
            // Freed and set to null here so that the destructor doesn't attempt a TLS shutdown on
            // a session that never came up.
            SSL_free(connection.ssl);
            connection.ssl = nullptr;
            std::lock_guard lock(mutex);
            handshakesFailed++;
            // Wakes waiting tests, though no request is recorded for this connection.
            arrived.notify_all();
            return;
        }
    }

    std::string bytes;
    size_t headEnd = std::string::npos;
    // The head may arrive in pieces, so the search for the blank line repeats after each read. The
    // cap is tested before reading on.
    while ((headEnd = bytes.find("\r\n\r\n")) == std::string::npos) {
        if (bytes.size() > headerCap || !connection.readSome(bytes))
            return;
    }
    Request request;
    // These views point into `bytes`, which must stay unchanged until method, target and headers
    // have been copied out.
    std::string_view head(bytes.data(), headEnd);
    size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // 4, "/a?b=1". With fewer than two spaces the connection is dropped without an answer.
    size_t firstSpace = requestLine.find(' ');
    size_t secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos)
        return;
    request.method = std::string(requestLine.substr(0, firstSpace));
    request.target = std::string(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    // The end of one line is the start of the next; the last header has no line break left in the
    // head, so it runs to the end and stops the loop. Lines without a colon are skipped.
    while (lineEnd != std::string_view::npos) {
        size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        std::string_view line =
            head.substr(start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
        size_t colon = line.find(':');
        if (colon != std::string_view::npos)
            request.headers.emplace_back(lowercase(std::string(line.substr(0, colon))), trim(line.substr(colon + 1)));
    }

    // Without a Content-Length the body counts as empty, and bytes after the head are ignored.
    size_t length = 0;
    std::string lengthText = request.header("content-length");
    if (!lengthText.empty()) {
        length = std::strtoull(lengthText.c_str(), nullptr, 10);
        if (length > bodyCap)
            return;
    }
    // Such a client may hold its body back until it gets this interim reply, so it must go out
    // before the body is read.
    if (lowercase(request.header("expect")) == "100-continue" && !connection.writeAll("HTTP/1.1 100 Continue\r\n\r\n"))
        return;
    // What the reads above fetched beyond the head is already the start of the body.
    bytes.erase(0, headEnd + 4);
    while (bytes.size() < length)
        if (!connection.readSome(bytes))
            return;
    request.body = bytes.substr(0, length);

    // The script runs before the request is recorded, so requests() called from it doesn't include
    // the request being answered.
    Answer answer = answerFor(request);
    {
        std::lock_guard lock(mutex);
        // Recorded before the reply goes out, so a client that has its answer can count on finding
        // its request here.
        received.push_back(request);
    }
    arrived.notify_all();

    if (answer.mode == Answer::Mode::silent) {
        connection.holdOpen();
        return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
    // The connection ends after this answer, so a second request on it is never read.
    out += "Connection: close\r\n";
    if (!answer.contentType.empty())
        out += "Content-Type: " + answer.contentType + "\r\n";
    for (auto const& [name, value] : answer.headers)
        out += name + ": " + value + "\r\n";
    if (answer.mode == Answer::Mode::trickle) {
        // The announced length is 2^40 bytes; at 4096 bytes per 100 ms the client would wait some
        // 310 days for the end.
        out += "Content-Length: 1099511627776\r\n\r\n";
        std::string const piece(4096, 'q');
        if (!connection.writeAll(out))
            return;
        while (!stopping && connection.writeAll(piece))
            std::this_thread::sleep_for(std::chrono::milliseconds(pollMilliseconds));
        return;
    }
    // In HTTP a 204 answer has no body, so both the length and any scripted body are left out.
    if (answer.status != 204)
        out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    out += "\r\n";
    if (answer.status != 204)
        out += answer.body;
    connection.writeAll(out);
}

} // namespace qvl::test
