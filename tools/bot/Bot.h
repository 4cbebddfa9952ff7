#pragma once

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/ext/vector_int3.hpp>
#include <glm/vec3.hpp>

#include "BotRecord.h"
#include "BotRequests.h"
#include "BotWorld.h"
#include "bricks/Brick.h"
#include "tools/ClickAction.h"
#include "tools/PlayerAppearance.h"

namespace qvl::client {
class Client;
}
namespace qvl::content {
class ContentFiles;
}

namespace qvl::bot {

// How a bot joins.
struct JoinOptions {
    std::string password;
    std::optional<JoinAccount> account; // none: a guest (account flag 0)
    uint8_t version = protocolVersion;
    uint8_t paint[5] = {255, 255, 255, 255, 0}; // request 19: red, green, blue, alpha, material
    tools::PlayerAppearance appearance;         // request 13
    // Answer the offer list (packets 49) with request 31; false leaves the join there.
    bool answerOffer = true;
    // Ask for every offered file in request 31, take the pieces (packets 50), ask for the next
    // batch (request 32) when a piece says so, and check each finished file's CRC-32.
    bool fetchFiles = false;
    // With a ticket (packet 52), first fetch every offered file that is missing from the current
    // folder over the server's TCP file transfer, with the game's own ContentFiles and download
    // thread, as the client does (the copies go under "Downloads/"); then request 31 names what
    // did not arrive (and the ENet pieces follow when `fetchFiles` is set), or nothing.
    bool fetchOverTcp = false;
    // Send request 2 once the join data and the announced packets 2 have arrived.
    bool finishLoading = true;
};

// Where a bot's join stands.
enum class JoinStage : uint8_t {
    none, // join not asked for
    waitingForChallenge,
    requested,     // request 1 sent
    accepted,      // packet 1 with code 1
    offerAnswered, // request 31 sent
    joinData,      // the join data and the announced packets 2 arrived
    loaded,        // request 2 sent
    refused,       // packet 1 with a code 2 to 6
};

struct JoinResult {
    JoinStage stage = JoinStage::none; // where the join ended
    bool timedOut = false;             // the deadline passed first
    int refusal = 0;                   // the code of a refusal
    std::optional<int> disconnectCode; // when the server dropped the bot on the way
    std::string acceptedName;
    uint32_t announcedTypes = 0;
    bool loaded() const { return stage == JoinStage::loaded; }
};

// One file of the server's offer list, and what the bot received of it.
struct OfferedFile {
    uint16_t id = 0;
    uint8_t kind = 0;
    uint32_t size = 0;
    uint32_t crc = 0;
    std::string path;
    std::string data;        // the pieces received, by offset
    uint32_t received = 0;   // bytes received
    bool complete = false;   // every byte arrived
    bool crcMatches = false; // complete and its CRC-32 is the offered one
};

// A test player that speaks the real protocol through the game's own client endpoint. It
// records every packet it receives and sends and its disconnection, joins as a client does,
// and acts on request. Many bots may live in one process: every wait of any bot services all
// of them (and the idle hook, an in-process server's tick), so none falls behind. Main thread only.
class Bot {
public:
    using Predicate = std::function<bool(BotEvent const&)>;
    using Deadline = std::chrono::milliseconds;
    // Generous: deadlines guard against hangs and are never a measurement.
    static constexpr Deadline defaultDeadline{30000};

    // Connects to the server; check `connected()`. Waits at most 5 s, servicing the other bots.
    // A numeric `from` address is the local address to connect from (client::Client).
    Bot(std::string const& address, unsigned port, std::string const& from = {});
    // Says goodbye when still connected.
    ~Bot();
    Bot(Bot const&) = delete;
    Bot& operator=(Bot const&) = delete;

    bool connected() const;

    // The whole join: waits for the challenge, sends requests 1, 13 and 19 on channel 0, reads
    // packet 1, answers the offer with request 31 and sends request 2 once the announced
    // packets 2 have arrived; what `options` leaves out ends the join there. Returns where it
    // ended (a refusal, a disconnection, the deadline).
    JoinResult join(std::string const& name, JoinOptions const& options = {}, Deadline deadline = defaultDeadline);
    // Starts the join and returns at once; waits of any bot carry it on. `joinStage()` says
    // how far it got (for many bots joining together).
    void beginJoin(std::string const& name, JoinOptions const& options = {});
    // Waits for a join begun earlier to end, as `join` does.
    JoinResult finishJoin(Deadline deadline = defaultDeadline);
    JoinStage joinStage() const { return stage; }
    std::string const& name() const { return joinName; }
    uint32_t announcedTypes() const { return expectedTypes; }

    // Requests. Each is recorded as sent.
    void chat(std::string const& text);
    void plant(bricks::Brick const& brick);
    // A basic brick with its lowest corner at (x, y, z) (studs, plates, studs) and its size.
    void plant(int x, int y, int z, int width, int height, int length);
    void undo();
    void paint(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha, uint8_t material);
    // Request 13 on channel 2, as a client sends a newly saved appearance.
    void appearance(tools::PlayerAppearance const& chosen);
    // Walks the body that packet 11 named (the newest one) with these inputs: request 7 at once
    // and again every 100 ms while the inputs stay, as a client does; nothing before packet 11.
    void move(uint8_t inputBits, glm::vec3 look = {0.01f, 1.0f, 0.01f}, glm::vec3 camera = {0, 0, 0});
    void stopMoving();
    void click(glm::vec3 start, glm::vec3 direction, uint8_t button, std::optional<uint8_t> flags = 0);
    // Request 20: slice the box from `first` to one short of `pastLast` into a vehicle.
    void slice(glm::ivec3 first, glm::ivec3 pastLast);
    void evalLogin(std::string const& password);
    // A statement with the given password, or with the one of the latest login.
    void eval(std::string const& statement, std::optional<std::string> password = std::nullopt);
    void voice(uint8_t flags, uint16_t sequence, std::string const& frame);
    void sendRaw(std::string const& bytes, unsigned channel);
    // Sends `count` requests of random types (mostly 0 to 40, some of any byte) and random
    // lengths (mostly short, some up to 2000 bytes) with random bytes on random channels,
    // servicing every bot as it goes, and waits for their delivery. The same seed sends the
    // same requests.
    void hostile(unsigned count, uint32_t seed = 1);
    // Waits until the server acknowledged every reliable packet sent so far and nothing waits to
    // go out; false at the deadline or when the bot was dropped first. (A bot destroyed or left
    // earlier would take queued requests with it unsent.)
    bool waitForDelivery(Deadline deadline = defaultDeadline);
    // Leaves once everything sent has arrived: asks the server to disconnect and waits for the
    // answer (at most 3 s).
    void quit();

    // Waits for a received packet of `type` (any type for -1) that `match` accepts, looking at
    // the packets after the cursor; a found packet moves the cursor past itself, so successive
    // waits check an order. Empty when the deadline passed or the bot was disconnected first.
    std::optional<BotEvent> waitFor(int type, Predicate const& match = {}, Deadline deadline = defaultDeadline);
    // The same over the whole record, leaving the cursor alone.
    std::optional<BotEvent> waitForAnywhere(int type, Predicate const& match = {}, Deadline deadline = defaultDeadline);
    // The disconnect code once the server dropped the bot; empty at the deadline.
    std::optional<int> waitForDisconnect(Deadline deadline = defaultDeadline);
    // Services every bot until `condition` holds; false at the deadline.
    static bool waitUntil(std::function<bool()> const& condition, Deadline deadline = defaultDeadline);
    // Services every bot for a while (lets what is under way arrive; no check of time).
    static void pumpFor(Deadline duration);
    // Services every bot once, and the idle hook.
    static void pumpAll();
    // Called on every service pass: an in-process server's tick, for instance. Empty for none.
    static void setIdle(std::function<void()> idle);
    // Safe in a signal handler (qvl-bot's SIGINT and SIGTERM): from then on every wait ends at
    // once, unmet, and a script stops before its next command, so the record still gets printed.
    static void requestStop() { stopRequest = 1; }
    static bool stopRequested() { return stopRequest != 0; }
    static void clearStopRequest() { stopRequest = 0; }

    // The received packets of `type` (any type for -1) in the whole record.
    std::vector<BotEvent> received(int type = -1) const;
    BotRecord const& record() const { return events; }
    std::vector<std::string> recordLines() const { return bot::recordLines(events); }
    // The record as one text, a line per event, for failure messages.
    std::string dump() const;
    // The position in the record that `waitFor` searches from; `skipToEnd` moves it past
    // everything so far (so the next wait sees only what comes after).
    size_t cursor() const { return readCursor; }
    void setCursor(size_t position) { readCursor = position; }
    void skipToEnd() { readCursor = events.size(); }
    // Forgets everything recorded so far, so that a long run that only needs the bot to keep up
    // with the server (a fuzzer) keeps its memory flat.
    void forgetRecord() {
        events.clear();
        readCursor = 0;
    }
    // Received packets of this type are still handled (bricks counted, the world copy kept) but
    // left out of the record, so that the seventeen thousand brick packets of a big world do not
    // fill the bot's memory and its printed record.
    void leaveOutOfRecord(uint8_t type) { unrecorded[type] = true; }
    // The system clock's milliseconds since 1970 when the bot connected: record times (counted
    // from the connection) of bots in different processes compare through it.
    uint64_t connectedUnixMs() const { return connectedAtUnixMs; }
    std::optional<int> disconnectCode() const { return lostCode; }
    // The bricks the bot holds: the distinct ids that AddBricks packets (17) brought, less those
    // that RemoveBricks packets (18) took away. Ids from mostBrickIds up are not counted.
    size_t bricksHeld() const { return brickCount; }
    // When the count of bricks held last grew, in milliseconds since the bot connected.
    uint64_t lastBrickMs() const { return lastBrickAt; }
    static constexpr uint32_t mostBrickIds = 1u << 26;
    // The body that the newest packet 11 named.
    std::optional<uint32_t> controlledBody() const { return bodyId; }
    std::vector<OfferedFile> const& offeredFiles() const { return offers; }
    // The ids that came over the TCP file transfer, in the order they were written.
    std::vector<uint16_t> const& fetchedOverTcp() const { return tcpIds; }
    // The transfer ticket of packet 52: its port and token (empty when none came).
    uint16_t ticketPort() const { return transferPort; }
    std::string const& ticket() const { return transferTicket; }
    // The bot's copy of the server's world, built from packets 2 to 5 as a client builds it.
    BotWorld const& world() const { return copy; }
    // The newest click action received (packet 41), read as the client reads it; empty when
    // none came or the newest one was malformed.
    std::optional<tools::ClickAction> clickAction() const;
    // From now the bot reads what arrived only once every `ms` (0: on every service pass), as a
    // client that draws a frame in that time reads its connection once a frame. Its network
    // thread still receives and acknowledges at once.
    void readEvery(uint64_t ms) { readEveryMs = ms; }
    // The bytes that came from the server in all (ENet's count: datagrams, acknowledgements too).
    uint64_t bytesReceived() const;

private:
    static inline volatile std::sig_atomic_t stopRequest = 0;

    void pump();
    void handle(BotEvent const& event);
    uint64_t readEveryMs = 0, nextReadMs = 0;
    void send(std::string const& bytes, unsigned channel);
    void progressJoin();
    void readOfferList(BotEvent const& event);
    void readFilePiece(BotEvent const& event);
    void readTicket(BotEvent const& event);
    void answerOffer();
    // Starts the TCP transfer of what is missing; false when none could start.
    bool startTcpFetch();
    // Carries a running TCP transfer on; once it ends, request 31 names what did not arrive.
    void pollTcpFetch();
    void resendMovement();
    void countBricks(BotEvent const& event);
    uint64_t now() const;

    std::unique_ptr<client::Client> client;
    std::chrono::steady_clock::time_point connectedAt;
    uint64_t connectedAtUnixMs = 0;
    std::array<bool, 256> unrecorded{};
    BotRecord events;
    size_t readCursor = 0;
    std::optional<int> lostCode;

    // The join.
    JoinStage stage = JoinStage::none;
    std::string joinName;
    JoinOptions joinOptions;
    bool challenged = false;
    uint32_t expectedTypes = 0;
    std::string acceptedName;
    int refusal = 0;
    uint32_t offerTotal = 0;
    bool offerListStarted = false;
    size_t typesSinceOffer = 0;
    bool joinDataSeen = false;
    std::vector<OfferedFile> offers;
    std::map<uint16_t, size_t> offerIndex;
    uint16_t transferPort = 0;
    std::string transferTicket;
    std::unique_ptr<content::ContentFiles> downloads;
    bool fetchingOverTcp = false;
    std::vector<uint16_t> tcpIds;

    // Actions that last.
    std::string evalPassword;
    std::optional<uint32_t> bodyId;
    bool moving = false;
    uint8_t moveBits = 0;
    glm::vec3 moveLook{0.01f, 1.0f, 0.01f};
    glm::vec3 moveCamera{0, 0, 0};
    uint64_t lastMoveMs = 0;

    BotWorld copy;
    // A bit for each brick id held, grown as ids come.
    std::vector<bool> brickIds;
    size_t brickCount = 0;
    uint64_t lastBrickAt = 0;
};

} // namespace qvl::bot
