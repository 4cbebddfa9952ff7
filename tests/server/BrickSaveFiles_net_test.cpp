// An admin's brick saves over the game connection on a server loop in process: every brick of
// the world sent as a save in pieces, and an uploaded save joined and loaded at an offset, with
// or without the bricks that were there.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BotRequests.h"
#include "FileTransferSupport.h"
#include "bricks/BrickHolder.h"
#include "core/ProtocolIds.h"
#include "lua/BuildFunctions.h"
#include "saves/BlocklandSaves.h"
#include "saves/BrickSaves.h"
#include "server/BlocklandLookup.h"
#include "server/BrickSaveFiles.h"

namespace qvl::server::test {
namespace {

using bot::Bot;

class BrickSaveFiles : public FileTransfers {
protected:
    void SetUp() override {
        FileTransfers::SetUp();
        player->client->admin = true;
        // Requests must find the world's bricks; none are there yet.
        loop->data().bricks->clear();
    }
    bricks::BrickHolder& store() { return *loop->data().bricks; }
    static bricks::Brick plain(int x, int y, int z) {
        bricks::Brick brick;
        brick.x = x;
        brick.y = y;
        brick.z = z;
        brick.width = brick.length = 1;
        brick.height = 3;
        brick.color = {200, 10, 10, 255};
        return brick;
    }
    void plantThree(int z = 0) {
        for (int x : {0, 2, 4})
            ASSERT_NE(store().add(plain(x, 0, z)), nullptr);
    }
    // The binary save of three bricks at the origin, as a save file holds it.
    std::string castle() {
        std::vector<bricks::Brick> list{plain(0, 0, 30), plain(2, 0, 30), plain(4, 0, 30)};
        std::vector<bricks::Brick const*> pointers;
        for (auto const& brick : list)
            pointers.push_back(&brick);
        ByteWriter out;
        saves::writeQvlBricks(out, pointers, &loop->data().brickTypes, &loop->data().printTypes, false, nullptr);
        return out.data();
    }
    Answer download(std::string const& request) { return handle({request}, brickSaveRequest, 46); }
    // The upload's answer; its pieces are the chat lines.
    Answer upload(std::string const& file, std::string const& name, bool replace = false, glm::ivec3 offset = {},
                  bool blockland = false, uint32_t id = 1) {
        return handle(bot::brickUploadRequests(id, file, replace, blockland, offset, name), brickUpload,
                      network::JoinedClient::chatPacketType);
    }
    static std::vector<std::string> chatLines(Answer const& answer) {
        std::vector<std::string> lines;
        for (auto const& bytes : answer.pieces)
            lines.push_back(bytes.substr(2));
        return lines;
    }
};

TEST_F(BrickSaveFiles, AnAdminGetsEveryBrickOfTheWorldAsASave) {
    // Through the server's tick, as the client sends it; not while the world is empty.
    player->client->admin = false;
    plantThree();
    Answer refused = download(bot::brickSaveRequest(7));
    EXPECT_EQ(refused.prints, std::vector<std::string>{"Only admins get the full save from the server. 3000 red"});
    EXPECT_TRUE(refused.pieces.empty());
    player->client->admin = true;
    store().clear();
    EXPECT_EQ(download(bot::brickSaveRequest(7)).prints,
              std::vector<std::string>{"There are no bricks to save. 3000 red"});
    EXPECT_EQ(player->lastBrickSaveMs, 0u);

    plantThree();
    log.clear();
    bot->forgetRecord();
    bot->sendRaw(bot::brickSaveRequest(7), 2);
    ASSERT_TRUE(Bot::waitUntil([&] {
        auto pieces = bot->received(wireId(ServerPacketId::brickSaveData));
        return !pieces.empty() && ByteReader(std::string_view(pieces.back().bytes).substr(5)).readU32() <=
                                      ByteReader(std::string_view(pieces.back().bytes).substr(9)).readU32() +
                                          pieces.back().bytes.size() - 13;
    }));
    std::string save;
    for (auto const& piece : bot->received(wireId(ServerPacketId::brickSaveData))) {
        ByteReader in(std::string_view(piece.bytes).substr(1));
        EXPECT_EQ(in.readU32(), 7u);
        uint32_t total = in.readU32();
        EXPECT_EQ(in.readU32(), save.size());
        EXPECT_EQ(piece.bytes.size(), 13 + std::min<size_t>(1100, total - save.size()));
        save += piece.bytes.substr(13);
    }
    saves::QvlSaveInfo info;
    size_t read = 0;
    saves::readQvlBricks(
        save, &loop->data().brickTypes, &loop->data().printTypes, [&](bricks::Brick&) { read++; }, &info);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(info.name, "Ann");
    EXPECT_TRUE(log.contains("Ann was sent a save of 3 bricks, " + std::to_string(save.size()) + " bytes"))
        << log.dump();

    nowMs += 4999;
    EXPECT_EQ(download(bot::brickSaveRequest(8)).prints,
              std::vector<std::string>{"Wait a moment before saving again. 3000 red"});
    // A request of four bytes is nothing.
    nowMs += 5000;
    EXPECT_TRUE(download(bot::brickSaveRequest(8).substr(0, 4)).pieces.empty());

    // A listener's nil or error refuses without a word and starts no wait.
    for (char const* listener : {"return nil", "local t = nil return t.x"}) {
        SCOPED_TRACE(listener);
        nowMs += 5000;
        run(std::string("function noSave(c) ") + listener + " end registerEventListener('ClientSaveBricks', 'noSave')");
        Answer vetoed = download(bot::brickSaveRequest(9));
        EXPECT_TRUE(vetoed.prints.empty() && vetoed.pieces.empty());
        run("unregisterEventListener('ClientSaveBricks', 'noSave')");
        EXPECT_FALSE(download(bot::brickSaveRequest(10)).pieces.empty());
    }
}

TEST_F(BrickSaveFiles, UploadsAreForAdminsAndWithinTheirSize) {
    std::string file = castle() + std::string(1500, '\0'); // two pieces
    player->client->admin = false;
    bot->forgetRecord();
    EXPECT_EQ(upload(file, "castle.qvl").prints, std::vector<std::string>{"Only admins can load saves. 3000 red"});
    EXPECT_EQ(soundsHeard(uploadSound), 0u);
    player->client->admin = true;

    for (uint32_t total : {0u, 16777217u}) {
        SCOPED_TRACE(total);
        auto pieces = bot::brickUploadRequests(2, file, false, false, {}, "castle.qvl");
        for (auto& piece : pieces)
            for (int index = 0; index < 4; index++)
                piece[5 + index] = static_cast<char>((total >> (8 * index)) & 0xFF);
        EXPECT_EQ(handle(pieces, brickUpload, 0).prints,
                  std::vector<std::string>{"That save is too big to upload. 3000 red"});
    }
    EXPECT_TRUE(player->brickUploadBytes.empty());

    // A new upload abandons an unfinished one, whose later pieces are ignored.
    auto first = bot::brickUploadRequests(3, file, false, false, {}, "castle.qvl");
    auto second = bot::brickUploadRequests(4, file, false, false, {}, "castle.qvl");
    EXPECT_TRUE(handle({first[0], second[0], first[1]}, brickUpload, 0).prints.empty());
    EXPECT_EQ(player->brickUploadBytes.size(), 1100u);
    EXPECT_EQ(handle({second[1]}, brickUpload, 0).prints,
              std::vector<std::string>{"Loaded 3 bricks from castle.qvl 4000 white"});
}

TEST_F(BrickSaveFiles, ACompleteUploadLoadsAtItsOffsetAfterTheChecks) {
    plantThree();
    std::string const unreadable = "That file isn't a save this server can read. 4000 red";
    // A file that is no save, or a binary save of an unknown version, leaves the world as it was.
    std::string unknownVersion = castle();
    unknownVersion[0] = 0x7F;
    unknownVersion[3] = 0x7F;
    for (std::string const& file : {std::string("just some text\nnothing more\n"), unknownVersion}) {
        nowMs += 5000;
        EXPECT_EQ(upload(file, "castle.qvl", true).prints, std::vector<std::string>{unreadable});
        EXPECT_EQ(store().size(), 3u);
        EXPECT_NE(store().getAt(0, 0, 0), nullptr);
    }
    nowMs += 5000;
    EXPECT_EQ(upload("only one line\n", "house.bls", true, {}, true).prints, std::vector<std::string>{unreadable});
    EXPECT_EQ(store().size(), 3u);

    // A known version word is not a save: a file that ends before its bricks do, or that holds
    // none, is refused as a whole before replace takes anything away.
    auto versionThenJunk = [](uint32_t word) {
        ByteWriter out;
        out.writeU32(word);
        return out.data() + std::string(200, '\xA5');
    };
    ByteWriter emptySave;
    saves::writeQvlBricks(emptySave, {}, &loop->data().brickTypes, &loop->data().printTypes, false, nullptr);
    std::string const endsEarly = "That save ends early, so nothing was loaded. 4000 red";
    struct Case {
        char const* what;
        std::string file;
        std::string print;
    };
    for (Case const& test :
         {Case{"current version, junk info", versionThenJunk(saves::qvlMagicInfo), endsEarly},
          Case{"first version, junk bricks", versionThenJunk(saves::qvlFirstVersionWord), endsEarly},
          Case{"cut short", castle().substr(0, castle().size() - 10), endsEarly},
          Case{"no bricks", emptySave.data(), "That save holds no bricks, so nothing was loaded. 4000 red"}}) {
        SCOPED_TRACE(test.what);
        nowMs += 5000;
        EXPECT_EQ(upload(test.file, "dl.qvl", true).prints, std::vector<std::string>{test.print});
        EXPECT_EQ(store().size(), 3u);
        EXPECT_NE(store().getAt(0, 0, 0), nullptr);
    }

    // With replace the world holds exactly the save's bricks, at the offset.
    nowMs += 5000;
    bot->forgetRecord();
    Answer replaced = upload(castle(), "castle.qvl", true, {10, 0, -5});
    EXPECT_EQ(replaced.prints, std::vector<std::string>{"Loaded 3 bricks from castle.qvl at 10, 0, -5 4000 white"});
    EXPECT_EQ(chatLines(replaced), std::vector<std::string>{"Ann loaded castle.qvl (3 bricks), replacing the bricks"});
    EXPECT_EQ(store().size(), 3u);
    EXPECT_NE(store().getAt(10, 0, 25), nullptr);
    EXPECT_EQ(soundsHeard(completeSound), 1u);
    EXPECT_EQ(soundsHeard(uploadSound), 1u);

    // Within five seconds of a load the next one waits; its first piece still sounds.
    nowMs += 4999;
    bot->forgetRecord();
    EXPECT_EQ(upload(castle(), "castle.qvl").prints,
              std::vector<std::string>{"Wait a moment before loading again. 3000 red"});
    EXPECT_EQ(soundsHeard(uploadSound), 1u);

    // The offsets are clamped, and shown clamped; with none there is no " at ".
    nowMs += 5000;
    log.clear();
    EXPECT_EQ(upload(castle(), "", false, {150000, -150000, 0}).prints,
              std::vector<std::string>{"Loaded 0 bricks from your save at 100000, -100000, 0 4000 white"});
    nowMs += 5000;
    store().clear();
    log.clear();
    Answer unnamed = upload(castle(), "");
    EXPECT_EQ(unnamed.prints, std::vector<std::string>{"Loaded 3 bricks from your save 4000 white"});
    EXPECT_EQ(chatLines(unnamed), std::vector<std::string>{"Ann loaded a save (3 bricks)"});
    EXPECT_TRUE(log.contains("Ann loaded 3 bricks from a save (uploaded by Ann)")) << log.dump();
    EXPECT_FALSE(log.contains(" at ")) << log.dump();

    // A locked store, or a listener's nil first or error, refuse; only the lock says so, and
    // none starts the wait.
    nowMs += 5000;
    uint32_t lastLoad = player->lastBrickUploadMs;
    store().locked = true;
    bot->forgetRecord();
    EXPECT_EQ(upload(castle(), "castle.qvl").prints, std::vector<std::string>{"Building is locked right now 3000 red"});
    EXPECT_EQ(soundsHeard(uploadSound), 1u) << "the first piece sounds all the same";
    store().locked = false;
    for (char const* listener : {"return nil, n, r, x, y, z", "local t = nil return t.x"}) {
        SCOPED_TRACE(listener);
        run(std::string("function noLoad(c, n, r, x, y, z) ") + listener +
            " end registerEventListener('ClientLoadBricks', 'noLoad')");
        bot->forgetRecord();
        EXPECT_TRUE(upload(castle(), "castle.qvl").prints.empty());
        EXPECT_EQ(soundsHeard(uploadSound), 1u);
        EXPECT_EQ(soundsHeard(completeSound), 0u);
        run("unregisterEventListener('ClientLoadBricks', 'noLoad')");
    }
    EXPECT_EQ(player->lastBrickUploadMs, lastLoad);
    // The event sees the clamped offsets.
    run("function seeLoad(c, n, r, x, y, z) seen = n .. ' ' .. tostring(r) .. ' ' .. x .. ' ' .. y .. ' ' .. z "
        "return c, n, r, x, y, z end registerEventListener('ClientLoadBricks', 'seeLoad')");
    upload(castle(), "castle.qvl", false, {-150000, 3, 150000});
    EXPECT_EQ(results("seen"), "castle.qvl false -100000 3 100000");
}

TEST_F(BrickSaveFiles, ABlocklandSaveLoadsAsTheGamesOwnLoaderLoadsIt) {
    QVL_REQUIRE_TESTDATA();
    std::string file = qvl::test::readFile(qvl::test::testdataDir() / "bls/BlocklandImporter/House.bls");
    bricks::BrickHolder empty(nullptr, &loop->data().brickTypes, nullptr);
    std::istringstream in(file);
    int expected = saves::loadBlocklandBricks(empty, loop->data().brickTypes, &loop->data().printTypes, in, "House",
                                              server::makeBlocklandLookup(&loop->data()), 0, 0, 0);
    ASSERT_GT(expected, 0);
    Bot& bob = joinBot("Bob");
    bob.forgetRecord();
    size_t before = bob.bricksHeld();
    EXPECT_EQ(upload(file, "House.bls", false, {}, true).prints,
              std::vector<std::string>{"Loaded " + std::to_string(expected) + " bricks from House.bls 4000 white"});
    EXPECT_EQ(store().size(), static_cast<size_t>(expected));
    EXPECT_TRUE(Bot::waitUntil([&] { return bob.bricksHeld() == before + static_cast<size_t>(expected); }));
}

} // namespace
} // namespace qvl::server::test
