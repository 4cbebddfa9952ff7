/*
 * Plays a client from code: it connects to a server, goes through the join, sends a player's
 * requests and keeps a record of the traffic that the wait methods search. Waiting is what drives
 * it: waitUntil calls pumpAll, which runs the idle hook and then pumps every registered bot. A
 * pump reads the packets that have come in and passes each to handle, which updates the copy of
 * the world and the join's facts and then lets progressJoin take the next step. The join runs
 * along `stage`, from the challenge through the request, acceptance and file offer to the loaded
 * world. Packets are not read between waits, so a caller that neither waits nor pumps sees no
 * news.
 */
#include "Bot.h"

#include <algorithm>
#include <random>
#include <span>
#include <thread>

#include <enet/enet.h>

#include "bricks/AddBricksMessage.h"
#include "bricks/RemoveBricksMessage.h"
#include "client/Client.h"
#include "content/ContentFiles.h"
#include "content/ContentMessages.h"
#include "content/FileTransfer.h"
#include "core/ByteReader.h"
#include "core/FileFunctions.h"
#include "core/ProtocolIds.h"
#include "network/EnetPacket.h"

namespace qvl::bot {

namespace {

using Clock = std::chrono::steady_clock;

// The bots of this process, serviced together on every wait. Main thread only.
std::vector<Bot*>& registry() {
    // Local to the function, so it is built on first use and does not depend on the order in which
    // files set up their globals.
    static std::vector<Bot*> bots;
    return bots;
}

// Returned by reference so that setIdle can replace what pumpAll runs; it is empty until then.
std::function<void()>& idleHook() {
    static std::function<void()> idle;
    return idle;
}

// The largest file the protocol offers (64 MiB); a bigger size from a server is not taken.
constexpr uint32_t largestOfferedFile = 64u * 1024 * 1024;
// A client repeats unchanged movement inputs this often.
constexpr uint64_t movementRepeatMs = 100;

// ENet keeps order only within a channel, so a request on one may overtake an earlier one on
// another. The join and the files share the first, a player's actions go over the second, movement
// over the third.
constexpr unsigned handshakeChannel = 0;
constexpr unsigned eventsChannel = 2;
constexpr unsigned controlsChannel = 4;
constexpr unsigned voiceChannel = 5;

} // namespace

Bot::Bot(std::string const& address, unsigned port, std::string const& from) {
    // The other bots keep being serviced (and an in-process server ticks) while this one waits.
    // Its connection is serviced on a thread of its own, as the game's is: a bot that reads its
    // packets seldom still acknowledges them at once.
    client = std::make_unique<client::Client>(
        address, port, 10000, [] { pumpAll(); }, from, client::Client::Servicing::onOwnThread);
    // The same while it says goodbye, so an in-process server can answer it instead of the
    // goodbye waiting out its whole time.
    client->goodbyePump = [] { pumpAll(); };
    // Event times count from this steady moment. The Unix time is taken right beside it, so adding
    // an event's milliseconds to it gives the time of day.
    connectedAt = Clock::now();
    connectedAtUnixMs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    // Registered last: pumpAll already runs while the client connects, and must not reach a bot
    // that is half built.
    registry().push_back(this);
}

Bot::~Bot() {
    auto& bots = registry();
    // Taken out before the client goes, because its goodbye calls pumpAll, which must no longer
    // find this bot.
    std::erase(bots, this);
    client.reset(); // says goodbye when still connected
}

bool Bot::connected() const { return client && client->connected && !lostCode; }

uint64_t Bot::bytesReceived() const { return client ? client->status().receivedBytes : 0; }

// Milliseconds since the connection was made; 0 is a possible answer during the first one.
uint64_t Bot::now() const {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - connectedAt).count());
}

// Without a connection the request is dropped and leaves no event, so the record's sent entries
// are those that were handed to the client.
void Bot::send(std::string const& bytes, unsigned channel) {
    if (!client || !client->connected || !client->serverPeer)
        return;
    events.push_back(BotEvent{BotEvent::Kind::sent, now(), channel, bytes, 0});
    client->send(bytes.data(), static_cast<unsigned>(bytes.size()), static_cast<network::PacketChannel>(channel));
}

// One round for this bot: read what has arrived, advance the world copy, repeat the movement if it
// is due and poll a running TCP download. It returns at once when there is nothing to wait for.
void Bot::pump() {
    if (!client || !client->connected || !client->host || client->connectionLost)
        return;
    // A slow reader: with 200 ms set, a read at 1000 puts the next at 1200, and pumps before that
    // do nothing, movement and download included. The next time counts from the actual read, so
    // missed ones are not made up.
    if (readEveryMs) {
        uint64_t const at = now();
        if (at < nextReadMs)
            return;
        nextReadMs = at + readEveryMs;
    }
    ENetEvent event;
    // Takes everything that is waiting, and checks for a lost connection each time round because
    // an event may have ended it.
    while (!client->connectionLost && client->nextEvent(event) > 0) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
            network::EnetPacket packet(event.packet);
            auto bytes = packet.bytes();
            BotEvent received{BotEvent::Kind::received, now(), event.channelID,
                              std::string(reinterpret_cast<char const*>(bytes.data()), bytes.size()), 0};
            // Types marked as unrecorded still take effect but leave no event, so waitFor and
            // received cannot find them.
            if (!received.bytes.empty() && unrecorded[static_cast<unsigned char>(received.bytes[0])]) {
                handle(received);
                continue;
            }
            // The record gets a copy and handle works on the local one: handling may send, which
            // appends to `events` and could move its elements away from under a reference.
            events.push_back(received);
            handle(received);
        } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
            int code = client->handleEvent(event); // the game's reading: 0 becomes 1000
            // Setting the code ends the waits that watch for a loss.
            lostCode = code;
            events.push_back(BotEvent{BotEvent::Kind::disconnected, now(), 0, {}, code});
        }
    }
    copy.advance();
    if (!client->connectionLost)
        resendMovement();
    if (fetchingOverTcp)
        pollTcpFetch();
}

// Feeds one packet to the world copy and then to the join. Lengths are checked before fields are
// read, so a packet that is too short changes no join fact here.
void Bot::handle(BotEvent const& event) {
    copy.receive(
        std::span<unsigned char const>(reinterpret_cast<unsigned char const*>(event.bytes.data()), event.bytes.size()));
    switch (event.type()) {
    case wireId(ServerPacketId::joinChallenge):
        challenged = true;
        break;
    case wireId(ServerPacketId::acceptConnection):
        // An answer counts only while a request is open; a second acceptance later changes
        // nothing.
        if (stage == JoinStage::requested && event.size() >= 2) {
            uint8_t code = event.u8(1);
            // Code 1 carries the number of types in bytes 2 to 5 and, if the packet goes on, a
            // name with its length in byte 6. A name of 5 letters needs 7 + 5 = 12 bytes; a
            // shorter packet is still accepted, just without the name.
            if (code == 1 && event.size() >= 6) {
                expectedTypes = event.u32(2);
                copy.expectTypes(expectedTypes);
                if (event.size() > 6 && event.size() >= 7u + event.u8(6))
                    acceptedName = event.shortString(6);
                stage = JoinStage::accepted;
            } else if (code >= 2 && code <= 6) {
                // Codes outside 1 to 6 leave the stage alone, so the join goes on waiting.
                refusal = code;
                stage = JoinStage::refused;
            }
        }
        break;
    case wireId(ServerPacketId::addSimObjectType):
        // Types that come before the offer is answered are not counted towards the join.
        if (stage == JoinStage::offerAnswered)
            typesSinceOffer++;
        break;
    case wireId(ServerPacketId::movementSettings):
        // Movement requests have to name this body, so until it is known move only remembers its
        // input.
        if (event.size() >= 5)
            bodyId = event.u32(1);
        break;
    case wireId(ServerPacketId::addBricks):
    case wireId(ServerPacketId::removeBricks):
        countBricks(event);
        break;
    case wireId(ServerPacketId::serverFileList):
        readOfferList(event);
        break;
    case wireId(ServerPacketId::serverFileData):
        readFilePiece(event);
        break;
    case wireId(ServerPacketId::serverFileTicket):
        readTicket(event);
        break;
    default:
        break;
    }
    // The join data: the type tables on the handshake channel that follow request 31.
    if (stage == JoinStage::offerAnswered && event.channel == handshakeChannel &&
        event.type() != wireId(ServerPacketId::serverFileList) &&
        event.type() != wireId(ServerPacketId::serverFileData) &&
        event.type() != wireId(ServerPacketId::serverFileTicket))
        joinDataSeen = true;
    // Asked after every packet, since any of the facts above may be the last one a stage was
    // waiting for.
    progressJoin();
}

// Keeps one flag per brick id and a count of those set. A brick announced twice counts once, and
// removing an unknown one changes nothing, so the count always equals the flags that are set.
void Bot::countBricks(BotEvent const& event) {
    ByteReader in(event.bytes);
    if (event.type() == wireId(ServerPacketId::addBricks)) {
        bricks::AddBricksMessage message;
        message.read(in);
        for (bricks::Brick const& brick : message.bricks) {
            // Ids past the limit are passed over, which bounds the memory a message can make the
            // bot use.
            if (brick.id >= mostBrickIds)
                continue;
            // Grows to at least twice the size, so that rising ids do not resize each time: with
            // 1000 flags, id 1000 gives 2000 and id 5000 gives 5001, never more than the limit.
            if (brick.id >= brickIds.size())
                brickIds.resize(std::min<size_t>(mostBrickIds, std::max<size_t>(brick.id + 1, brickIds.size() * 2)));
            if (!brickIds[brick.id]) {
                brickIds[brick.id] = true;
                brickCount++;
                // Moves only for a brick that was new, so repeats do not make a finished world
                // look as if it were still loading.
                lastBrickAt = event.ms;
            }
        }
        return;
    }
    bricks::RemoveBricksMessage message;
    message.read(in);
    for (uint32_t id : message.ids)
        if (id < brickIds.size() && brickIds[id]) {
            brickIds[id] = false;
            brickCount--;
        }
}

// Keeps the port and token for startTcpFetch. A later ticket replaces them; one that cannot be
// read leaves them as they were.
void Bot::readTicket(BotEvent const& event) {
    ByteReader in(event.bytes);
    content::FileTicketMessage ticket;
    if (!ticket.read(in))
        return;
    transferPort = ticket.port;
    transferTicket = std::move(ticket.token);
}

// The list may come in several messages. Entries add up in `offers`, and progressJoin answers once
// there are as many as the total says.
void Bot::readOfferList(BotEvent const& event) {
    ByteReader in(event.bytes);
    content::FileListMessage list;
    if (!list.read(in))
        return;
    offerTotal = list.total;
    // Tells an empty offer from one that has not come yet: in both cases the total and the number
    // of offers are 0.
    offerListStarted = true;
    for (content::ContentFile& entry : list.entries) {
        OfferedFile offer;
        offer.id = entry.id;
        offer.kind = entry.kind;
        offer.size = entry.size;
        offer.crc = entry.crc;
        offer.path = std::move(entry.path);
        // A repeated id is skipped, so that the number of offers compared with the total counts
        // different files.
        if (offerIndex.count(offer.id))
            continue;
        // The index holds positions, which stay valid when the vector grows; pointers would not.
        offerIndex[offer.id] = offers.size();
        offers.push_back(std::move(offer));
    }
}

void Bot::readFilePiece(BotEvent const& event) {
    if (!joinOptions.fetchFiles)
        return;
    ByteReader in(event.bytes);
    content::FilePieceMessage message;
    if (!message.read(in))
        return;
    uint32_t const size = message.size;
    uint32_t const offset = message.offset;
    auto const piece = message.piece;
    auto found = offerIndex.find(message.id);
    if (found != offerIndex.end()) {
        OfferedFile& file = offers[found->second];
        // The offset is checked before the subtraction, which is unsigned and would wrap
        // otherwise. In a file of 100 bytes a piece at 90 may bring at most 10.
        bool fits = size == file.size && size <= largestOfferedFile && offset <= size && piece.size() <= size - offset;
        if (fits && !file.complete) {
            // The first piece sets the buffer to its full size, so later pieces can be copied to
            // their offsets directly.
            if (file.data.size() != size)
                file.data.assign(size, '\0');
            std::copy(piece.begin(), piece.end(), file.data.begin() + offset);
            file.received += static_cast<uint32_t>(piece.size());
            // A file of 0 bytes is complete with its first, empty piece. The checksum is taken
            // once, since a complete file accepts no more pieces.
            if (file.received >= size) {
                file.complete = true;
                file.crcMatches = getBufferChecksum(file.data.data(), file.data.size()) == file.crc;
            }
        }
    }
    // Answered even when the piece was not used, because the server asks for this before it goes
    // on.
    if (message.flags & content::FilePieceMessage::asksForMore)
        send(fileResumeRequest(), handshakeChannel);
}

// Tries to fetch the offered files over a TCP stream with the ticket. False means that nothing was
// started and `downloads` is empty again where it had been made, so answerOffer can ask over the
// game connection instead.
bool Bot::startTcpFetch() {
    if (transferTicket.empty() || !client || !client->serverPeer)
        return false;
    downloads = std::make_unique<content::ContentFiles>();
    downloads->startList(static_cast<uint32_t>(offers.size()));
    for (OfferedFile const& offer : offers)
        downloads->addOffer({offer.id, offer.path, offer.kind, offer.size, offer.crc});
    downloads->setTicket(transferPort, transferTicket);
    if (!downloads->checkList()) {
        downloads.reset();
        return false;
    }
    // Only the files found missing are asked for, not the whole offer.
    std::vector<uint16_t> ids;
    for (content::ContentFile const& file : downloads->missing)
        ids.push_back(file.id);
    downloads->beginDownload(ids);
    fetchingOverTcp = downloads->startStream(client->serverAddress);
    if (!fetchingOverTcp)
        downloads.reset();
    return fetchingOverTcp;
}

// Polls the stream and takes finished files into the bot's record. When the stream has ended it
// gives the answer to the offer that answerOffer had put off.
void Bot::pollTcpFetch() {
    std::vector<uint16_t> undelivered;
    // Both are noted before the poll, which changes them: comparing afterwards shows which files
    // have been dealt with.
    size_t before = downloads->incoming.size();
    std::vector<uint16_t> waiting = downloads->queue;
    bool ended = downloads->pollStream(undelivered);
    if (downloads->incoming.size() != before)
        for (uint16_t id : waiting) {
            auto found = offerIndex.find(id);
            // A file still in `incoming` is unfinished, and one in `tcpIds` was taken by an
            // earlier poll.
            if (downloads->incoming.count(id) || found == offerIndex.end() ||
                std::find(tcpIds.begin(), tcpIds.end(), id) != tcpIds.end())
                continue;
            // The copy as written: the bot's record of the file is what reached the disk.
            OfferedFile& file = offers[found->second];
            std::vector<unsigned char> bytes;
            readRegularFile(downloads->resolve(file.path), largestOfferedFile, bytes);
            file.data.assign(bytes.begin(), bytes.end());
            file.received = static_cast<uint32_t>(file.data.size());
            // The size decides first; the checksum is computed only for a file that has all its
            // bytes.
            file.complete = file.received == file.size;
            file.crcMatches = file.complete && getBufferChecksum(file.data.data(), file.data.size()) == file.crc;
            tcpIds.push_back(id);
        }
    if (!ended)
        return;
    fetchingOverTcp = false;
    // The offer still needs an answer over the game connection. It names the files the stream did
    // not deliver, or none if the bot was not to fetch files that way.
    send(fileRequest(joinOptions.fetchFiles ? undelivered : std::vector<uint16_t>{}), handshakeChannel);
    stage = JoinStage::offerAnswered;
}

void Bot::answerOffer() {
    // With the stream running the stage stays at accepted, and `fetchingOverTcp` keeps
    // progressJoin from answering again until pollTcpFetch has finished.
    if (joinOptions.fetchOverTcp && startTcpFetch())
        return;
    std::vector<uint16_t> ids;
    if (joinOptions.fetchFiles)
        for (OfferedFile const& offer : offers)
            ids.push_back(offer.id);
    // An empty list is sent as well: it is how the bot declines the files, and the join waits for
    // the answer.
    send(fileRequest(ids), handshakeChannel);
    stage = JoinStage::offerAnswered;
}

// Takes whatever steps the known facts allow. The blocks stand in the order of the join and each
// checks the stage, so calling this too often does no harm and one call may pass through several.
void Bot::progressJoin() {
    if (stage == JoinStage::waitingForChallenge && challenged) {
        stage = JoinStage::requested;
        send(joinRequest(joinName, joinOptions.password, joinOptions.account, joinOptions.version), handshakeChannel);
        // Appearance and paint follow on the same channel as the join request, so the server gets
        // them after it.
        send(appearanceRequest(joinOptions.appearance), handshakeChannel);
        uint8_t const* p = joinOptions.paint;
        send(paintChoiceRequest(p[0], p[1], p[2], p[3], p[4]), handshakeChannel);
    }
    // The answer waits for the whole list, as a request made earlier would leave out the files
    // still to come.
    if (stage == JoinStage::accepted && joinOptions.answerOffer && offerListStarted && offers.size() >= offerTotal &&
        !fetchingOverTcp)
        answerOffer();
    // Join data must have been seen even if no types were announced; otherwise 0 >= 0 would finish
    // the join as soon as the offer was answered.
    if (stage == JoinStage::offerAnswered && joinDataSeen && typesSinceOffer >= expectedTypes) {
        stage = JoinStage::joinData;
        if (joinOptions.finishLoading) {
            send(finishedLoadingRequest(), eventsChannel);
            stage = JoinStage::loaded;
            // As a client does once its types are complete: the world exists from here on.
            copy.enter();
        }
    }
}

void Bot::beginJoin(std::string const& name, JoinOptions const& options) {
    joinName = name;
    joinOptions = options;
    stage = JoinStage::waitingForChallenge;
    // The challenge may have arrived before the join was asked for, and then no further packet
    // would set this off.
    progressJoin();
}

JoinResult Bot::join(std::string const& name, JoinOptions const& options, Deadline deadline) {
    beginJoin(name, options);
    return finishJoin(deadline);
}

// Waits for a join begun earlier, so that several bots can begin first and load side by side.
JoinResult Bot::finishJoin(Deadline deadline) {
    // Where the join ends by the options: a stage past which nothing more is asked for.
    auto finished = [this] {
        if (lostCode || stage == JoinStage::refused || stage == JoinStage::loaded)
            return true;
        if (stage == JoinStage::joinData)
            return true; // request 2 left out
        return stage == JoinStage::accepted && !joinOptions.answerOffer;
    };
    JoinResult result;
    // A refusal or a lost connection also ends the wait in time. That `timedOut` is false
    // therefore does not mean the bot is in; the stage tells.
    result.timedOut = !waitUntil(finished, deadline);
    result.stage = stage;
    result.refusal = refusal;
    result.disconnectCode = lostCode;
    result.acceptedName = acceptedName;
    result.announcedTypes = expectedTypes;
    return result;
}

void Bot::chat(std::string const& text) { send(chatRequest(text), eventsChannel); }

void Bot::plant(bricks::Brick const& brick) { send(plantRequest(brick), eventsChannel); }

void Bot::plant(int x, int y, int z, int width, int height, int length) {
    bricks::Brick brick;
    brick.x = x;
    brick.y = y;
    brick.z = z;
    // The sizes are cut to a byte: 256 would be sent as 0.
    brick.width = static_cast<uint8_t>(width);
    brick.height = static_cast<uint8_t>(height);
    brick.length = static_cast<uint8_t>(length);
    plant(brick);
}

void Bot::undo() { send(undoRequest(), eventsChannel); }

void Bot::paint(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha, uint8_t material) {
    send(paintChoiceRequest(red, green, blue, alpha, material), eventsChannel);
}

void Bot::appearance(tools::PlayerAppearance const& chosen) { send(appearanceRequest(chosen), eventsChannel); }

// The input is remembered even before the body is known; resendMovement then sends it from a later
// pump.
void Bot::move(uint8_t inputBits, glm::vec3 look, glm::vec3 camera) {
    moving = true;
    moveBits = inputBits;
    moveLook = look;
    moveCamera = camera;
    if (bodyId) {
        lastMoveMs = now();
        send(movementRequest(*bodyId, moveBits, moveLook, moveCamera), controlsChannel);
    }
}

// Ends the repeats only. No packet goes out, so releasing the keys takes a move without input
// bits.
void Bot::stopMoving() { moving = false; }

void Bot::resendMovement() {
    if (!moving || !bodyId)
        return;
    uint64_t at = now();
    // Zero stands for never sent. After a movement at 1000 the next repeat goes out at 1100 or
    // later.
    if (lastMoveMs != 0 && at - lastMoveMs < movementRepeatMs)
        return;
    // A send in the very first millisecond is stored as 1, or it would read as never sent and be
    // repeated at once.
    lastMoveMs = at == 0 ? 1 : at;
    send(movementRequest(*bodyId, moveBits, moveLook, moveCamera), controlsChannel);
}

void Bot::click(glm::vec3 start, glm::vec3 direction, uint8_t button, std::optional<uint8_t> flags) {
    send(clickRequest(start, direction, button, flags), eventsChannel);
}

void Bot::slice(glm::ivec3 first, glm::ivec3 pastLast) { send(sliceRequest(first, pastLast), eventsChannel); }

void Bot::evalLogin(std::string const& password) {
    // Kept for the statements that follow, which each carry a password.
    evalPassword = password;
    send(evalLoginRequest(password), eventsChannel);
}

void Bot::eval(std::string const& statement, std::optional<std::string> password) {
    // A password given here is used for this statement only and does not replace the one from
    // evalLogin.
    send(evalStatementRequest(statement, password ? *password : evalPassword), eventsChannel);
}

void Bot::voice(uint8_t flags, uint16_t sequence, std::string const& frame) {
    send(voiceRequest(flags, sequence, frame), voiceChannel);
}

void Bot::sendRaw(std::string const& bytes, unsigned channel) { send(bytes, channel); }

// Sends packets of random bytes to see how a server copes with them. The seed fixes the whole
// sequence, so a run can be repeated; it stops early if the connection is lost.
void Bot::hostile(unsigned count, uint32_t seed) {
    std::mt19937 random(seed);
    auto below = [&random](uint32_t bound) { return static_cast<uint32_t>(random() % bound); };
    for (unsigned i = 0; i < count && connected(); i++) {
        uint32_t shape = below(100);
        // Of a hundred packets about 80 have 0 to 32 bytes, 15 have 33 to 300 and 5 have 301 to
        // 2000.
        size_t length = shape < 80 ? below(33) : shape < 95 ? 33 + below(268) : 301 + below(1700);
        std::string bytes(length, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(below(256));
        // Nine in ten start with a type from 0 to 40 and the rest with any byte. Evenly drawn
        // types would mostly lie above that range.
        if (!bytes.empty())
            bytes[0] = static_cast<char>(below(10) == 0 ? below(256) : below(41));
        send(bytes, below(6));
        // Every 25 packets the bots are pumped, so replies are read and a disconnect is noticed
        // while the loop still runs.
        if (i % 25 == 24)
            pumpAll();
    }
    waitForDelivery();
}

bool Bot::waitForDelivery(Deadline deadline) {
    // A lost connection has to end the wait too, as nothing would be acknowledged any more; the
    // result then turns it into false.
    auto delivered = [this] { return lostCode || !client || !client->serverPeer || client->status().delivered; };
    return waitUntil(delivered, deadline) && !lostCode;
}

void Bot::quit() {
    if (!connected())
        return;
    // Only once everything sent so far is acknowledged: a goodbye that arrived together with
    // the last requests would make ENet drop those before the server saw them.
    client->disconnectLater();
    // Pumping is what receives the server's answer and sets the code. After three seconds the bot
    // gives up without reporting it.
    waitUntil([this] { return lostCode.has_value(); }, std::chrono::seconds(3));
}

// Finds the next received event that fits, starting behind the last one found. Events passed over
// on the way are skipped for later calls too, so waits follow the order of the traffic; a failed
// wait leaves the cursor where it was. A negative type fits any, and an empty match accepts all.
std::optional<BotEvent> Bot::waitFor(int type, Predicate const& match, Deadline deadline) {
    // Kept between polls, so that each event is looked at once however long the wait lasts.
    size_t scanned = readCursor;
    std::optional<BotEvent> found;
    auto look = [&] {
        for (; scanned < events.size(); scanned++) {
            BotEvent const& event = events[scanned];
            if (event.kind != BotEvent::Kind::received || (type >= 0 && event.type() != type))
                continue;
            if (match && !match(event))
                continue;
            // Copied, since `events` goes on growing after the return.
            found = event;
            readCursor = scanned + 1;
            return true;
        }
        // Reached only after the whole record has been searched, so an event that came just before
        // the disconnect is still found.
        return lostCode.has_value(); // nothing more will come
    };
    waitUntil(look, deadline);
    return found;
}

// Searches from the start of the record and then puts the cursor back, so waits in order are not
// disturbed.
std::optional<BotEvent> Bot::waitForAnywhere(int type, Predicate const& match, Deadline deadline) {
    size_t kept = readCursor;
    readCursor = 0;
    auto found = waitFor(type, match, deadline);
    readCursor = kept;
    return found;
}

// Empty when the connection was still up at the deadline.
std::optional<int> Bot::waitForDisconnect(Deadline deadline) {
    waitUntil([this] { return lostCode.has_value(); }, deadline);
    return lostCode;
}

std::string Bot::dump() const {
    std::string out = "record of " + (joinName.empty() ? std::string("a bot") : joinName) + ":\n";
    for (BotEvent const& event : events)
        out += event.line() + "\n";
    return out;
}

// Copies of all matching events so far, without waiting and without moving the cursor.
std::vector<BotEvent> Bot::received(int type) const {
    std::vector<BotEvent> out;
    for (BotEvent const& event : events)
        if (event.kind == BotEvent::Kind::received && (type < 0 || event.type() == type))
            out.push_back(event);
    return out;
}

void Bot::pumpAll() {
    if (auto& idle = idleHook())
        idle();
    auto& bots = registry();
    // Goes by index and reads the size each time, which stays valid if the registry changes during
    // a pump.
    for (size_t i = 0; i < bots.size(); i++)
        bots[i]->pump();
}

void Bot::setIdle(std::function<void()> idle) { idleHook() = std::move(idle); }

// Pumps before it tests, so even a deadline of 0 reads what has already arrived. The condition
// comes before the clock, and so one met in the last round still counts.
bool Bot::waitUntil(std::function<bool()> const& condition, Deadline deadline) {
    auto end = Clock::now() + deadline;
    while (true) {
        pumpAll();
        if (condition())
            return true;
        if (Clock::now() >= end || stopRequested())
            return false;
        // Leaves the processor to others between rounds, at the price of noticing a packet about a
        // millisecond late.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void Bot::pumpFor(Deadline duration) {
    auto end = Clock::now() + duration;
    // The extra second keeps the outer deadline out of the way, so that the condition normally
    // ends the wait.
    waitUntil([&] { return Clock::now() >= end; }, duration + std::chrono::seconds(1));
}

std::optional<tools::ClickAction> Bot::clickAction() const {
    // Searched from the newest back, since the last setting is the one in force. If that one
    // cannot be read the answer is empty and not an older setting.
    for (auto event = events.rbegin(); event != events.rend(); ++event)
        if (event->kind == BotEvent::Kind::received && event->type() == wireId(ServerPacketId::setClickAction)) {
            tools::ClickAction action;
            auto const* bytes = reinterpret_cast<unsigned char const*>(event->bytes.data());
            // The first byte is the packet's type, which is not part of the action.
            if (!action.readFrom(bytes + 1, static_cast<unsigned>(event->bytes.size() - 1)))
                return std::nullopt;
            return action;
        }
    return std::nullopt;
}

} // namespace qvl::bot
