// The offer list's rules, the list as packets 49 and the ENet transfer (requests 31 and 32,
// packets 50), against a player record that keeps what it would be sent.
#include "server/ServerFileOffers.h"

#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include <enet/enet.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "bricks/CapturingNetwork.h"
#include "content/ContentFile.h"
#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "server/ClientData.h"
#include "server/ServerProgramData.h"
#include "support/LogCapture.h"
#include "support/Messages.h"
#include "support/TestSupport.h"

namespace qvl::server {
namespace {

namespace fs = std::filesystem;

constexpr char const* sizeReason = "files have to be between 1 byte and 64 Mb";
constexpr char const* privateReason = "files in Config/, Logs/ and Downloads/ are never offered";

// CRC-32 by zlib, apart from the game's own.
uint32_t zlibCrc(std::string const& bytes) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<Bytef const*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string randomBytes(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() & 0xff);
    return bytes;
}

// One packet 50 as read back.
struct Piece {
    uint8_t flags;
    uint16_t id;
    uint32_t size;
    uint32_t offset;
    std::string bytes;
};

// A joined client whose peer keeps every packet, as ENet does until the peer acknowledges it.
class HoldingClient : public test::CapturingClient {
public:
    ~HoldingClient() override { acknowledge(held.size()); }
    void send(ENetPacket* packet, network::PacketChannel channel) const override {
        CapturingClient::send(packet, channel);
        packet->referenceCount++;
        held.push_back(packet);
    }
    // The oldest `count` packets arrive: ENet lets go of them.
    void acknowledge(size_t count) {
        for (; count > 0 && acknowledged < held.size(); count--)
            if (--held[acknowledged++]->referenceCount == 0)
                enet_packet_destroy(held[acknowledged - 1]);
    }
    mutable std::vector<ENetPacket*> held;
    size_t acknowledged = 0;
};

class Offers : public ::testing::Test {
protected:
    ~Offers() override {
        for (auto const& player : pd.clients)
            player->self.reset();
        pd.clients.clear();
    }

    void makeFile(std::string const& path, std::string const& bytes) { test::writeFile(game.path() / path, bytes); }
    // A file of that many bytes without writing them (a sparse file of zeros).
    void makeSized(std::string const& path, uint64_t size) {
        fs::create_directories((game.path() / path).parent_path());
        test::writeFile(game.path() / path, "");
        fs::resize_file(game.path() / path, size);
    }
    bool offer(std::string const& path, std::string* reason = nullptr) {
        std::string why;
        bool offered = addServerFile(&pd, path, why);
        if (reason)
            *reason = why;
        return offered;
    }

    // A joined player whose record keeps what it would be sent.
    test::CapturingClient& player() {
        if (!ann) {
            ann = holding ? std::make_shared<HoldingClient>() : std::make_shared<test::CapturingClient>();
            ann->name = "Ann";
            pd.makeClient(ann);
        }
        return *ann;
    }
    // Ann's record is a HoldingClient when `holding` is set before her first use.
    void request(std::string const& bytes) {
        ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
        if (bytes[0] == wireId(RequestId::serverFileRequest))
            serverFileRequest(&player(), nullptr, packet, &pd);
        else
            serverFileResume(&player(), nullptr, packet, &pd);
        enet_packet_destroy(packet);
    }
    static std::string request31(std::vector<uint16_t> const& ids, size_t cut = 0) {
        ByteWriter writer;
        writer.writeU8(wireId(RequestId::serverFileRequest));
        writer.writeU16(static_cast<uint16_t>(ids.size()));
        for (uint16_t id : ids)
            writer.writeU16(id);
        std::string bytes = writer.take();
        return bytes.substr(0, bytes.size() - cut);
    }
    // The packets 50 sent since `from`, read back.
    std::vector<Piece> pieces(size_t from = 0) {
        std::vector<Piece> out;
        auto const& sent = player().sent;
        for (size_t index = from; index < sent.size(); index++) {
            if (sent[index].bytes.empty() || sent[index].bytes[0] != char(wireId(ServerPacketId::serverFileData)))
                continue;
            EXPECT_EQ(sent[index].channel, network::PacketChannel::handshake);
            EXPECT_TRUE(sent[index].reliable);
            ByteReader in(sent[index].bytes);
            in.skip(1);
            Piece piece;
            piece.flags = in.readU8();
            piece.id = in.readU16();
            piece.size = in.readU32();
            piece.offset = in.readU32();
            piece.bytes = sent[index].bytes.substr(12);
            EXPECT_TRUE(in.ok());
            out.push_back(piece);
        }
        return out;
    }

    test::TempDir game;
    test::ScopedCurrentPath inGame{game.path()};
    test::LogCapture log;
    server::ServerProgramData pd;
    std::shared_ptr<test::CapturingClient> ann;
    bool holding = false;
};

TEST_F(Offers, RulesOfTheOfferList) {
    std::string folder = "Add-ons/Long/";                   // 13 bytes
    makeSized(folder + std::string(238, 'a') + ".png", 10); // 255 bytes
    makeSized(folder + std::string(239, 'a') + ".png", 10); // 256 bytes
    makeSized("Add-ons/Foo/one.wav", 1);
    makeSized("Add-ons/Foo/largest.ogg", content::largestOfferedFile);
    makeSized("Add-ons/Foo/empty.wav", 0);
    makeSized("Add-ons/Foo/huge.wav", content::largestOfferedFile + 1);
    makeSized("Add-ons/Foo/server.lua", 10);
    makeSized("Add-ons/Foo/description.txt", 10);
    fs::create_directories(game.path() / "Add-ons/Foo/folder.png");
    fs::create_symlink(game.path() / "Add-ons/Foo/one.wav", game.path() / "Add-ons/Foo/link.wav");
    for (char const* path : {"Config/settings.txt", "Logs/error.txt", "logs/error.txt", "Downloads/Add-ons/Bar/x.png"})
        makeFile(path, "secret");
    fs::create_symlink(game.path() / "Config/settings.txt", game.path() / "Add-ons/Foo/settings.txt");
    fs::create_symlink("/etc/passwd", game.path() / "Add-ons/Foo/passwd.txt");
    test::TempDir elsewhere;
    test::writeFile(elsewhere / "Bar/x.png", "shared");
    fs::create_directory_symlink(elsewhere.path(), game.path() / "Add-ons/Foo/up");
    fs::create_directory_symlink(elsewhere.path(), game.path() / "Shared");
    struct Case {
        std::string path;
        char const* reason; // empty: offered
    } const cases[] = {
        {folder + std::string(238, 'a') + ".png", ""},
        {folder + std::string(239, 'a') + ".png", "file paths have to be between 1 and 255 characters"},
        {"", "file paths have to be between 1 and 255 characters"},
        {"Add-ons/Foo/one.wav", ""},
        {"Add-ons/Foo/link.wav", ""},
        {"Add-ons/Foo/largest.ogg", ""},
        {"Add-ons/Foo/empty.wav", sizeReason},
        {"Add-ons/Foo/huge.wav", sizeReason},
        {"../Foo/one.wav", "file has to be inside the game's folder"},
        {(game.path() / "Add-ons/Foo/one.wav").string(), "file has to be inside the game's folder"},
        {std::string("Add-ons/Foo/one.wav\0.png", 24), "file has to be inside the game's folder"},
        {"Add-ons/Foo/server.lua", "clients only take sounds, models, textures, model descriptors, videos, brick "
                                   "shapes and sky images"},
        {"Add-ons/Foo/description.txt", "clients only take sounds, models, textures, model descriptors, videos, "
                                        "brick shapes and sky images"},
        {"Add-ons/Foo/missing.wav", "no such file"},
        {"Add-ons/Foo/folder.png", "no such file"},
        // The server's own settings and logs, and other servers' files, however they are named.
        {"Config/settings.txt", privateReason},
        {"Logs/error.txt", privateReason},
        {"./Add-ons/../Config/settings.txt", "file has to be inside the game's folder"},
        {"./Config//settings.txt", privateReason},
        {"logs/error.txt", privateReason},
        {"Downloads/Add-ons/Bar/x.png", privateReason},
        {"Add-ons/Foo/settings.txt", privateReason},
        // Links are judged by where they lead: out of the game folder, or out of the top folder
        // they sit in, is refused; a whole top folder linked in by the host is its own.
        {"Add-ons/Foo/passwd.txt", "file has to be inside the game's folder"},
        {"Add-ons/Foo/up/Bar/x.png", "file has to be inside the game's folder"},
        {"Shared/Bar/x.png", ""},
    };
    for (Case const& c : cases) {
        std::string reason = "untouched";
        size_t before = pd.offeredFiles.size();
        bool offered = offer(c.path, &reason);
        EXPECT_EQ(offered, *c.reason == 0) << c.path;
        if (!offered) {
            EXPECT_EQ(reason, c.reason) << c.path;
            EXPECT_EQ(pd.offeredFiles.size(), before) << c.path;
        }
    }
    ASSERT_EQ(pd.offeredFiles.size(), 5u);
    content::ContentFile const& largest = pd.offeredFiles[3];
    EXPECT_EQ(largest.id, 3);
    EXPECT_EQ(largest.path, "Add-ons/Foo/largest.ogg");
    EXPECT_EQ(largest.kind, uint8_t(content::ContentFileKind::audio));
    EXPECT_EQ(largest.size, content::largestOfferedFile);
    EXPECT_TRUE(log.has("Offering Add-ons/Foo/largest.ogg to clients, 64 Mb")) << log.dump();
    std::string noServer;
    EXPECT_FALSE(addServerFile(nullptr, "Add-ons/Foo/one.wav", noServer));
    EXPECT_EQ(noServer, "no server");
}

// Offering a path again takes its new size and checksum under the same id, but never a size
// outside the range: the offer stays as it was and the call fails with the size reason.
TEST_F(Offers, OfferingAgainKeepsTheIdAndTheSizeRange) {
    makeFile("Add-ons/Foo/a.png", "first");
    makeFile("Add-ons/Foo/b.png", "other");
    ASSERT_TRUE(offer("Add-ons/Foo/a.png"));
    ASSERT_TRUE(offer("Add-ons/Foo/b.png"));
    makeFile("Add-ons/Foo/a.png", "second, longer");
    log.clear();
    ASSERT_TRUE(offer("Add-ons/Foo/a.png"));
    ASSERT_EQ(pd.offeredFiles.size(), 2u);
    content::ContentFile const& a = pd.offeredFiles[0];
    EXPECT_EQ(a.id, 0);
    EXPECT_EQ(a.size, 14u);
    EXPECT_EQ(a.crc, zlibCrc("second, longer"));
    EXPECT_TRUE(log.lines.empty()) << log.dump();

    for (uint64_t size : {uint64_t(0), content::largestOfferedFile + 1}) {
        makeSized("Add-ons/Foo/a.png", size);
        std::string reason;
        EXPECT_FALSE(offer("Add-ons/Foo/a.png", &reason)) << size;
        EXPECT_EQ(reason, sizeReason) << size;
        ASSERT_EQ(pd.offeredFiles.size(), 2u);
        EXPECT_EQ(pd.offeredFiles[0].size, 14u) << size;
        EXPECT_EQ(pd.offeredFiles[0].crc, zlibCrc("second, longer")) << size;
    }
}

TEST_F(Offers, TheListGoesOutInPacketsOfAtMost1099BytesOfEntries) {
    // Nothing offered: one packet of 6 bytes.
    sendServerFileList(&pd, &player());
    ASSERT_EQ(player().sent.size(), 1u);
    EXPECT_EQ(player().sent[0].bytes, qvl::test::message(ServerPacketId::serverFileList, std::string("\0\0\0\0\0", 5)));
    EXPECT_EQ(player().sent[0].channel, network::PacketChannel::handshake);

    // The list sender trusts the list, so paths of any length test its packing.
    auto listOf = [&](size_t count, size_t pathLength) {
        pd.offeredFiles.clear();
        for (size_t index = 0; index < count; index++)
            pd.offeredFiles.push_back({static_cast<uint16_t>(index), std::string(pathLength, char('a' + index % 26)), 3,
                                       static_cast<uint32_t>(1000 + index), static_cast<uint32_t>(index * 7919)});
        player().sent.clear();
        sendServerFileList(&pd, &player());
        std::vector<size_t> counts;
        size_t next = 0;
        for (auto const& packet : player().sent) {
            ByteReader in(packet.bytes);
            EXPECT_EQ(in.readU8(), 49);
            EXPECT_EQ(in.readU32(), count);
            uint8_t entries = in.readU8();
            for (unsigned entry = 0; entry < entries; entry++, next++) {
                content::ContentFile const& offer = pd.offeredFiles.at(next);
                EXPECT_EQ(in.readU16(), offer.id);
                EXPECT_EQ(in.readU8(), offer.kind);
                EXPECT_EQ(in.readU32(), offer.size);
                EXPECT_EQ(in.readU32(), offer.crc);
                EXPECT_EQ(in.readShortString(), offer.path);
            }
            EXPECT_TRUE(in.ok());
            EXPECT_EQ(in.remaining(), 0u);
            counts.push_back(entries);
        }
        EXPECT_EQ(next, count);
        return counts;
    };
    EXPECT_EQ(listOf(10, 255), (std::vector<size_t>{4, 4, 2}));
    EXPECT_EQ(listOf(300, 1), (std::vector<size_t>{65, 65, 65, 65, 40}));
    EXPECT_EQ(listOf(65, 1), (std::vector<size_t>{65}));
}

// Request 31 asks for files in its own order; repeated and unknown ids are dropped, each file
// goes once, and the join data follows the last piece.
TEST_F(Offers, EachValidRequestedFileGoesOnceThenTheJoinData) {
    QVL_REQUIRE_TESTDATA();
    std::vector<std::string> names{"rgba_64x64.png", "speech_mono.ogg", "vp8_64x64_noaudio.webm"};
    for (auto const& name : names) {
        fs::create_directories(game.path() / "Add-ons/Media");
        fs::copy_file(test::testdataDir() / "media" / name, game.path() / "Add-ons/Media" / name);
        ASSERT_TRUE(offer("Add-ons/Media/" + name));
    }
    request(request31({2, 0, 2, 7, 0, 1, 65535}, 1)); // one byte short: ignored
    EXPECT_TRUE(player().sent.empty());
    EXPECT_FALSE(player().joinDataSent);
    request(request31({2, 0, 2, 7, 0, 1, 65535}));
    EXPECT_TRUE(player().joinDataSent);
    std::vector<uint16_t> order;
    std::map<uint16_t, std::string> files;
    for (Piece const& piece : pieces()) {
        if (order.empty() || order.back() != piece.id)
            order.push_back(piece.id);
        EXPECT_EQ(piece.offset, files[piece.id].size());
        EXPECT_EQ(piece.size, pd.offeredFiles.at(piece.id).size);
        EXPECT_EQ(piece.flags, 0); // all of it fits one batch
        files[piece.id] += piece.bytes;
    }
    EXPECT_EQ(order, (std::vector<uint16_t>{2, 0, 1}));
    for (uint16_t id = 0; id < 3; id++) {
        std::string original = test::readFile(test::testdataDir() / "media" / names[id]);
        EXPECT_EQ(files[id], original) << names[id];
        EXPECT_EQ(pd.offeredFiles[id].crc, zlibCrc(original)) << names[id];
    }
    EXPECT_TRUE(log.contains("Sending 3 files (")) << log.dump();
    EXPECT_TRUE(log.contains("Finished sending 3 files to Ann in ")) << log.dump();
    EXPECT_FALSE(server::ClientData::of(player().clientData)->sendingFiles);

    // After the join data both requests change nothing.
    size_t sent = player().sent.size();
    request(request31({0}));
    request(qvl::test::message(RequestId::serverFileResume));
    EXPECT_EQ(player().sent.size(), sent);
}

TEST_F(Offers, NothingAskedForSendsTheJoinDataAtOnce) {
    makeFile("a.png", "x");
    ASSERT_TRUE(offer("a.png"));
    request(qvl::test::message(RequestId::serverFileResume));                          // no transfer under way: nothing
    request(qvl::test::message(RequestId::serverFileRequest, std::string("\x00", 1))); // shorter than 3 bytes: nothing
    EXPECT_FALSE(player().joinDataSent);
    request(request31({}));
    EXPECT_TRUE(player().joinDataSent);
    EXPECT_TRUE(pieces().empty());
    EXPECT_FALSE(log.contains("Sending ")) << log.dump();
}

// A 2 MiB file goes in batches of a little over 512 KiB; the piece that takes a batch past
// 256 KiB asks for the next batch, and the last batch ends with the file's last piece.
TEST_F(Offers, ALargeFileGoesInBatchesThatAskForTheNextHalfWay) {
    std::string bytes = randomBytes(2 * 1024 * 1024, 7);
    makeFile("big.wav", bytes);
    makeFile("small.png", std::string(1101, 's'));
    makeFile("piece.png", std::string(1100, 'p'));
    ASSERT_TRUE(offer("big.wav"));
    ASSERT_TRUE(offer("small.png"));
    ASSERT_TRUE(offer("piece.png"));
    request(request31({0}));
    std::vector<size_t> batches;
    std::string received;
    size_t from = 0;
    for (int round = 0; round < 10; round++) {
        std::vector<Piece> batch = pieces(from);
        from = player().sent.size();
        batches.push_back(batch.size());
        std::vector<size_t> asking;
        for (size_t index = 0; index < batch.size(); index++) {
            EXPECT_EQ(batch[index].offset, received.size());
            EXPECT_EQ(batch[index].id, 0);
            received += batch[index].bytes;
            if (batch[index].flags & 1)
                asking.push_back(index + 1);
        }
        EXPECT_EQ(asking, std::vector<size_t>{239}) << "batch " << round;
        if (player().joinDataSent)
            break;
        request(qvl::test::message(RequestId::serverFileResume));
    }
    EXPECT_EQ(batches, (std::vector<size_t>{477, 477, 477, 476}));
    EXPECT_TRUE(player().joinDataSent);
    EXPECT_TRUE(received == bytes);
    EXPECT_EQ(pd.offeredFiles[0].crc, zlibCrc(bytes));

    // 1100 bytes go as one piece, 1101 as 1100 and 1.
    player().joinDataSent = false;
    from = player().sent.size();
    request(request31({2, 1}));
    std::vector<size_t> sizes;
    for (Piece const& piece : pieces(from))
        sizes.push_back(piece.bytes.size());
    EXPECT_EQ(sizes, (std::vector<size_t>{1100, 1100, 1}));
}

// A file that changes or goes during the transfer is left incomplete with one error line; the
// transfer goes on with the next file, and the join data still follows.
TEST_F(Offers, AFileThatChangesDuringTheTransferIsSkipped) {
    struct Case {
        char const* what;
        std::function<void(fs::path const&)> change;
        char const* message;
    } const cases[] = {
        {"shrinks", [](fs::path const& path) { fs::resize_file(path, 1024 * 1024); },
         "isn't the size it was when it was offered"},
        {"grows", [](fs::path const& path) { fs::resize_file(path, 3 * 1024 * 1024); },
         "isn't the size it was when it was offered"},
        {"goes", [](fs::path const& path) { fs::remove(path); }, "can't be opened anymore"},
    };
    for (Case const& c : cases) {
        pd.offeredFiles.clear();
        makeFile("big.wav", randomBytes(2 * 1024 * 1024, 3));
        makeFile("after.png", "after");
        ASSERT_TRUE(offer("big.wav"));
        ASSERT_TRUE(offer("after.png"));
        player().joinDataSent = false;
        log.clear();
        size_t from = player().sent.size();
        request(request31({0, 1}));
        ASSERT_EQ(pieces(from).size(), 477u) << c.what;
        c.change(game.path() / "big.wav");
        from = player().sent.size();
        request(qvl::test::message(RequestId::serverFileResume));
        std::vector<Piece> rest = pieces(from);
        ASSERT_EQ(rest.size(), 1u) << c.what;
        EXPECT_EQ(rest[0].id, 1) << c.what;
        EXPECT_EQ(rest[0].bytes, "after") << c.what;
        EXPECT_EQ(log.errors(), std::vector<std::string>{"Client asked for big.wav but it " + std::string(c.message)})
            << c.what;
        EXPECT_TRUE(player().joinDataSent) << c.what;
        EXPECT_TRUE(log.contains("Finished sending 2 files to Ann in ")) << c.what;
    }
}

// Request 31 sent again and again before the join data: a few replace the queue, the rest are
// ignored, so the flood neither restarts the transfer each time nor writes a line each.
TEST_F(Offers, RepeatedRequestsForFilesAreBounded) {
    makeSized("huge.wav", 16 * 1024 * 1024);
    ASSERT_TRUE(offer("huge.wav"));
    for (int flood = 0; flood < 50; flood++)
        request(request31({0}));
    EXPECT_EQ(log.count("Sending 1 files (16 Mb) to Ann over ENet"), 4) << log.dump();
    EXPECT_GE(log.count("Client Ann asked for files again and again, ignoring it"), 1);
    EXPECT_LE(log.lines.size(), 10u) << log.dump();
    uint64_t sentBytes = 0;
    for (Piece const& piece : pieces())
        sentBytes += piece.bytes.size();
    EXPECT_LE(sentBytes, 4 * (fullBatchBytes + largestFilePiece));
    EXPECT_FALSE(player().joinDataSent);
}

// A player that floods requests for more gets no more than it may hold unacknowledged, and a
// request for more counts only while a batch asked for one; acknowledged pieces make room again
// and the transfer goes on where it stopped.
TEST_F(Offers, RequestsForMoreQueueOnlyWhatThePlayerMayHold) {
    holding = true;
    makeSized("huge.wav", 16 * 1024 * 1024);
    ASSERT_TRUE(offer("huge.wav"));
    auto& bob = static_cast<HoldingClient&>(player());
    auto heldBytes = [&] {
        uint64_t bytes = 0;
        for (size_t index = bob.acknowledged; index < bob.held.size(); index++)
            bytes += bob.held[index]->dataLength;
        return bytes;
    };
    uint64_t next = 0; // the offset the next piece must have
    auto takePieces = [&](size_t from) {
        std::vector<Piece> sent = pieces(from);
        for (Piece const& piece : sent) {
            EXPECT_EQ(piece.offset, next);
            next += piece.bytes.size();
        }
        return sent;
    };
    constexpr uint64_t pieceBytes = 12 + largestFilePiece;

    request(request31({0}));
    for (int flood = 0; flood < 200; flood++)
        request(qvl::test::message(RequestId::serverFileResume));
    takePieces(0);
    EXPECT_GE(heldBytes(), mostHeldFileBytes);
    EXPECT_LT(heldBytes(), mostHeldFileBytes + pieceBytes);

    // A few pieces arrive: the next request for more takes up the last batch's ask, and the batch
    // it sends ends once the player holds too much again, before it asks for another.
    size_t from = bob.sent.size();
    bob.acknowledge(bob.held.size() - (mostHeldFileBytes - halfBatchBytes / 2) / pieceBytes);
    request(qvl::test::message(RequestId::serverFileResume));
    std::vector<Piece> cut = takePieces(from);
    EXPECT_FALSE(cut.empty());
    EXPECT_LT(cut.size(), 239u);
    for (Piece const& piece : cut)
        EXPECT_EQ(piece.flags, 0);
    bob.acknowledge(bob.held.size());
    from = bob.sent.size();
    request(qvl::test::message(RequestId::serverFileResume));
    EXPECT_TRUE(pieces(from).empty()) << "no batch asked for this one";
    EXPECT_FALSE(bob.joinDataSent);
}

} // namespace
} // namespace qvl::server
