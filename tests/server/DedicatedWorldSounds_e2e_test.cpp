// Sounds, the sky, the terrain and decals on the real dedicated server: what a joining player is
// offered and sent, in which order, and what a player who joins later is no longer sent.
#include <algorithm>
#include <set>

#include "core/ProtocolIds.h"
#include "server/DedicatedServerTestSupport.h"
#include "support/Messages.h"

namespace qvl::server::e2e {
namespace {

using bot::Bot;
using bot::BotEvent;

// The expected values below depend on this script's order and arguments: "tone" is registered
// first and gets sound id 0, "tune" gets 1, and the `true` on "tune" returns as byte 3 of its type
// packet. Zero gravity leaves the speaker hanging where it is made. "/silence" destroys the
// speaker that carries the loop, while "/again" starts a loop bound to no dynamic.
char const* const worldScript = R"(
newSoundType("tone", "sounds/tone.wav")
addServerFile("sounds/tone.wav")
newSoundType("tune", "sounds/tune.ogg", true)
addServerFile("sounds/tune.ogg")
registerSkybox("sunset", "Add-ons/Sky_Test/sunset")
setSkybox("sunset")
addDecalType("mark", "Assets/cube/cubeMaterial.txt")
addDecal("mark", 0, 1, 0, 0, 1, 0)
addDecal("mark", 2, 1, 0, 0, 1, 0)
box = newDynamicType("box", "Assets/cube/cube.txt", 1, 1, 1)
speaker = createDynamic(box, 0, 10, 0)
speaker:setGravity(0, 0, 0)
speakerId = speaker.id
speaker:startSoundLoop("tone")
setAudioEffect("Cave")
function commands(client, line)
    if line:find("/silence") then speaker:destroy() end
    if line:find("/again") then startSoundLoop("tone") end
    return client, line
end
registerEventListener("ClientChat", "commands")
)";

// Where the first received packet of `type` (matching `match`) lies in the bot's record from
// `from` on; the record's size when there is none.
size_t firstAt(Bot const& bot, size_t from, int type, std::function<bool(BotEvent const&)> const& match = {}) {
    auto const& record = bot.record();
    // The kind is tested as well as the number because requests and packets are numbered
    // separately: 2 is both the finished-loading request and the dynamic type packet. `match` runs
    // only on packets of the wanted type, so it may read that type's fields.
    for (size_t at = from; at < record.size(); at++)
        if (record[at].kind == BotEvent::Kind::received && record[at].type() == type && (!match || match(record[at])))
            return at;
    // A missing packet thus sorts after every real position, which the order checks below rely on.
    return record.size();
}

// The same search over what the bot sent. It finds the request that separates the loading phase
// from the world state that follows.
size_t dedicatedWorldSoundsSentAt(Bot const& bot, int type) {
    auto const& record = bot.record();
    for (size_t at = 0; at < record.size(); at++)
        if (record[at].kind == BotEvent::Kind::sent && record[at].type() == type)
            return at;
    return record.size();
}

// Ann's record is checked in three stages: files offered, type tables, then the state sent after
// she finished loading. Bob joins only once the speaker is gone, so his record shows what a later
// player still gets.
TEST(DedicatedWorldSounds, AJoiningPlayerIsOfferedAndSentTheWorldInOrder) {
    auto media = test::testdataDir() / "media";
    if (test::testdataDir().empty())
        GTEST_SKIP() << "the shared test data is not beside the repository";
    test::DedicatedServerOptions options;
    options.startScript = worldScript;
    options.files["sounds/tone.wav"] = test::readFile(media / "tone_stereo_s16_22k.wav");
    options.files["sounds/tune.ogg"] = test::readFile(media / "speech_mono.ogg");
    // The descriptor names its height map relative to its own folder. The script adds neither
    // file, so their being offered below comes from the terrain setting.
    options.files["Add-ons/Terrain_Test/terrain.txt"] = "heightmap hills.png\nhigh 8\n";
    options.files["Add-ons/Terrain_Test/hills.png"] = test::readFile(media / "heightmap_129x129_gray8.png");
    for (int face = 0; face < 5; face++)
        options.files["Add-ons/Sky_Test/sunset_" + std::to_string(face) + ".png"] =
            test::readFile(media / "rgba_64x64.png");
    options.settings = {{"hosting/terrain", std::string("Terrain_Test")}};
    test::DedicatedServer server(options);
    expectRunning(server, server.start());

    auto ann = joinedBot(server, "Ann");
    // `joinedBot` reports a failed join with EXPECT, which does not end the test, so it is ended
    // here.
    ASSERT_FALSE(HasFailure());
    std::set<std::string> offered;
    for (auto const& file : ann->offeredFiles())
        offered.insert(file.path);
    for (std::string path : {"sounds/tone.wav", "Add-ons/Terrain_Test/terrain.txt", "Add-ons/Terrain_Test/hills.png"})
        EXPECT_TRUE(offered.count(path)) << path << "\n" << ann->dump();
    for (int face = 0; face < 5; face++)
        EXPECT_TRUE(offered.count("Add-ons/Sky_Test/sunset_" + std::to_string(face) + ".png")) << face;

    // The sound types lead the type tables.
    size_t tone = firstAt(*ann, 0, wireId(ServerPacketId::addSoundType)),
           tune = firstAt(*ann, tone + 1, wireId(ServerPacketId::addSoundType));
    // This covers both sound types: if "tone" is missing, the second search starts past the end
    // and also returns the record's size. It must come before the indexing below.
    ASSERT_LT(tune, ann->record().size()) << ann->dump();
    BotEvent const& toneType = ann->record()[tone];
    BotEvent const& tuneType = ann->record()[tune];
    // Layout read here: id in bytes 1 and 2, the flag in byte 3, the length-prefixed name from
    // byte 4.
    EXPECT_EQ(toneType.u16(1), 0);
    EXPECT_EQ(toneType.shortString(4), "tone");
    EXPECT_EQ(toneType.u8(3), 0);
    EXPECT_EQ(tuneType.u16(1), 1);
    EXPECT_EQ(tuneType.shortString(4), "tune");
    EXPECT_EQ(tuneType.u8(3), 1);
    // Decal types and placed decals share one packet number. Byte 1 tells them apart: 0 for a
    // type, 1 for the placed decals looked up further down.
    size_t decalType =
        firstAt(*ann, 0, wireId(ServerPacketId::decalUpdate), [](BotEvent const& event) { return event.u8(1) == 0; });
    EXPECT_LT(tune, decalType);
    for (int otherTable : {wireId(ServerPacketId::addSimObjectType), wireId(ServerPacketId::chatSuggestion),
                           wireId(ServerPacketId::particleEmitterType)})
        EXPECT_LT(tune, firstAt(*ann, 0, otherTable)) << otherTable;

    // After request 2: the terrain first, then the decals, the loop, the effect, and the sky last.
    size_t loaded = dedicatedWorldSoundsSentAt(*ann, wireId(RequestId::clientFinishedLoading));
    // The sky is expected last, so once it has arrived the packets before it can be looked up
    // without further waiting.
    ASSERT_TRUE(Bot::waitUntil([&] {
        return firstAt(*ann, loaded, wireId(ServerPacketId::skyboxPaths)) < ann->record().size();
    })) << ann->dump();
    size_t terrain = firstAt(*ann, loaded, wireId(ServerPacketId::terrainPath));
    size_t decals = firstAt(*ann, loaded, wireId(ServerPacketId::decalUpdate),
                            [](BotEvent const& event) { return event.u8(1) == 1; });
    size_t loop = firstAt(*ann, loaded, wireId(ServerPacketId::soundLoop));
    size_t effect = firstAt(*ann, loaded, wireId(ServerPacketId::audioEffect));
    size_t sky = firstAt(*ann, loaded, wireId(ServerPacketId::skyboxPaths));
    // The sky is known to be present, so a missing terrain, decal, loop or effect packet would get
    // the record's size and break this chain.
    EXPECT_LT(terrain, decals);
    EXPECT_LT(decals, loop);
    EXPECT_LT(loop, effect);
    EXPECT_LT(effect, sky);
    auto const& record = ann->record();
    EXPECT_EQ(record[terrain].shortString(1), "Add-ons/Terrain_Test/terrain.txt");
    EXPECT_EQ(record[decals].u16(4), 2) << "both decals";
    EXPECT_EQ(record[loop].u8(1), 0);
    EXPECT_EQ(record[loop].u8(16), 2) << "follows the dynamic";
    uint32_t speaker = record[loop].u32(17);
    // The text is length-prefixed and arrives in lower case although the script says "Cave". The
    // literal is split because "c" and "a" are hex digits and would be read as part of the \x04
    // escape.
    EXPECT_EQ(record[effect].bytes, qvl::test::message(ServerPacketId::audioEffect, "\x04"
                                                                                    "cave"));
    // 0x17 is 23, the length of "Add-ons/Sky_Test/sunset". The closing zero byte is built by
    // count, since a plain "\0" literal would append nothing.
    EXPECT_EQ(record[sky].bytes, qvl::test::message(ServerPacketId::skyboxPaths, "\x17") + "Add-ons/Sky_Test/sunset" +
                                     std::string(1, '\0'));

    // Once the dynamic is gone, a later player is sent no loop, and the next loop takes id 1.
    ann->chat("/silence");
    // Waiting until Ann's copy has lost the speaker shows that the server has handled "/silence".
    // Without it Bob could join while the loop still plays.
    ASSERT_TRUE(Bot::waitUntil([&] {
        auto const& list = ann->world().simulation().dynamics;
        return list && std::none_of(list->objects.begin(), list->objects.end(),
                                    [&](auto const& object) { return object->getID() == speaker; });
    })) << ann->dump();
    auto bob = joinedBot(server, "Bob");
    // Bob's sky comes after any loop, so only once it is here does the absence of a loop packet
    // prove anything.
    ASSERT_TRUE(Bot::waitUntil([&] {
        return firstAt(*bob, 0, wireId(ServerPacketId::skyboxPaths)) < bob->record().size();
    })) << bob->dump();
    EXPECT_TRUE(bob->received(wireId(ServerPacketId::soundLoop)).empty()) << bob->dump();
    bob->chat("/again");
    auto again = bob->waitFor(wireId(ServerPacketId::soundLoop));
    ASSERT_TRUE(again) << bob->dump();
    EXPECT_EQ(again->u32(2), 1u);
    // 0 marks a loop that follows nothing, against the 2 of the speaker's loop above.
    EXPECT_EQ(again->u8(16), 0);

    test::ServerEnd end = server.stop();
    EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
    EXPECT_TRUE(end.errors.empty()) << end.dump();
}

// A preset of the simulated sky reaches players when the start script sets no sky, and nothing
// in it is refused.
TEST(DedicatedWorldSounds, TheSkyPresetAppliesWhenTheScriptSetsNoSky) {
    test::DedicatedServerOptions options;
    options.startScript = boxScript;
    options.files["Config/sky.txt"] = "sky\n\tkind\tinteger\t3\tSky\t0\t3\n";
    test::DedicatedServer server(options);
    expectRunning(server, server.start());
    auto ann = joinedBot(server, "Ann");
    auto sky = ann->waitForAnywhere(wireId(ServerPacketId::skyboxPaths));
    ASSERT_TRUE(sky) << ann->dump();
    // The explicit size keeps the last zero byte, at which a plain literal would be cut: 1 length
    // byte, 9 letters and the zero make 11.
    EXPECT_EQ(sky->bytes, qvl::test::message(ServerPacketId::skyboxPaths, std::string("\x09simulated\x00", 11)));
    test::ServerEnd end = server.stop();
    EXPECT_TRUE(end.errors.empty()) << end.dump();
}

} // namespace
} // namespace qvl::server::e2e
