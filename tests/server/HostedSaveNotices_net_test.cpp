// A game hosted inside the client whose saves another server in the same game folder keeps: the
// host reads why in the chat, as the world loads and whenever a save is refused later.
#include <enet/enet.h>

#include "core/FileLock.h"
#include "network/JoinedClient.h"
#include "server/LoopServerTestSupport.h"

namespace qvl::server::test {
namespace {

class HostedSaveNotices : public LoopServerFixture {};

std::string const savingScript = R"(
saveBuild("world.qvl")
function saveLater()
    saveBuild("later.qvl")
end
schedule(300, "saveLater")
)";

// The chat lines about saves (others, such as who connected, left out).
std::vector<std::string> saveNotices(Player const& player) {
    std::vector<std::string> lines;
    for (Received const& packet : player.received)
        if (packet.type() == network::JoinedClient::chatPacketType && packet.bytes.size() >= 2) {
            std::string line = packet.bytes.substr(2, static_cast<unsigned char>(packet.bytes[1]));
            if (line.find("Saves/") != std::string::npos)
                lines.push_back(line);
        }
    return lines;
}

TEST_F(HostedSaveNotices, TheHostIsToldOfEverySaveAnotherServerKeeps) {
    // The other server's locks, taken in the game folder before this game starts.
    std::optional<FileLock> world = FileLock::tryLock("Saves/world.qvl.lock");
    std::optional<FileLock> later = FileLock::tryLock("Saves/later.qvl.lock");
    ASSERT_TRUE(world && later);
    world->describeHolder("process 4242\n");
    start(savingScript, false, true);
    ASSERT_TRUE(loop->started());
    Player& host = connect();
    Player& other = connect();
    ENetAddress local{};
    ASSERT_EQ(enet_socket_get_address(host.client->host->socket, &local), 0);
    loop->setHostingClient(local.port);
    ASSERT_TRUE(join(host, "Host"));
    ASSERT_TRUE(join(other, "Other"));

    std::string const worldNotice =
        "Saves/world.qvl is kept by another server in this game folder (process 4242): this game won't save to it.";
    std::string const laterNotice =
        "Saves/later.qvl is kept by another server in this game folder: this game won't save to it.";
    ASSERT_TRUE(tickUntil([&] { return saveNotices(host).size() >= 2; })) << log.dump();
    settle(100ms);
    EXPECT_EQ(saveNotices(host), (std::vector<std::string>{worldNotice, laterNotice}));
    EXPECT_TRUE(saveNotices(other).empty());
    EXPECT_FALSE(std::filesystem::exists("Saves/world.qvl"));
}

// The default game hosted in a folder where another server keeps the autosave that is not
// written yet: the host is told as he joins, long before the game's first save would be refused.
TEST_F(HostedSaveNotices, TheHostOfTheDefaultGameIsToldAtOnceOfAnAutosaveKeptBeforeItExists) {
    std::optional<FileLock> autosave = FileLock::tryLock("Saves/autosave.qvl.lock");
    ASSERT_TRUE(autosave);
    autosave->describeHolder("process 4343\n");
    start(qvl::test::readFile(qvl::test::sourceDir() / "game/serverstart.lua"), false, true);
    ASSERT_TRUE(loop->started());
    Player& host = connect();
    ENetAddress local{};
    ASSERT_EQ(enet_socket_get_address(host.client->host->socket, &local), 0);
    loop->setHostingClient(local.port);
    ASSERT_TRUE(join(host, "Host"));
    ASSERT_TRUE(tickUntil([&] { return !saveNotices(host).empty(); }, 3s)) << log.dump();
    EXPECT_EQ(saveNotices(host), (std::vector<std::string>{"Saves/autosave.qvl is kept by another server in this "
                                                           "game folder (process 4343): this game won't save to it."}));
    EXPECT_FALSE(std::filesystem::exists("Saves/autosave.qvl"));
}

// A load of a save that is not there yet keeps it all the same: the world this server builds
// from nothing is the one it will write there.
TEST_F(HostedSaveNotices, ALoadOfASaveNotThereYetKeepsIt) {
    start("info('loaded ' .. tostring(loadQvlSave('absent.qvl')))", false, true);
    ASSERT_TRUE(loop->started());
    EXPECT_TRUE(log.has("loaded nil")) << log.dump();
    bool busy = false;
    EXPECT_FALSE(FileLock::tryLock("Saves/absent.qvl.lock", &busy));
    EXPECT_TRUE(busy);
}

} // namespace
} // namespace qvl::server::test
