// What the players see of the dynamic kind's look methods: the packets that bots joined to an
// in-process server receive, and who receives them.
#include <chrono>

#include <gtest/gtest.h>

#include "DynamicScriptSupport.h"
#include "core/ProtocolIds.h"
#include "graphics/Model.h"
#include "simulation/DynamicType.h"

namespace qvl::lua::test {
namespace {

using namespace std::chrono_literals;
using bot::Bot;
using bot::BotEvent;

// Starts a server with a small figure model, joins two bots and checks which packets each receives
// when Lua changes how a dynamic looks. A test sends its Lua through runAndSettle, which moves
// each bot's cursor to the end of its record, runs the code and then waits for a marker packet.
// After that packetsFor reads what lies past the cursor, so a missing packet is as firm a result
// as a present one. SetUp fills the ids and mesh indices that the tests compare with packet bytes,
// and both bots must know both dynamics before a test begins.
class DynamicPackets : public DynamicScripts {
protected:
    // The figure `d` at (0, 10, 0), seen by Ann and Bob (Ann joined first: getClientIdx(0)).
    void SetUp() override {
        DynamicScripts::SetUp();
        startWith(R"(figure = newDynamicType("figure", "Assets/figure/figure.txt", 1, 1, 1))");
        ann = &joinBot("Ann");
        bob = &joinBot("Bob");
        run("d = createDynamic(figure, 0, 10, 0) marker = createDynamic(figure, 50, 10, 0)");
        id = dynamicNamed("d")->getID();
        markerId = dynamicNamed("marker")->getID();
        // The dynamics are made after both bots joined, so each bot's world gets them some time
        // later. Waiting here keeps their arrival from overlapping the first step of a test.
        for (Bot* bot : {ann, bob})
            ASSERT_TRUE(Bot::waitUntil([&] {
                return bot->world().simulation().dynamics->find(id) &&
                       bot->world().simulation().dynamics->find(markerId);
            }));
        // The start script registers one type, so index 0 is the figure.
        auto const& model = *loop->data().dynamicTypes[0]->model;
        head = model.getMeshIdx("Head");
        torso = model.getMeshIdx("Torso");
        ASSERT_GE(head, 0);
        ASSERT_GE(torso, 0);
    }
    // Runs the script and waits until what it sent has arrived: a name tag on `marker` goes out
    // after it on the same ordered channel, so once every bot has that, it has all the rest.
    void runAndSettle(std::string const& code) {
        // Packets from earlier steps fall behind the cursor, which lets a test call this several
        // times and count each step alone.
        for (Bot* bot : {ann, bob})
            bot->skipToEnd();
        log.clear();
        run(code);
        run("marker:setNameTag('', 1, 1, 1)");
        for (Bot* bot : {ann, bob})
            EXPECT_TRUE(Bot::waitUntil([&] {
                // packetsFor leaves the cursor where it is, so waiting uses up nothing and the
                // test can read the same packets afterwards.
                return !packetsFor(*bot, wireId(ServerPacketId::nameTag), 1, markerId).empty();
            })) << bot->dump();
    }
    // Byte 0 holds the packet type and the id starts at byte 1 by default; packets with a kind
    // byte before the id need idAt 2.
    std::vector<BotEvent> packetsFor(Bot const& bot, int type, size_t idAt = 1) const {
        return packetsFor(bot, type, idAt, id);
    }
    std::vector<BotEvent> packetsFor(Bot const& bot, int type, size_t idAt, uint32_t of) const {
        std::vector<BotEvent> out;
        for (size_t index = bot.cursor(); index < bot.record().size(); index++) {
            BotEvent const& event = bot.record()[index];
            // The size test has to come before u32, which reads four bytes from idAt: with idAt 2
            // a packet needs at least 6 bytes.
            if (event.kind == BotEvent::Kind::received && event.type() == type && event.size() >= idAt + 4 &&
                event.u32(idAt) == of)
                out.push_back(event);
        }
        return out;
    }

    // Owned by the fixture's `bots`, which holds unique_ptrs, so joining more bots would not move
    // them; TearDown ends them.
    Bot* ann = nullptr;
    Bot* bob = nullptr;
    uint32_t id = 0, markerId = 0;
    int head = -1, torso = -1;
};

TEST_F(DynamicPackets, SetScaleSendsOnePacketOnlyWhenTheScaleChanges) {
    runAndSettle("d:setScale(10)");
    EXPECT_EQ(results("d:getScale()"), "5.0000,5.0000,5.0000");
    for (Bot* bot : {ann, bob}) {
        auto sent = packetsFor(*bot, wireId(ServerPacketId::dynamicScale));
        ASSERT_EQ(sent.size(), 1u) << bot->dump();
        // 1 type byte, 4 id bytes and three 4-byte floats make 17, which puts the floats at 5, 9
        // and 13.
        EXPECT_EQ(sent[0].size(), 17u);
        EXPECT_EQ(sent[0].f32(5), 5.0f);
        EXPECT_EQ(sent[0].f32(9), 5.0f);
        EXPECT_EQ(sent[0].f32(13), 5.0f);
    }
    // Both calls clamp to 5, 5, 5, the scale already set, so nothing is sent.
    runAndSettle("d:setScale(10) d:setScale(7, 9, 5)");
    for (Bot* bot : {ann, bob})
        EXPECT_TRUE(packetsFor(*bot, wireId(ServerPacketId::dynamicScale)).empty()) << bot->dump();
}

TEST_F(DynamicPackets, MeshPartAndNameTagChangesReachEveryPlayer) {
    runAndSettle("d:setMeshColor('Torso', 1, 0.5, 0, 1) d:hideMesh('Head') d:setMeshDecal('Head', 'smile') "
                 "d:setPart('hat', 'cap', 1, 0, 0, 1, 1.25) d:setNameTag('Guard', 1, 1, 0)");
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    for (Bot* bot : {ann, bob}) {
        SCOPED_TRACE(bot->name());
        auto colour = packetsFor(*bot, wireId(ServerPacketId::meshAppearance), 2);
        ASSERT_EQ(colour.size(), 1u);
        EXPECT_EQ(colour[0].u8(1), 1); // kind: dynamic
        // The kind byte moves the id to bytes 2 to 5, so the mesh is byte 6 and the colour starts
        // at 7.
        EXPECT_EQ(colour[0].u8(6), torso);
        EXPECT_EQ(colour[0].f32(7), 1.0f);
        EXPECT_EQ(colour[0].f32(11), 0.5f);
        auto hidden = packetsFor(*bot, wireId(ServerPacketId::meshHidden));
        ASSERT_EQ(hidden.size(), 1u);
        EXPECT_EQ(hidden[0].u8(5), head);
        EXPECT_EQ(hidden[0].u8(6), 1);
        auto decal = packetsFor(*bot, wireId(ServerPacketId::meshDecal));
        ASSERT_EQ(decal.size(), 1u);
        EXPECT_EQ(decal[0].u8(5), head);
        EXPECT_EQ(decal[0].shortString(6), "smile");
        auto part = packetsFor(*bot, wireId(ServerPacketId::dynamicPart));
        ASSERT_EQ(part.size(), 1u);
        EXPECT_EQ(part[0].shortString(5), "hat");
        EXPECT_EQ(part[0].shortString(9), "cap");
        // A short string takes one byte more than its letters: `hat` fills bytes 5 to 8 and `cap`
        // 9 to 12. Four colour floats follow from 13, then the scale at 29.
        EXPECT_EQ(part[0].f32(13), 1.0f);
        EXPECT_EQ(part[0].f32(29), 1.25f);
        auto tag = packetsFor(*bot, wireId(ServerPacketId::nameTag));
        ASSERT_EQ(tag.size(), 1u);
        // The colour comes before the text here, at 5, 9 and 13; 0 is the blue of (1, 1, 0).
        EXPECT_EQ(tag[0].f32(13), 0.0f);
        EXPECT_EQ(tag[0].shortString(17), "Guard");
    }
    // Taking a decal off still tells everyone; showing the mesh again too.
    runAndSettle("d:setMeshDecal('Head', '') d:unhideMesh('Head')");
    for (Bot* bot : {ann, bob}) {
        auto decal = packetsFor(*bot, wireId(ServerPacketId::meshDecal));
        ASSERT_EQ(decal.size(), 1u);
        EXPECT_EQ(decal[0].shortString(6), "");
        auto hidden = packetsFor(*bot, wireId(ServerPacketId::meshHidden));
        ASSERT_EQ(hidden.size(), 1u);
        EXPECT_EQ(hidden[0].u8(6), 0);
    }
}

TEST_F(DynamicPackets, RefusedLooksSendNothing) {
    // A path as a part name, a mesh the model lacks (names are exact), an empty part name on
    // an empty slot.
    runAndSettle("d:setPart('hat', '../x') d:setPart('hat', '..') d:setMeshColor('torso', 1, 1, 1, 1) "
                 "d:hideMesh('Neck') d:setMeshDecal('Neck', 'smile') d:setPart('hat', '')");
    EXPECT_TRUE(log.has("A part is the file name of a descriptor in Assets/vazovevuv/parts/, not a path: ../x"))
        << log.dump();
    EXPECT_EQ(log.count("Mesh torso not found in model"), 1);
    // Once for hideMesh and once for setMeshDecal.
    EXPECT_EQ(log.count("Mesh Neck not found in model"), 2);
    for (Bot* bot : {ann, bob}) {
        SCOPED_TRACE(bot->name());
        for (int type : {wireId(ServerPacketId::dynamicPart), wireId(ServerPacketId::meshAppearance),
                         wireId(ServerPacketId::meshHidden), wireId(ServerPacketId::meshDecal)})
            EXPECT_TRUE(packetsFor(*bot, type, type == wireId(ServerPacketId::meshAppearance) ? 2 : 1).empty()) << type;
    }
}

TEST_F(DynamicPackets, HighlightsGoToEveryoneOrToOnePlayer) {
    // Reads the five numbers after the type, kind and id, in the order setHighlight takes them.
    auto highlight = [](BotEvent const& packet) {
        return std::vector<float>{packet.f32(6), packet.f32(10), packet.f32(14), packet.f32(18), packet.f32(22)};
    };
    runAndSettle("d:setHighlight(1, 0, 0, 1, 2)");
    for (Bot* bot : {ann, bob}) {
        auto sent = packetsFor(*bot, wireId(ServerPacketId::highlightAppearance), 2);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(highlight(sent[0]), (std::vector<float>{1, 0, 0, 1, 2}));
    }
    // Ann alone, and the server's own highlight stays.
    runAndSettle("d:setHighlight(0, 1, 0, 1, 3, getClientIdx(0))");
    ASSERT_EQ(packetsFor(*ann, wireId(ServerPacketId::highlightAppearance), 2).size(), 1u);
    EXPECT_EQ(highlight(packetsFor(*ann, wireId(ServerPacketId::highlightAppearance), 2)[0]),
              (std::vector<float>{0, 1, 0, 1, 3}));
    EXPECT_TRUE(packetsFor(*bob, wireId(ServerPacketId::highlightAppearance), 2).empty());
    // Clearing for Ann gives her the shared highlight back.
    runAndSettle("d:clearHighlight(getClientIdx(0))");
    ASSERT_EQ(packetsFor(*ann, wireId(ServerPacketId::highlightAppearance), 2).size(), 1u);
    EXPECT_EQ(highlight(packetsFor(*ann, wireId(ServerPacketId::highlightAppearance), 2)[0]),
              (std::vector<float>{1, 0, 0, 1, 2}));
    // Bob still has the shared highlight, so he is told nothing.
    EXPECT_TRUE(packetsFor(*bob, wireId(ServerPacketId::highlightAppearance), 2).empty());
    // Clearing for everyone.
    runAndSettle("d:clearHighlight()");
    for (Bot* bot : {ann, bob}) {
        ASSERT_EQ(packetsFor(*bot, wireId(ServerPacketId::highlightAppearance), 2).size(), 1u);
        // A cleared highlight travels as the same packet with five zeros.
        EXPECT_EQ(highlight(packetsFor(*bot, wireId(ServerPacketId::highlightAppearance), 2)[0]),
                  (std::vector<float>{0, 0, 0, 0, 0}));
    }
}

} // namespace
} // namespace qvl::lua::test
