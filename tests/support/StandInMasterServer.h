#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qvl::test {

// A small HTTP/1.1 server on 127.0.0.1 that stands in for the master server in tests: it records
// every request (method, target, headers, body) and answers as the test scripts it, one request
// per connection. With `Transport::tls` it speaks HTTPS with a self-signed certificate made at
// start, which no client that verifies certificates accepts.
class StandInMasterServer {
public:
    enum class Transport { plain, tls };

    struct Request {
        std::string method;
        std::string target;                                       // as sent: path and query
        std::vector<std::pair<std::string, std::string>> headers; // names lower-cased, in order
        std::string body;

        // The first value of a header, "" when it was not sent.
        std::string header(std::string const& name) const;
        bool hasHeader(std::string const& name) const;
    };

    struct Answer {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        std::vector<std::pair<std::string, std::string>> headers; // extra headers, e.g. Location
        enum class Mode {
            normal,  // the whole answer at once
            silent,  // never answers; the connection stays open until the stand-in stops
            trickle, // announces a huge body and sends 4 KiB of it every 100 ms, never ending
        } mode = Mode::normal;
    };

    // A JSON answer with that status.
    static Answer json(int status, std::string body) {
        Answer answer;
        answer.status = status;
        answer.body = std::move(body);
        return answer;
    }

    using Script = std::function<Answer(Request const&)>;

    explicit StandInMasterServer(Transport transport = Transport::plain);
    ~StandInMasterServer();
    StandInMasterServer(StandInMasterServer const&) = delete;
    StandInMasterServer& operator=(StandInMasterServer const&) = delete;

    bool listening() const { return listenSocket >= 0; }
    int port() const { return listenPort; }
    // "http://127.0.0.1:PORT" ("https://" with TLS), no trailing slash.
    std::string baseUrl() const;

    // Answers requests of this method and target (query included) with `answer`, every time.
    void on(std::string const& method, std::string const& target, Answer answer);
    // Answers every request that no `on` matched; without it they get 404 with an error object.
    void otherwise(Script script);

    std::vector<Request> requests() const;
    // Waits until at least `count` requests have arrived; false after `limit` (a hang guard).
    bool waitForRequests(size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) const;
    // TLS handshakes that the client broke off.
    int failedHandshakes() const;

private:
    struct Tls;
    struct Connection;

    void acceptLoop();
    void serve(int socket);
    Answer answerFor(Request const& request);

    Transport transport;
    std::unique_ptr<Tls> tls;
    int listenSocket = -1;
    int listenPort = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<std::thread> connections;
    std::vector<Request> received;
    std::map<std::pair<std::string, std::string>, Answer> routes;
    Script fallback;
    int handshakesFailed = 0;
};

} // namespace qvl::test
