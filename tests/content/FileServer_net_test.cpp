// The file server in process on a free port, spoken to by a plain socket client that knows only
// the byte layout: request "QvlF", token, count, ids; records of id, mode, length and bytes.
#include "content/FileServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "LoopbackSockets.h"
#include "content/TransferClock.h"
#include "support/HeapWatch.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace qvl::content {
namespace {

using test::crcOf;
using test::head;
using test::le16;
using test::le32;
using test::Tcp;
using Clock = std::chrono::steady_clock;

std::string const fixedToken = "0123456789abcdef0123456789abcdef";

std::string randomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes)
        byte = char(random());
    return bytes;
}

std::string request(std::string const& token, std::vector<uint16_t> const& ids) {
    std::string bytes = "QvlF" + token + le16(uint16_t(ids.size()));
    for (uint16_t id : ids)
        bytes += le16(id);
    return bytes;
}

struct Record {
    uint16_t id = 0;
    int mode = -1;
    std::string bytes;
};

// One record as the wire has it, or mode -1 when it did not come whole.
Record readRecord(Tcp const& socket) {
    std::string bytes = socket.read(7);
    Record record;
    if (bytes.size() != 7)
        return record;
    auto byte = [&](size_t at) { return uint32_t(uint8_t(bytes[at])); };
    record.id = uint16_t(byte(0) | byte(1) << 8);
    uint32_t length = byte(3) | byte(4) << 8 | byte(5) << 16 | byte(6) << 24;
    record.bytes = socket.read(length);
    if (record.bytes.size() == length)
        record.mode = int(byte(2));
    return record;
}

// A clock that the test moves forward, for the idle limits.
std::atomic<uint32_t> clockShift{0};
uint32_t shiftedClock() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    return uint32_t(ms) + clockShift.load();
}

class FileServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = qvl::test::freeLoopbackPort();
        ASSERT_NE(port, 0);
        server = std::make_unique<FileServer>();
        ASSERT_TRUE(server->start(uint16_t(port)));
    }
    void TearDown() override {
        server.reset();
        setTransferClockForTests(nullptr);
    }

    // A file of the game folder offered under `id`.
    ContentFile offer(uint16_t id, std::string const& path, std::string const& bytes) {
        qvl::test::writeFile(folder / path, bytes);
        return {id, path, uint8_t(contentFileKind(path)), uint32_t(bytes.size()), crcOf(bytes)};
    }
    std::string ticketFor(std::vector<ContentFile> const& offers, uint32_t netId = 1, std::string const& name = "Ann") {
        return server->issueTicket(netId, name, offers);
    }
    // Polls the server until a line satisfies `done` (30 s at most); true when one did.
    bool pollUntil(std::function<bool()> const& done) {
        auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            server->poll();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool pollUntilLogged(std::string const& start) {
        return pollUntil([&] {
            for (auto const& line : log.lines)
                if (line.text.rfind(start, 0) == 0)
                    return true;
            return false;
        });
    }

    qvl::test::TempDir folder;
    qvl::test::ScopedCurrentPath inFolder{folder.path()};
    qvl::test::LogCapture log;
    int port = 0;
    std::unique_ptr<FileServer> server;
};

TEST_F(FileServerTest, WorkedExchangeByteForByte) {
    server->tokenSource = [] { return fixedToken; };
    std::vector<ContentFile> offers;
    for (uint16_t id = 0; id < 5; id++)
        offers.push_back({id, "Add-ons/W/other" + std::to_string(id) + ".png", 3, 1, 0});
    offers.push_back(offer(5, "Add-ons/W/five.png", "0123456789"));
    ASSERT_EQ(ticketFor(offers), fixedToken);

    Tcp client = Tcp::connectTo(port);
    std::string sent = request(fixedToken, {5, 9});
    ASSERT_EQ(sent, std::string("\x51\x76\x6c\x46", 4) + fixedToken + std::string("\x02\x00\x05\x00\x09\x00", 6));
    ASSERT_TRUE(client.send(sent));
    EXPECT_EQ(client.read(24), std::string("\x05\x00\x01\x0a\x00\x00\x00", 7) + "0123456789" +
                                   std::string("\x09\x00\x00\x00\x00\x00\x00", 7));
    client.close();
    ASSERT_TRUE(pollUntilLogged("Finished sending")) << log.dump();
    auto infos = log.texts('i');
    ASSERT_EQ(infos.size(), 2u) << log.dump();
    EXPECT_EQ(infos[0], "Sending 2 files (10 Bytes) to Ann");
    EXPECT_EQ(infos[1].rfind("Finished sending 1 files to Ann in ", 0), 0u);
    std::string const end = " seconds, 24 Bytes after compression";
    EXPECT_EQ(infos[1].substr(infos[1].size() - end.size()), end);
    EXPECT_TRUE(log.errors().empty()) << log.dump();
}

TEST_F(FileServerTest, CompressedRawAndChangedFiles) {
    std::string const zeros(1048576, '\0');
    std::string const noise = randomBytes(100000, 7);
    std::vector<ContentFile> offers = {offer(0, "Add-ons/W/zeros.png", zeros), offer(1, "Add-ons/W/noise.ogg", noise),
                                       offer(2, "Add-ons/W/edited.png", "as offered")};
    std::string token = ticketFor(offers);
    qvl::test::writeFile(folder / "Add-ons/W/edited.png", "edited since");

    Tcp client = Tcp::connectTo(port);
    ASSERT_TRUE(client.send(request(token, {0, 1, 2})));
    Record packed = readRecord(client), raw = readRecord(client), none = readRecord(client);
    client.close();
    EXPECT_EQ(packed.id, 0);
    ASSERT_EQ(packed.mode, 2);
    EXPECT_LT(packed.bytes.size(), zeros.size() * 95 / 100);
    std::string unpacked(zeros.size() + 16, 'x');
    uLongf unpackedLength = unpacked.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(unpacked.data()), &unpackedLength,
                         reinterpret_cast<Bytef const*>(packed.bytes.data()), packed.bytes.size()),
              Z_OK);
    EXPECT_EQ(unpackedLength, 1048576u);
    unpacked.resize(unpackedLength);
    EXPECT_EQ(crcOf(unpacked), offers[0].crc);
    EXPECT_EQ(raw.id, 1);
    EXPECT_EQ(raw.mode, 1); // random bytes do not shrink by 5 %
    EXPECT_EQ(raw.bytes, noise);
    EXPECT_EQ(none.id, 2);
    EXPECT_EQ(none.mode, 0);
    EXPECT_TRUE(none.bytes.empty());

    ASSERT_TRUE(pollUntilLogged("Couldn't send")) << log.dump();
    ASSERT_EQ(log.lines.size(), 3u) << log.dump();
    EXPECT_EQ(log.lines[1].text.rfind("Finished sending 2 files to Ann in ", 0), 0u) << log.dump();
    EXPECT_EQ(log.lines[2].kind, 'e');
    EXPECT_EQ(log.lines[2].text, "Couldn't send Add-ons/W/edited.png to Ann, it changed since it was offered");
}

TEST_F(FileServerTest, RequestsServedAsTheyAsk) {
    std::vector<ContentFile> three = {offer(0, "a.png", "aaaaaaaaaa"), offer(1, "b.png", "bbbbbbbbbb"),
                                      offer(2, "c.png", "cccccccccc")};
    struct Case {
        char const* name;
        std::vector<uint16_t> ids;
        std::vector<int> modes; // of the records, in order
        char const* sending;
        char const* bytesAfter;
    } const cases[] = {
        {"three raw files", {0, 1, 2}, {1, 1, 1}, "Sending 3 files (30 Bytes) to Ann", ", 51 Bytes after compression"},
        {"nothing asked for", {}, {}, "Sending 0 files (0 Bytes) to Ann", ", 0 Bytes after compression"},
        // One ticket pulls a file once: repeats are answered with nothing.
        {"one id three times",
         {2, 2, 2},
         {1, 0, 0},
         "Sending 3 files (10 Bytes) to Ann",
         ", 31 Bytes after compression"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        Tcp client = Tcp::connectTo(port);
        ASSERT_TRUE(client.send(request(ticketFor(three), c.ids)));
        for (size_t index = 0; index < c.modes.size(); index++) {
            Record record = readRecord(client);
            EXPECT_EQ(record.id, c.ids[index]);
            EXPECT_EQ(record.mode, c.modes[index]) << index;
            EXPECT_EQ(record.bytes.size(), c.modes[index] ? 10u : 0u);
        }
        client.close();
        ASSERT_TRUE(pollUntilLogged("Finished sending")) << log.dump();
        auto infos = log.texts('i');
        ASSERT_EQ(infos.size(), 2u) << log.dump();
        EXPECT_EQ(infos[0], c.sending);
        EXPECT_NE(infos[1].find(c.bytesAfter), std::string::npos) << infos[1];
    }
}

// The length of zlib's stream of `bytes` at the default level, as the server packs a file.
size_t packedLength(std::string const& bytes) {
    uLongf length = compressBound(uLong(bytes.size()));
    std::string packed(length, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &length, reinterpret_cast<Bytef const*>(bytes.data()),
              uLong(bytes.size()), Z_DEFAULT_COMPRESSION);
    return length;
}

// A file of `size` bytes whose zlib stream takes exactly `packed` bytes: random bytes, then
// zeros from the point that gives that length (empty when no point does).
std::string fileThatPacksTo(size_t size, size_t packed) {
    // The stream grows with the random part by about a byte per byte, but not evenly, and may
    // step over the length: a few random sources are tried, each around the first end that
    // reaches the length.
    for (unsigned seed = 13; seed < 45; seed++) {
        std::string const noise = randomBytes(size, seed);
        auto withNoiseUpTo = [&](size_t end) { return noise.substr(0, end) + std::string(size - end, '\0'); };
        size_t low = 0, high = size;
        while (low < high) {
            size_t middle = (low + high) / 2;
            if (packedLength(withNoiseUpTo(middle)) < packed)
                low = middle + 1;
            else
                high = middle;
        }
        for (size_t end = low > 16 ? low - 16 : 0; end <= std::min(size, low + 16); end++)
            if (packedLength(withNoiseUpTo(end)) == packed)
                return withNoiseUpTo(end);
    }
    return {};
}

// Packing goes ahead only when the stream saves more than 5 %: a stream of 18999 bytes for a
// 20000-byte file (just under 95 %) goes packed; one of exactly 19000 (95 %) or 19001 goes raw.
TEST_F(FileServerTest, PackedOnlyBelowNinetyFivePercent) {
    struct Case {
        size_t packed;
        int mode;
    } const cases[] = {{18999, 2}, {19000, 1}, {19001, 1}};
    std::vector<ContentFile> offers;
    std::vector<std::string> contents;
    for (Case const& c : cases) {
        contents.push_back(fileThatPacksTo(20000, c.packed));
        ASSERT_EQ(contents.back().size(), 20000u) << "no file packs to " << c.packed;
        ASSERT_EQ(packedLength(contents.back()), c.packed);
        offers.push_back(
            offer(uint16_t(offers.size()), "Add-ons/W/p" + std::to_string(c.packed) + ".png", contents.back()));
    }
    Tcp client = Tcp::connectTo(port);
    ASSERT_TRUE(client.send(request(ticketFor(offers), {0, 1, 2})));
    for (size_t index = 0; index < std::size(cases); index++) {
        SCOPED_TRACE(cases[index].packed);
        Record record = readRecord(client);
        ASSERT_EQ(record.mode, cases[index].mode);
        EXPECT_EQ(record.bytes.size(), cases[index].mode == 2 ? cases[index].packed : 20000u);
        if (record.mode == 1) {
            EXPECT_TRUE(record.bytes == contents[index]);
        }
    }
}

TEST_F(FileServerTest, FourThousandNinetySixIdsAreServed) {
    qvl::test::writeFile(folder / "a.png", "0123456789");
    std::vector<ContentFile> offers;
    std::vector<uint16_t> ids;
    for (uint16_t id = 0; id < 4096; id++) {
        offers.push_back({id, "a.png", 3, 10, crcOf("0123456789")});
        ids.push_back(id);
    }
    Tcp client = Tcp::connectTo(port);
    ASSERT_TRUE(client.send(request(ticketFor(offers), ids)));
    for (uint16_t id = 0; id < 4096; id++) {
        Record record = readRecord(client);
        ASSERT_EQ(record.id, id);
        ASSERT_EQ(record.mode, 1);
    }
    client.close();
    EXPECT_TRUE(pollUntilLogged("Finished sending 4096 files to Ann")) << log.dump();
}

// A bad request is closed without a byte and without a line.
TEST_F(FileServerTest, BadRequestsAreClosedSilently) {
    std::vector<ContentFile> offers = {offer(0, "a.png", "0123456789")};
    std::string used = ticketFor(offers, 2, "Bob");
    {
        Tcp first = Tcp::connectTo(port);
        ASSERT_TRUE(first.send(request(used, {})));
        first.close();
        ASSERT_TRUE(pollUntilLogged("Finished sending 0 files to Bob")) << log.dump();
    }
    std::string token = ticketFor(offers);
    std::string bad = token;
    bad[31] = bad[31] == '0' ? '1' : '0';
    struct Case {
        char const* name;
        std::string bytes;
    } const cases[] = {
        {"4097 ids", request(token, std::vector<uint16_t>(4097, 0))},
        {"wrong magic", "QvlG" + request(token, {0}).substr(4)},
        {"unknown token", request(bad, {0})},
        {"token already used", request(used, {0})},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        Tcp client = Tcp::connectTo(port);
        ASSERT_TRUE(client.send(c.bytes));
        EXPECT_EQ(client.readToEnd(), "");
        server->poll();
        EXPECT_TRUE(log.lines.empty()) << log.dump();
    }
    // The ticket that the refused requests named is still good.
    Tcp client = Tcp::connectTo(port);
    ASSERT_TRUE(client.send(request(token, {0})));
    EXPECT_EQ(readRecord(client).mode, 1);
}

// Every slot held: four connections from each of six addresses, then eight from one more, none
// with a request yet. A newcomer from another address takes the place of the oldest of the
// eight, which is closed without a byte; the newcomer and the others are served.
TEST_F(FileServerTest, AFullServerLetsAConnectionWithoutATicketGo) {
    std::vector<ContentFile> offers = {offer(0, "a.png", "0123456789")};
    std::vector<Tcp> first;
    for (int index = 0; index < 32; index++) {
        first.push_back(Tcp::connectTo(port, uint8_t(index < 24 ? 3 + index / 4 : 2)));
        ASSERT_TRUE(first.back().valid());
    }
    Tcp late = Tcp::connectTo(port, 20);
    EXPECT_TRUE(first[24].closesWithoutAByte());
    uint32_t netId = 100;
    for (Tcp* served : {&late, &first[0], &first[25]}) {
        ASSERT_TRUE(served->send(request(ticketFor(offers, netId++, "P"), {0})));
        EXPECT_EQ(readRecord(*served).bytes, "0123456789");
    }
}

// Every slot serves a ticket: a newcomer is closed at once, and the transfers go on. The
// server's clock stands still, so that no deadline closes a newcomer that was wrongly let in.
TEST_F(FileServerTest, ThirtyThirdConnectionIsClosedAtOnceWhenAllServe) {
    setTransferClockForTests([] { return uint32_t(1000); });
    std::vector<ContentFile> offers = {offer(0, "a.png", "0123456789")};
    std::vector<Tcp> first;
    for (int index = 0; index < 32; index++) {
        first.push_back(Tcp::connectTo(port, uint8_t(2 + index / 4)));
        ASSERT_TRUE(first.back().valid());
        std::string token = ticketFor(offers, uint32_t(index), "P" + std::to_string(index));
        ASSERT_TRUE(first.back().send(request(token, {0})));
    }
    // Each stays until its reader closes.
    ASSERT_TRUE(pollUntil([&] {
        return std::count_if(log.lines.begin(), log.lines.end(),
                             [](auto const& line) { return line.text.rfind("Sending 1 files", 0) == 0; }) == 32;
    })) << log.dump();
    Tcp late = Tcp::connectTo(port, 20);
    auto start = Clock::now();
    EXPECT_EQ(late.readToEnd(), "");
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 10.0);
    for (int index = 0; index < 32; index++) {
        Record record = readRecord(first[size_t(index)]);
        EXPECT_EQ(record.mode, 1) << index;
        EXPECT_EQ(record.bytes, "0123456789") << index;
    }
}

// One address holds at most eight connections, whatever it sends; another address is served
// meanwhile. A request head that is not in within two seconds loses its connection. The clock
// moves only when the test moves it, so no other limit ends a connection.
TEST_F(FileServerTest, OneAddressHoldsFewConnectionsAndHeadsComeSoon) {
    std::vector<ContentFile> offers = {offer(0, "a.png", "0123456789")};
    setTransferClockForTests([] { return 1000 + clockShift.load(); });
    std::vector<Tcp> held;
    for (size_t index = 0; index < FileServer::mostConnectionsPerAddress; index++) {
        held.push_back(Tcp::connectTo(port, 2));
        ASSERT_TRUE(held.back().send("Q"));
    }
    Tcp oneMore = Tcp::connectTo(port, 2);
    EXPECT_TRUE(oneMore.closesWithoutAByte());
    Tcp other = Tcp::connectTo(port, 3);
    ASSERT_TRUE(other.send(request(ticketFor(offers), {0})));
    EXPECT_EQ(readRecord(other).bytes, "0123456789");

    Tcp slow = Tcp::connectTo(port, 4);
    ASSERT_TRUE(slow.send("QvlF0123"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    clockShift += FileServer::requestHeadLimitMs + 100;
    EXPECT_TRUE(slow.closesWithoutAByte());
}

// A reader with a valid ticket that takes a large file at 2,000 bytes a second (on the server's
// clock) loses its connection once a window of sending moved less than the floor, with a line
// that says so, long before the whole file could have gone.
TEST_F(FileServerTest, ASlowReaderIsEnded) {
    std::string const big = randomBytes(16 << 20, 4);
    std::vector<ContentFile> offers = {offer(0, "Add-ons/W/big.ogg", big)};
    setTransferClockForTests(shiftedClock);
    Tcp client = Tcp::connectTo(port);
    client.shrinkReceiveBuffer();
    ASSERT_TRUE(client.send(request(ticketFor(offers), {0})));
    ASSERT_TRUE(pollUntilLogged("Sending 1 files")) << log.dump();
    std::string const slower =
        "Sending files to Ann stopped part way through, they took them slower than 16 Kb a second";
    for (int second = 0; second < 120 && log.count(slower) == 0; second++) {
        EXPECT_EQ(client.read(2000).size(), 2000u);
        clockShift += 1000;
        server->poll();
    }
    EXPECT_EQ(log.count(slower), 1) << log.dump();
}

// A slot is held only as long as a request takes: a client trickling its request a byte at a time,
// each in good time for the idle limit, is cut off once the whole has taken too long, and one
// naming no held token is refused as soon as its head is in, without waiting for its ids.
TEST_F(FileServerTest, SlowOrUnknownRequestsLoseTheirSlot) {
    std::vector<ContentFile> offers = {offer(0, "a.png", "0123456789")};
    setTransferClockForTests(shiftedClock);
    {
        Tcp client = Tcp::connectTo(port);
        for (char byte : request(ticketFor(offers), {0})) {
            clockShift += 2000;
            if (!client.send(std::string(1, byte)))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(30)); // lets the server see each byte
        }
        EXPECT_TRUE(client.closesWithoutAByte());
    }
    // With the clock standing still no limit passes: only the token check can end this one.
    setTransferClockForTests([] { return uint32_t(1000); });
    std::string unknown = "ffffffffffffffffffffffffffffffff";
    Tcp client = Tcp::connectTo(port);
    ASSERT_TRUE(client.send(request(unknown, {0, 1}).substr(0, 38)));
    EXPECT_TRUE(client.closesWithoutAByte());
}

// A client that stopped reading: revoking with stop ends its transfer quietly, while a file that
// had failed is still reported; left alone, the idle limit ends it with the broken line.
TEST_F(FileServerTest, StalledClientRevokedOrTimedOut) {
    std::string const big = randomBytes(16 << 20, 3);
    std::vector<ContentFile> offers = {offer(0, "Add-ons/W/edited.png", "as offered"),
                                       offer(1, "Add-ons/W/big.ogg", big)};
    qvl::test::writeFile(folder / "Add-ons/W/edited.png", "edited since");
    setTransferClockForTests(shiftedClock);
    for (bool revoked : {true, false}) {
        SCOPED_TRACE(revoked ? "revoked" : "left alone");
        log.clear();
        Tcp client = Tcp::connectTo(port);
        client.shrinkReceiveBuffer();
        ASSERT_TRUE(client.send(request(ticketFor(offers, 7), {0, 1})));
        EXPECT_EQ(readRecord(client).mode, 0);
        EXPECT_EQ(client.read(7).size(), 7u); // the big file's head; then the client reads no more
        ASSERT_TRUE(pollUntilLogged("Sending 2 files")) << log.dump();
        if (revoked) {
            server->revoke(7, true);
            ASSERT_TRUE(pollUntilLogged("Couldn't send")) << log.dump();
        } else {
            ASSERT_TRUE(pollUntil([&] {
                clockShift += 31000;
                return log.count("Couldn't send Add-ons/W/edited.png to Ann, it changed since it was offered") > 0;
            })) << log.dump();
        }
        // A reader that takes nothing at all is the slowest of readers: the idle limit or the
        // floor, whichever is judged first, ends it.
        EXPECT_EQ(log.count("Sending files to Ann stopped part way through, the connection to them broke") +
                      log.count("Sending files to Ann stopped part way through, they took them slower than 16 Kb "
                                "a second"),
                  revoked ? 0 : 1)
            << log.dump();
        EXPECT_EQ(log.count("Couldn't send Add-ons/W/edited.png to Ann, it changed since it was offered"), 1);
    }
}

// The cache of packed files keeps to its byte limit, dropping what was served longest ago. A
// cached file is served as it was packed, so after every file is edited on disk the ones still
// cached go out as mode 2 and the dropped ones, read again, as mode 0.
TEST_F(FileServerTest, CacheKeepsTheFilesServedLatestWithinItsLimit) {
    std::vector<ContentFile> offers;
    for (uint16_t id = 0; id < 3; id++) {
        std::string bytes = randomBytes(100000, id);
        for (char& byte : bytes)
            byte = char(byte & 0x0f); // packs to a little over half
        offers.push_back(offer(id, "Add-ons/C/" + std::to_string(id) + ".wav", bytes));
    }
    server->mostCachedBytes = 140000; // two of them
    uint32_t netId = 10;
    auto modeOf = [&](uint16_t id) {
        Tcp client = Tcp::connectTo(port);
        EXPECT_TRUE(client.send(request(ticketFor(offers, netId++), {id})));
        return readRecord(client).mode;
    };
    for (uint16_t id : {0, 1, 0, 2}) // 1 is now the one served longest ago
        ASSERT_EQ(modeOf(id), 2) << id;
    for (ContentFile const& file : offers)
        qvl::test::writeFile(folder / file.path, std::string(file.size, 'e'));
    EXPECT_EQ(modeOf(0), 2);
    EXPECT_EQ(modeOf(1), 0);
    EXPECT_EQ(modeOf(2), 2);
}

// A raw file is not held whole per connection: many players fetching a large one at once would
// otherwise hold a copy each (32 connections of a 64 MiB file would take 2 GiB).
TEST_F(FileServerTest, RawFilesAreSentWithoutAWholeCopyPerConnection) {
    std::string const big = randomBytes(16 << 20, 9);
    std::vector<ContentFile> offers = {offer(0, "Add-ons/W/big.ogg", big)};
    {
        Tcp first = Tcp::connectTo(port); // reads, checks and caches it as a raw file
        ASSERT_TRUE(first.send(request(ticketFor(offers, 100), {0})));
        Record record = readRecord(first);
        ASSERT_EQ(record.mode, 1);
        ASSERT_EQ(record.bytes, big);
    }
    qvl::test::HeapWatch watch(true);
    std::vector<Tcp> clients;
    for (uint32_t index = 0; index < 4; index++) {
        clients.push_back(Tcp::connectTo(port));
        clients.back().shrinkReceiveBuffer();
        ASSERT_TRUE(clients.back().send(request(ticketFor(offers, index, "P"), {0})));
    }
    for (Tcp const& client : clients)
        ASSERT_EQ(client.read(7).size(), 7u); // each sender is now part way through the file
    server.reset();
    EXPECT_LT(watch.peak(), 4 << 20);
}

TEST_F(FileServerTest, DestroyingStopsEveryTransfer) {
    std::string const big = randomBytes(16 << 20, 5);
    std::vector<ContentFile> offers = {offer(0, "Add-ons/W/big.ogg", big)};
    std::vector<Tcp> clients;
    for (uint32_t index = 0; index < 8; index++) {
        clients.push_back(Tcp::connectTo(port));
        clients.back().shrinkReceiveBuffer();
        ASSERT_TRUE(clients.back().send(request(ticketFor(offers, index, "P"), {0})));
    }
    // Each file was read and packed, and its head sent: every transfer now waits on its client.
    for (Tcp const& client : clients)
        ASSERT_EQ(client.read(7).size(), 7u);
    server->poll();
    EXPECT_EQ(log.count("Sending 1 files (16.0 Mb) to P"), 8) << log.dump();
    log.clear();
    auto start = Clock::now();
    server.reset();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 10.0);
    EXPECT_TRUE(log.lines.empty()) << log.dump();
}

} // namespace
} // namespace qvl::content
