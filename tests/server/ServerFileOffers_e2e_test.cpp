// A dedicated server offers the files its start script names, and bots fetch them over ENet.
#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "../content/LoopbackSockets.h"
#include "Bot.h"
#include "SlowTcpPeers.h"
#include "content/ContentFile.h"
#include "core/ProtocolIds.h"
#include "support/DedicatedServer.h"
#include "support/TestSupport.h"

namespace qvl {
namespace {

using namespace std::chrono_literals;

constexpr char const* folder = "Add-ons/Content_Offers/";

uint32_t zlibCrc(std::string const& bytes) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<Bytef const*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The offered files by path: a 2 MiB file made here, offered first, then two real media files.
std::map<std::string, std::string> offeredFiles() {
    std::mt19937 random(22);
    std::string large(2 * 1024 * 1024, '\0');
    for (char& byte : large)
        byte = static_cast<char>(random() & 0xff);
    return {
        {std::string(folder) + "large.wav", large},
        {std::string(folder) + "speech_mono.ogg", test::readFile(test::testdataDir() / "media/speech_mono.ogg")},
        {std::string(folder) + "rgba_64x64.png", test::readFile(test::testdataDir() / "media/rgba_64x64.png")},
    };
}

test::DedicatedServerOptions serverOffering(std::map<std::string, std::string> const& files) {
    test::DedicatedServerOptions options;
    options.files = files;
    // A dynamic type, so that the join data holds a type table (packet 2).
    options.startScript = std::string("newDynamicType('box', 'Assets/cube/cube.txt', 1, 1, 1)\naddServerFile('") +
                          folder + "large.wav')\naddServerFile('" + folder + "speech_mono.ogg')\naddServerFile('" +
                          folder + "rgba_64x64.png')\n";
    return options;
}

// The files above, and more offered by folder: real WAV, MP3, JPEG and WebM files and a small PNG
// in "Media/", and in "Sized/" files of exactly 1100 and 1101 bytes (one ENet piece and one byte
// more) and 1 MiB of zeros, offered by extension beside a text and a sound file that stay out.
// Between them every size class of the offer list's size text appears.
std::map<std::string, std::string> widerOfferedFiles() {
    auto files = offeredFiles();
    for (char const* name :
         {"speech_mono_s16_16k.wav", "tone_mono_u8_11k.wav", "speech_mono_id3v2.mp3", "tone_stereo.mp3",
          "photo_baseline_96x64.jpg", "vp9_opus_64x64.webm", "vp8_64x64_noaudio.webm", "palette_trns_32x32.png"})
        files[std::string(folder) + "Media/" + name] = test::readFile(test::testdataDir() / "media" / name);
    std::string packable;
    while (packable.size() < 1100)
        packable += "brick " + std::to_string(packable.size()) + " ";
    packable.resize(1100);
    std::mt19937 random(9);
    std::string noise(1101, '\0');
    for (char& byte : noise)
        byte = static_cast<char>(random() & 0xff);
    files[std::string(folder) + "Sized/exactly1100.png"] = packable;
    files[std::string(folder) + "Sized/exactly1101.png"] = noise;
    files[std::string(folder) + "Sized/zeros.png"] = std::string(1048576, '\0');
    return files;
}

test::DedicatedServerOptions serverOfferingWider(std::map<std::string, std::string> const& files) {
    test::DedicatedServerOptions options = serverOffering(files);
    options.files[std::string(folder) + "Sized/notes.txt"] = "not a png";
    options.files[std::string(folder) + "Sized/left_out.wav"] =
        files.at(std::string(folder) + "large.wav").substr(0, 4000);
    options.startScript +=
        std::string("addServerFolder('") + folder + "Media')\naddServerFolder('" + folder + "Sized/', {'png'})\n";
    return options;
}

std::string logOf(test::DedicatedServer const& server) {
    std::string text;
    for (std::string const& line : server.logLines())
        text += line + "\n";
    return text;
}

bool isJoinData(bot::BotEvent const& event) {
    int type = event.type();
    return event.kind == bot::BotEvent::Kind::received && event.channel == 0 &&
           type != wireId(ServerPacketId::serverFileList) && type != wireId(ServerPacketId::serverFileData) &&
           type != wireId(ServerPacketId::serverFileTicket) && type != wireId(ServerPacketId::acceptConnection) &&
           type != wireId(ServerPacketId::joinChallenge) && type != wireId(ServerPacketId::customDecalUpdate);
}

// Each file arrived whole, once, with the CRC-32 that packet 49 gave, which is that of the
// bytes the server holds.
void expectFilesReceived(bot::Bot const& player, std::map<std::string, std::string> const& files) {
    ASSERT_EQ(player.offeredFiles().size(), files.size()) << player.dump();
    for (bot::OfferedFile const& file : player.offeredFiles()) {
        std::string const& original = files.at(file.path);
        EXPECT_EQ(file.kind, uint8_t(content::contentFileKind(file.path))) << file.path;
        EXPECT_TRUE(file.complete) << file.path;
        EXPECT_TRUE(file.crcMatches) << file.path;
        EXPECT_EQ(file.received, original.size()) << file.path; // no piece twice
        EXPECT_EQ(file.crc, zlibCrc(original)) << file.path;
        EXPECT_TRUE(file.data == original) << file.path;
    }
}

TEST(ServerFileOffersEndToEnd, ABotFetchesEveryOfferedFileOverEnet) {
    QVL_REQUIRE_TESTDATA();
    auto files = offeredFiles();
    test::DedicatedServer server(serverOffering(files));
    ASSERT_EQ(server.start(), test::ServerStart::running);

    bot::Bot ann("127.0.0.1", server.port());
    ASSERT_TRUE(ann.connected());
    bot::JoinOptions options;
    options.fetchFiles = true;
    bot::JoinResult result = ann.join("Ann", options);
    ASSERT_TRUE(result.loaded()) << ann.dump();
    expectFilesReceived(ann, files);
    EXPECT_EQ(ann.offeredFiles()[0].path, std::string(folder) + "large.wav");

    // The large file's pieces: the 239th of every batch of 477 asks for the next batch, and the
    // bot's request 32 follows each such piece.
    auto const& record = ann.record();
    std::vector<size_t> asking;
    size_t largePieces = 0, lastPiece = 0;
    for (size_t index = 0; index < record.size(); index++) {
        bot::BotEvent const& event = record[index];
        if (event.kind != bot::BotEvent::Kind::received || event.type() != wireId(ServerPacketId::serverFileData))
            continue;
        lastPiece = index;
        bool large = event.u16(2) == 0;
        largePieces += large;
        if (event.u8(1) & 1) {
            asking.push_back(largePieces);
            ASSERT_LT(index + 1, record.size());
            EXPECT_EQ(record[index + 1].kind, bot::BotEvent::Kind::sent);
            EXPECT_EQ(record[index + 1].bytes, std::string(1, char(wireId(RequestId::serverFileResume))));
        }
    }
    EXPECT_EQ(largePieces, 1907u); // 2 MiB in pieces of 1100 bytes
    EXPECT_EQ(asking, (std::vector<size_t>{239, 716, 1193, 1670}));
    size_t requests32 = 0;
    for (auto const& event : record)
        requests32 += event.kind == bot::BotEvent::Kind::sent &&
                      event.bytes == std::string(1, char(wireId(RequestId::serverFileResume)));
    EXPECT_EQ(requests32, asking.size());

    // The join data comes once, after the last piece.
    size_t types = 0;
    for (size_t index = 0; index < record.size(); index++)
        if (isJoinData(record[index])) {
            EXPECT_GT(index, lastPiece) << record[index].line();
            types += record[index].type() == wireId(ServerPacketId::addSimObjectType);
        }
    EXPECT_GT(result.announcedTypes, 0u);
    EXPECT_EQ(types, result.announcedTypes);
    EXPECT_TRUE(server.waitForLog("Finished sending 3 files to Ann in ")) << server.stop().dump();
}

// A request 31 with repeated and unknown ids gets each offered file once, in its first place.
TEST(ServerFileOffersEndToEnd, RepeatedAndUnknownIdsSendEachFileOnce) {
    QVL_REQUIRE_TESTDATA();
    auto files = offeredFiles();
    test::DedicatedServer server(serverOffering(files));
    ASSERT_EQ(server.start(), test::ServerStart::running);

    bot::Bot bob("127.0.0.1", server.port());
    ASSERT_TRUE(bob.connected());
    bot::JoinOptions options;
    options.fetchFiles = true; // takes the pieces and asks for more, but leaves request 31 to us
    options.answerOffer = false;
    ASSERT_EQ(bob.join("Bob", options).stage, bot::JoinStage::accepted) << bob.dump();
    ASSERT_TRUE(bot::Bot::waitUntil([&] { return bob.offeredFiles().size() == 3; })) << bob.dump();
    std::string request{char(wireId(RequestId::serverFileRequest)), char(7), char(0)};
    for (uint16_t id : {2, 2, 9, 0, 2, 65535, 1})
        request += std::string{char(id & 0xff), char(id >> 8)};
    bob.sendRaw(request, 0);
    ASSERT_TRUE(server.waitForLog("Finished sending 3 files to Bob in ")) << server.stop().dump();
    ASSERT_TRUE(bot::Bot::waitUntil([&] {
        for (auto const& file : bob.offeredFiles())
            if (!file.complete)
                return false;
        return true;
    })) << bob.dump();
    expectFilesReceived(bob, files);
    std::vector<uint16_t> order;
    for (auto const& event : bob.received(wireId(ServerPacketId::serverFileData)))
        if (order.empty() || order.back() != event.u16(2))
            order.push_back(event.u16(2));
    EXPECT_EQ(order, (std::vector<uint16_t>{2, 0, 1}));
    EXPECT_TRUE(server.logHas("Sending 3 files (2 Mb) to Bob over ENet"));
}

// The ticket of the file server on the game's port goes ahead of the offer list; a server that
// cannot listen for TCP sends none, says why, and its files still go over ENet.
TEST(ServerFileOffersEndToEnd, TicketAheadOfTheListOrEnetWhenTcpIsTaken) {
    QVL_REQUIRE_TESTDATA();
    auto files = widerOfferedFiles();
    for (bool portTaken : {false, true}) {
        SCOPED_TRACE(portTaken ? "TCP port taken" : "TCP port free");
        test::DedicatedServerOptions options = serverOfferingWider(files);
        content::test::Tcp holder;
        if (portTaken)
            options.beforeLaunch = [&](int port) { holder = content::test::Tcp::listenOn(port); };
        test::DedicatedServer server(options);
        ASSERT_EQ(server.start(), test::ServerStart::running);
        std::string const listenLine = "Couldn't listen for TCP on port " + std::to_string(server.port()) +
                                       ", add-on files will go to clients over ENet, which is much slower";
        EXPECT_EQ(server.logHas(listenLine), portTaken);

        bot::Bot ann("127.0.0.1", server.port());
        ASSERT_TRUE(ann.connected());
        bot::JoinOptions join;
        join.fetchFiles = true;
        ASSERT_TRUE(ann.join("Ann", join).loaded()) << ann.dump();
        expectFilesReceived(ann, files);
        auto tickets = ann.received(wireId(ServerPacketId::serverFileTicket));
        if (portTaken) {
            EXPECT_TRUE(tickets.empty());
            continue;
        }
        ASSERT_EQ(tickets.size(), 1u);
        std::string const& ticket = tickets[0].bytes;
        ASSERT_EQ(ticket.size(), 35u);
        EXPECT_EQ(tickets[0].u16(1), server.port());
        for (char c : ticket.substr(3))
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << ticket.substr(3);
        size_t ticketAt = 0, firstList = 0;
        auto const& record = ann.record();
        for (size_t index = record.size(); index-- > 0;) {
            if (record[index].kind != bot::BotEvent::Kind::received)
                continue;
            if (record[index].type() == wireId(ServerPacketId::serverFileTicket))
                ticketAt = index;
            if (record[index].type() == wireId(ServerPacketId::serverFileList))
                firstList = index;
        }
        EXPECT_LT(ticketAt, firstList);
    }
}

// With the ticket, a bot fetches every file over TCP with the game's own download, as the client
// does, and then sends request 31 with no ids; the join data follows once.
TEST(ServerFileOffersEndToEnd, ABotFetchesEveryOfferedFileOverTcp) {
    QVL_REQUIRE_TESTDATA();
    auto files = widerOfferedFiles();
    std::set<std::string> sizeClasses;
    for (auto const& [path, bytes] : files) {
        std::string size = content::contentFileSizeName(uint32_t(bytes.size()));
        sizeClasses.insert(size.substr(size.find(' ') + 1));
    }
    ASSERT_EQ(sizeClasses, (std::set<std::string>{"Bytes", "Kb", "Mb"}));
    test::DedicatedServer server(serverOfferingWider(files));
    ASSERT_EQ(server.start(), test::ServerStart::running);
    test::TempDir own; // the bot's game folder: nothing offered is there, and "Downloads/" goes here
    test::ScopedCurrentPath inOwn(own.path());

    bot::Bot ann("127.0.0.1", server.port());
    ASSERT_TRUE(ann.connected());
    bot::JoinOptions options;
    options.fetchFiles = true;
    options.fetchOverTcp = true;
    bot::JoinResult result = ann.join("Ann", options);
    ASSERT_TRUE(result.loaded()) << ann.dump();
    EXPECT_EQ(ann.ticketPort(), server.port());
    EXPECT_EQ(ann.fetchedOverTcp().size(), files.size());
    expectFilesReceived(ann, files);
    for (auto const& [path, bytes] : files)
        EXPECT_TRUE(test::readFile(own / ("Downloads/" + path)) == bytes) << path;
    EXPECT_TRUE(ann.received(wireId(ServerPacketId::serverFileData)).empty());
    std::vector<std::string> requests31;
    size_t types = 0;
    for (auto const& event : ann.record()) {
        if (event.kind == bot::BotEvent::Kind::sent && event.type() == wireId(RequestId::serverFileRequest))
            requests31.push_back(event.bytes);
        types += isJoinData(event) && event.type() == wireId(ServerPacketId::addSimObjectType);
    }
    EXPECT_EQ(requests31, (std::vector<std::string>{std::string{char(wireId(RequestId::serverFileRequest)), 0, 0}}));
    EXPECT_EQ(types, result.announcedTypes);

    std::string const count = std::to_string(files.size()) + " files";
    ASSERT_TRUE(server.waitForLog("Finished sending " + count + " to Ann in ")) << logOf(server);
    size_t sending = 0, finished = 0;
    auto lines = server.logLines();
    for (size_t index = 0; index < lines.size(); index++) {
        if (lines[index].find("Sending " + count + " (") != std::string::npos && lines[index].ends_with(") to Ann"))
            sending = index + 1;
        if (lines[index].find("Finished sending " + count + " to Ann in ") != std::string::npos &&
            lines[index].ends_with(" after compression"))
            finished = index + 1;
    }
    EXPECT_GT(sending, 0u) << logOf(server);
    EXPECT_GT(finished, sending) << logOf(server);
}

// A player who leaves while its TCP transfer still runs: the transfer is stopped quietly when the
// server learns of it, and the server goes on.
TEST(ServerFileOffersEndToEnd, LeavingDuringATcpTransferStopsItQuietly) {
    std::mt19937 random(5);
    std::string large(16 * 1024 * 1024, '\0');
    for (char& byte : large)
        byte = static_cast<char>(random() & 0xff);
    test::DedicatedServerOptions options;
    options.files = {{std::string(folder) + "large.wav", large}};
    options.startScript = std::string("addServerFile('") + folder + "large.wav')\n";
    test::DedicatedServer server(options);
    ASSERT_EQ(server.start(), test::ServerStart::running);

    auto bot = std::make_unique<bot::Bot>("127.0.0.1", server.port());
    bot::JoinOptions join;
    join.answerOffer = false;
    ASSERT_EQ(bot->join("Ann", join).stage, bot::JoinStage::accepted) << bot->dump();
    ASSERT_TRUE(bot::Bot::waitUntil([&] { return bot->offeredFiles().size() == 1; })) << bot->dump();
    ASSERT_EQ(bot->ticket().size(), 32u) << bot->dump();

    // The bot's TCP side: asks for the file, takes its head and then reads no more.
    content::test::Tcp transfer = content::test::Tcp::connectTo(server.port());
    transfer.shrinkReceiveBuffer();
    ASSERT_TRUE(transfer.send("QvlF" + bot->ticket() + std::string("\x01\x00\x00\x00", 4)));
    ASSERT_EQ(transfer.read(7).size(), 7u);
    ASSERT_TRUE(server.waitForLog("Sending 1 files (16.0 Mb) to Ann")) << logOf(server);
    bot->quit();
    bot.reset();
    ASSERT_TRUE(server.waitForLog("Ann disconnected.")) << logOf(server);
    transfer.close();

    // The server goes on: another player joins.
    bot::Bot bob("127.0.0.1", server.port());
    ASSERT_TRUE(bob.connected());
    ASSERT_TRUE(bob.join("Bob").loaded()) << bob.dump();
    EXPECT_TRUE(server.running());
    EXPECT_FALSE(server.logHas("stopped part way through")) << logOf(server);
}

// Forty connections that trickle a request head a byte a second and are made again as soon as
// the server closes them, first from one address, then from five (eight each, as many as one
// address may hold, and more than the server has slots): a player who joins meanwhile still gets
// a 16 MiB file over TCP, none of it over ENet.
TEST(ServerFileOffersEndToEnd, SlowConnectionsKeepNoFetchOffTcp) {
    std::mt19937 random(6);
    std::string large(16 * 1024 * 1024, '\0');
    for (char& byte : large)
        byte = static_cast<char>(random() & 0xff);
    std::map<std::string, std::string> const files = {{std::string(folder) + "large.wav", large}};
    test::DedicatedServerOptions options;
    options.files = files;
    options.startScript = std::string("addServerFile('") + folder + "large.wav')\n";
    test::DedicatedServer server(options);
    ASSERT_EQ(server.start(), test::ServerStart::running);

    struct Attack {
        char const* name;
        int addresses;
    };
    for (Attack const attack : {Attack{"one address", 1}, Attack{"five addresses", 5}}) {
        SCOPED_TRACE(attack.name);
        bot::SlowTcpPeers slow("127.0.0.1", unsigned(server.port()), bot::loopbackAddresses(2, attack.addresses), 40);
        bot::Bot::setIdle([&] { slow.service(); });
        // Past the head deadline, so that the slots have been let go and taken again.
        bot::Bot::pumpFor(3s);

        test::TempDir own; // the player's game folder, where "Downloads/" goes
        test::ScopedCurrentPath inOwn(own.path());
        std::string const name = std::string("Ann") + std::to_string(attack.addresses);
        bot::Bot ann("127.0.0.1", server.port());
        ASSERT_TRUE(ann.connected());
        bot::JoinOptions join;
        join.fetchFiles = true;
        join.fetchOverTcp = true;
        auto const start = std::chrono::steady_clock::now();
        ASSERT_TRUE(ann.join(name, join).loaded()) << ann.dump();
        std::cout << attack.name << ": joined with the file in "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s; "
                  << slow.report.connections << " slow connections made, " << slow.report.refused
                  << " closed by the server\n";
        bot::Bot::setIdle({});
        EXPECT_EQ(ann.fetchedOverTcp().size(), 1u) << logOf(server);
        EXPECT_TRUE(ann.received(wireId(ServerPacketId::serverFileData)).empty()) << "no piece came over ENet";
        expectFilesReceived(ann, files);
        EXPECT_FALSE(server.logHas(name + " over ENet")) << logOf(server);
        // The attack was real: its connections were closed and came back.
        EXPECT_GE(slow.report.connections, 40);
        EXPECT_GT(slow.report.refused, 0);
        ann.quit();
    }
}

} // namespace
} // namespace qvl
