// The world decal globals on an in-process server: what each call keeps or refuses, and the
// packets 48 that players receive at their join, after loading and with each tick's broadcast.
#include <gtest/gtest.h>

#include "../lua/SceneObjectSupport.h"
#include "core/ProtocolIds.h"
#include "environment/WorldDecal.h"
#include "support/Messages.h"

namespace qvl::lua::test {
namespace {

using Decals = SceneObjects;

char const* const material = "Assets/cube/cubeMaterial.txt";
char const* const usage = "Expected addDecal(type, x, y, z, normalX, normalY, normalZ[, size[, brick[, roll]]])";

TEST_F(Decals, CallsKeepOrRefuseDecals) {
    startWith("");
    run(std::string("mark = addDecalType('Mark', '") + material + "') other = addDecalType('Other', '" + material +
        "')");
    std::vector<Snippet> const snippets = {
        {"", "mark, other, addDecalType('Mark', 'Assets/tire/tireMaterial.txt')", "0,1,0"},
        {"", "select('#', addDecalType('Gone', 'Assets/none.txt'))", "0",
         "Decal material Assets/none.txt doesn't exist"},
        {"", "select('#', addDecalType('Out', '../x.txt'))", "0",
         "A decal type's material has to be a relative path inside the game folder, 255 characters at most: ../x.txt"},
        {"", "select('#', addDecalType('', 'x'))", "0", "A decal type's name has to be 1 to 255 characters"},
        {"", "select('#', addDecalType('Mark', 5))", "0", "Expected addDecalType(name, materialPath)"},
        // A type by name or integer id; the float 3.0 is no id.
        {"addDecal('Mark', 0, 0, 0, 0, 2, 0) addDecal(1, 0, 0, 0, 0, 1, 0, 64)", "getNumDecals()", "2"},
        {"addDecal(1.0, 0, 0, 0, 0, 1, 0)", "getNumDecals()", "0", usage},
        {"addDecal('Nope', 0, 0, 0, 0, 1, 0)", "getNumDecals()", "0", "No decal type named Nope"},
        {"addDecal(-2, 0, 0, 0, 0, 1, 0)", "getNumDecals()", "0", "No decal type with ID -2"},
        {"addDecal(0, 0, 0, 0, 0, 0, 0)", "getNumDecals()", "0",
         "A decal needs a real position, and a normal that isn't zero"},
        {"addDecal(0, 1/0, 0, 0, 0, 1, 0)", "getNumDecals()", "0",
         "A decal needs a real position, and a normal that isn't zero"},
        {"addDecal(0, 0, 0, 0, 0, 1, 0, 64.5)", "getNumDecals()", "0",
         "A decal's size has to be above 0 and no more than 64 studs"},
        {"addDecal(0, 0, 0, 0, 0, 1, 0, 0)", "getNumDecals()", "0",
         "A decal's size has to be above 0 and no more than 64 studs"},
        {"addDecal(0, 0, 0, 0, 0, 1, 0, nil, {})", "getNumDecals()", "0", "Expected a brick"},
        // The store keeps the newest up to the maximum.
        {"setMaxDecals(2) for i = 1, 3 do addDecal(0, i, 0, 0, 0, 1, 0) end", "getNumDecals(), getMaxDecals()", "2,2"},
        {"addDecal(0, 0, 0, 0, 0, 1, 0) setMaxDecals(-5)", "getNumDecals(), getMaxDecals()", "0,0"},
        {"setMaxDecals(100000)", "getMaxDecals()", "65535"},
        {"setMaxDecals('a')", "getMaxDecals()", "256", "Expected setMaxDecals(amount)"},
        // Numbers that are not finite never become a maximum or a roll.
        {"setMaxDecals(0/0)", "getMaxDecals()", "256", "Expected setMaxDecals(amount)"},
        {"setMaxDecals(-1/0)", "getMaxDecals()", "256", "Expected setMaxDecals(amount)"},
        {"setMaxDecals(1e300)", "getMaxDecals()", "65535"},
        {"addDecal(0, 0, 0, 0, 0, 1, 0, 1, nil, 0/0)", "getNumDecals()", "0", usage},
        {"addDecal(0, 0, 0, 0, 0, 1, 0) addDecal(1, 0, 0, 0, 0, 1, 0) clearDecals('Mark')", "getNumDecals()", "1"},
        {"addDecal(0, 0, 0, 0, 0, 1, 0) clearDecals()", "getNumDecals()", "0"},
        {"addDecal(0, 0, 0, 0, 0, 1, 0) clearDecals({})", "getNumDecals()", "1",
         "Expected clearDecals() or clearDecals(type)"},
    };
    runSnippets(snippets, "setMaxDecals(256) clearDecals()", [this] { tick(); });
}

// The next `count` decals packets the bot receives: the records each carries and the maximum
// it states.
std::vector<std::pair<int, int>> nextLists(bot::Bot& bot, size_t count,
                                           environment::WorldDecal* firstRecord = nullptr) {
    std::vector<std::pair<int, int>> lists;
    for (size_t index = 0; index < count; index++) {
        auto packet = bot.waitFor(wireId(ServerPacketId::decalUpdate),
                                  [](bot::BotEvent const& event) { return event.size() >= 6 && event.u8(1) == 1; });
        if (!packet) {
            ADD_FAILURE() << "decals packet " << index << " missing\n" << bot.dump();
            break;
        }
        EXPECT_EQ(packet->size(), 6 + environment::WorldDecal::wireBytes * packet->u16(4));
        EXPECT_EQ(packet->channel, 1u);
        if (firstRecord && index == 0 && packet->size() >= 6 + environment::WorldDecal::wireBytes)
            *firstRecord =
                environment::WorldDecal::read(reinterpret_cast<unsigned char const*>(packet->bytes.data()) + 6);
        lists.emplace_back(packet->u16(4), packet->u16(2));
    }
    return lists;
}

TEST_F(Decals, PlayersGetTypesAtTheirJoinAndDecalsOnceEach) {
    startWith(std::string("mark = addDecalType('Mark', '") + material + "')\n");
    bot::Bot& ann = joinBot("Ann");
    auto annTypes = ann.received(wireId(ServerPacketId::decalUpdate));
    ASSERT_EQ(annTypes.size(), 1u) << "the type came with the join data";
    EXPECT_EQ(annTypes[0].channel, 0u);
    EXPECT_EQ(annTypes[0].bytes,
              qvl::test::message(ServerPacketId::decalUpdate, std::string("\x00\x00\x00\x04Mark", 8)) + char(28) +
                  material);

    // All three go out with the next tick, each once, with the maximum; the new maximum follows
    // alone.
    ann.skipToEnd();
    run("setMaxDecals(2) for i = 1, 3 do addDecal('Mark', i, 0, 0, 0, 2, 0, 1, nil, 0.5) end");
    environment::WorldDecal sent;
    EXPECT_EQ(nextLists(ann, 2, &sent), (std::vector<std::pair<int, int>>{{3, 2}, {0, 2}}));
    EXPECT_EQ(sent.normal, glm::vec3(0, 1, 0)) << "stored normalised";
    EXPECT_EQ(sent.position, glm::vec3(1, 0, 0));
    EXPECT_EQ(sent.roll, 0.5f);
    EXPECT_EQ(sent.brick, -1);

    // A late player gets the two kept decals after loading; 65 new ones reach both in packets of
    // at most 30.
    bot::Bot& bob = joinBot("Bob");
    EXPECT_EQ(nextLists(bob, 1), (std::vector<std::pair<int, int>>{{2, 2}}));
    run("setMaxDecals(100) for i = 1, 65 do addDecal(0, i, 0, 0, 0, 1, 0) end");
    EXPECT_EQ(nextLists(ann, 4), (std::vector<std::pair<int, int>>{{30, 100}, {30, 100}, {5, 100}, {0, 100}}));
    EXPECT_EQ(nextLists(bob, 4), (std::vector<std::pair<int, int>>{{30, 100}, {30, 100}, {5, 100}, {0, 100}}));

    run("clearDecals()");
    auto cleared = ann.waitFor(wireId(ServerPacketId::decalUpdate));
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->bytes, qvl::test::message(ServerPacketId::decalUpdate, "\x02"));
    EXPECT_EQ(cleared->channel, 1u);
}

// A decal on a brick goes from the store with its brick, at the next broadcast.
TEST_F(Decals, ADecalGoesWithItsBrick) {
    startWith(std::string("addDecalType('Mark', '") + material + "')\n");
    brickAt("b", 7, {0, 0, 0}, 2, 3, 2, 0);
    run("addDecal(0, 0, 1, 0, 0, 1, 0, 1, b)");
    EXPECT_EQ(results("getNumDecals()"), "1");
    EXPECT_EQ(loop->data().decals.front().brick, 7);
    tick();
    loop->data().bricks->remove(loop->data().bricks->find(7), false);
    tick();
    EXPECT_EQ(results("getNumDecals()"), "0");
}

} // namespace
} // namespace qvl::lua::test
