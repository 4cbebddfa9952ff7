// Players' own face and shirt images through bots on a server loop in process: the upload of
// request 33, its relay as packet 53 with fresh ids, the body's decal, the rate limit, the
// server-wide switch, a late joiner's join data, a leaving owner, and the appearance requests'
// limit that keeps a player from making the server re-send an image to everyone without end.
#include <algorithm>

#include <gtest/gtest.h>

#include <zlib.h>

#include "core/ProtocolIds.h"
#include "graphics/Model.h"
#include "lua/DynamicScriptSupport.h"
#include "network/JoinedClient.h"
#include "server/ClientData.h"
#include "simulation/DynamicType.h"
#include "simulation/SimClock.h"

namespace qvl::lua::test {
namespace {

using bot::Bot;
using bot::BotEvent;

char const* const startScript = R"(
playerType = newDynamicType("player", "Assets/vazovevuv/vazovevuv.txt", 0.02, 0.02, 0.02)
bodies = {}
function onJoin(client)
  local body = createDynamic(playerType, 0, 50 + 5 * client:getID(), 0)
  body:setGravity(0, 0, 0)
  bodies[client:getName()] = body
  client:applyAppearance(body)
  return client
end
registerEventListener('ClientJoin', 'onJoin')
)";

constexpr unsigned eventsChannel = 2;
constexpr int imagePacket = 53;
constexpr int meshDecalPacket = 28;

std::string packedImage(uint32_t width, uint32_t height, unsigned char seed = 1) {
    std::string pixels(size_t(width) * height * 4, '\0');
    for (size_t index = 0; index < pixels.size(); index++)
        pixels[index] = static_cast<char>((index * seed + index / 7) % 251);
    uLongf length = compressBound(static_cast<uLong>(pixels.size()));
    std::string out(length, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<Bytef const*>(pixels.data()),
                        static_cast<uLong>(pixels.size()), 9),
              Z_OK);
    out.resize(length);
    return out;
}

std::string upload(uint8_t slot, uint8_t width, uint8_t height, std::string const& packed) {
    return std::string{char(wireId(RequestId::customDecalUpload)), char(slot), char(width), char(height)} + packed;
}

std::string le32(uint32_t value) {
    return {char(value & 0xff), char((value >> 8) & 0xff), char((value >> 16) & 0xff), char(value >> 24)};
}

// The whole packet 53 subtype 1 as the server must send it.
std::string imageData(uint32_t id, bool own, std::string const& fallback, uint8_t width, uint8_t height,
                      std::string const& packed) {
    return std::string{char(imagePacket), 1} + le32(id) + char(own ? 1 : 0) + char(fallback.size()) + fallback +
           char(width) + char(height) + packed;
}

std::string removal(uint32_t id) { return std::string{char(imagePacket), 2} + le32(id); }
std::string allowedFlag(bool allowed) { return {char(imagePacket), 0, char(allowed ? 1 : 0)}; }

class CustomDecalRelay : public DynamicScripts {
protected:
    void SetUp() override {
        DynamicScripts::SetUp();
        clock = std::make_unique<simulation::ScopedSimulationClock>([this] { return nowMs; });
    }
    void TearDown() override {
        DynamicScripts::TearDown();
        clock.reset();
    }
    void joinAB() {
        startWith(startScript);
        a = &joinBot("A");
        b = &joinBot("B");
        // The bots' own appearance at the join was applied at this time: the next one is
        // applied at once only a second later.
        nowMs += 1000;
        tools::PlayerAppearance look;
        look.face = "smile.png";
        look.shirt = "tie.png";
        a->appearance(look);
        ASSERT_TRUE(a->waitForDelivery());
        ASSERT_TRUE(Bot::waitUntil([&] { return player(0).appearance.face == "smile.png"; }));
    }
    server::ClientData& player(size_t index) { return *loop->data().clients.at(index); }
    // Every packet 53 (or 28) the bot received, whole, in order.
    static std::vector<std::string> packets(Bot const& bot, int type) {
        std::vector<std::string> out;
        for (BotEvent const& event : bot.received(type))
            out.push_back(event.bytes);
        return out;
    }
    static std::optional<BotEvent> waitForBytes(Bot& bot, std::string const& bytes) {
        return bot.waitFor(static_cast<unsigned char>(bytes[0]),
                           [&](BotEvent const& event) { return event.bytes == bytes; });
    }
    std::string faceDecalOf(std::string const& name, std::string const& decal) {
        run("probe = bodies['" + name + "']");
        auto body = dynamicNamed("probe");
        EXPECT_TRUE(body);
        if (!body)
            return {};
        int mesh = body->type->model->getFaceMeshIdx();
        EXPECT_GE(mesh, 0);
        std::string out{char(meshDecalPacket)};
        out += le32(body->getID());
        out += char(mesh);
        out += char(decal.size());
        return out + decal;
    }

    static constexpr double startMs = 1000000.0;
    double nowMs = startMs;
    std::unique_ptr<simulation::ScopedSimulationClock> clock;
    Bot* a = nullptr;
    Bot* b = nullptr;
};

TEST_F(CustomDecalRelay, AnUploadReachesEveryoneThenTheBodyThenTheOldIdGoes) {
    joinAB();
    std::string const first = packedImage(96, 64);
    a->sendRaw(upload(0, 96, 64, first), eventsChannel);
    auto toA = waitForBytes(*a, imageData(1, true, "smile.png", 96, 64, first));
    ASSERT_TRUE(toA) << a->dump();
    EXPECT_EQ(toA->channel, eventsChannel);
    ASSERT_TRUE(waitForBytes(*b, imageData(1, false, "smile.png", 96, 64, first))) << b->dump();
    std::string const wearsFirst = faceDecalOf("A", "custom:1");
    ASSERT_TRUE(waitForBytes(*a, wearsFirst)) << a->dump();
    ASSERT_TRUE(waitForBytes(*b, wearsFirst)) << b->dump();

    std::string const second = packedImage(20, 30, 3);
    a->sendRaw(upload(0, 20, 30, second), eventsChannel);
    for (Bot* bot : {a, b}) {
        // The new image, then the body's decal, then the old image's removal, in that order.
        ASSERT_TRUE(waitForBytes(*bot, imageData(2, bot == a, "smile.png", 20, 30, second))) << bot->dump();
        ASSERT_TRUE(waitForBytes(*bot, faceDecalOf("A", "custom:2"))) << bot->dump();
        ASSERT_TRUE(waitForBytes(*bot, removal(1))) << bot->dump();
    }
    EXPECT_EQ(player(0).ownImages[0].imageId, 2u);
    EXPECT_EQ(player(0).ownImages[0].bytes, second);
}

TEST_F(CustomDecalRelay, TenRequestsIn30SecondsAndBadImagesChangeNothing) {
    joinAB();
    std::string const image = packedImage(8, 8);
    // The first of ten at t, the others 100 ms apart: a removal of nothing counts too.
    double const first = nowMs;
    a->sendRaw(upload(0, 8, 8, image), eventsChannel);
    ASSERT_TRUE(a->waitForDelivery());
    for (int request = 1; request < 10; request++) {
        nowMs += 100;
        a->sendRaw(upload(1, 0, 0, ""), eventsChannel);
        ASSERT_TRUE(a->waitForDelivery());
    }
    ASSERT_TRUE(waitForBytes(*b, imageData(1, false, "smile.png", 8, 8, image)));
    nowMs = first + 30000;
    a->sendRaw(upload(1, 8, 8, image), eventsChannel);
    ASSERT_TRUE(Bot::waitUntil([&] {
        return log.has("A sent too many face and shirt images too quickly, ignoring one");
    })) << log.dump();
    nowMs = first + 30001;
    a->sendRaw(upload(1, 8, 8, image), eventsChannel);
    ASSERT_TRUE(waitForBytes(*b, imageData(2, false, "tie.png", 8, 8, image))) << b->dump();

    // Refused images: each leaves the slot as it was (the window has room again much later).
    nowMs += 60000;
    std::string const face = player(0).ownImages[0].bytes;
    a->sendRaw(upload(0, 200, 64, packedImage(96, 64)), eventsChannel);
    // The largest request the transport lets through, with bytes that are not zlib.
    a->sendRaw(upload(0, 96, 64, std::string(66560, 'x')), eventsChannel);
    a->sendRaw(upload(0, 8, 8, image.substr(0, image.size() - 2)), eventsChannel);
    a->sendRaw(upload(2, 8, 8, image), eventsChannel);                                        // no such slot
    a->sendRaw(std::string{char(wireId(RequestId::customDecalUpload)), 0, 8}, eventsChannel); // too short
    ASSERT_TRUE(a->waitForDelivery());
    ASSERT_TRUE(Bot::waitUntil([&] { return log.has("A sent a face or shirt image that didn't unpack to 8x8"); }))
        << log.dump();
    EXPECT_TRUE(log.has("A sent a face or shirt image that didn't unpack to 200x64")) << log.dump();
    EXPECT_TRUE(log.has("A sent a face or shirt image that didn't unpack to 96x64")) << log.dump();
    EXPECT_EQ(player(0).ownImages[0].imageId, 1u);
    EXPECT_EQ(player(0).ownImages[0].bytes, face);

    // Width 5 and height 0 removes.
    a->sendRaw(upload(0, 5, 0, ""), eventsChannel);
    ASSERT_TRUE(waitForBytes(*b, faceDecalOf("A", "smile.png"))) << b->dump();
    ASSERT_TRUE(waitForBytes(*b, removal(1))) << b->dump();
    EXPECT_EQ(player(0).ownImages[0].imageId, 0u);
}

TEST_F(CustomDecalRelay, TheSwitchAndTheLateJoiner) {
    joinAB();
    player(0).appearance.face = std::string(70, 'f');
    std::string const face = packedImage(16, 16), shirt = packedImage(4, 4, 5);
    a->sendRaw(upload(0, 16, 16, face), eventsChannel);
    a->sendRaw(upload(1, 4, 4, shirt), eventsChannel);
    ASSERT_TRUE(Bot::waitUntil([&] { return loop->data().nextCustomDecalId == 3; }));
    b->sendRaw(upload(1, 4, 4, shirt), eventsChannel);
    std::string const cut(64, 'f');
    ASSERT_TRUE(waitForBytes(*b, imageData(1, false, cut, 16, 16, face))) << b->dump();
    ASSERT_TRUE(Bot::waitUntil([&] { return loop->data().nextCustomDecalId == 4; }));

    // A bot joining later: the flag at its acceptance, then in its join data the flag again and
    // every image, in the player list's order, none its own.
    Bot& c = joinBot("C");
    std::vector<std::string> got = packets(c, imagePacket);
    std::vector<std::string> const expected = {
        allowedFlag(true),
        allowedFlag(true),
        imageData(1, false, cut, 16, 16, face),
        imageData(2, false, "tie.png", 4, 4, shirt),
        imageData(3, false, "", 4, 4, shirt),
    };
    ASSERT_GE(got.size(), expected.size()) << c.dump();
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 5), expected) << c.dump();
    EXPECT_EQ(c.received(imagePacket)[0].channel, 0u);

    // Switched off: every bot gets the flag and exactly one removal for each image, and from then
    // on requests are ignored without a line in the log.
    std::vector<Bot*> const everyone = {a, b, &c};
    std::vector<size_t> seen;
    for (Bot* bot : everyone)
        seen.push_back(packets(*bot, imagePacket).size());
    log.clear();
    run("setCustomDecalsAllowed(false)");
    for (Bot* bot : everyone)
        for (uint32_t id : {1u, 2u, 3u})
            ASSERT_TRUE(waitForBytes(*bot, removal(id))) << bot->dump();
    EXPECT_TRUE(log.has("Custom faces and shirts are now not allowed")) << log.dump();
    log.clear();
    size_t const counted = player(0).ownImageUploadTimes.size();
    a->sendRaw(upload(0, 16, 16, face), eventsChannel);
    a->sendRaw(upload(0, 200, 16, face), eventsChannel);
    a->sendRaw(upload(1, 0, 0, ""), eventsChannel);
    ASSERT_TRUE(a->waitForDelivery());
    Bot::pumpFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    EXPECT_EQ(player(0).ownImages[0].imageId, 0u);
    EXPECT_EQ(player(0).ownImageUploadTimes.size(), counted);
    std::vector<std::string> const switchedOff = {allowedFlag(false), removal(1), removal(2), removal(3)};
    for (size_t index = 0; index < everyone.size(); index++) {
        std::vector<std::string> got = packets(*everyone[index], imagePacket);
        got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(seen[index]));
        EXPECT_EQ(got, switchedOff) << everyone[index]->dump();
    }
}

// An owner leaving: everyone left receives the removal of each of its images, once.
TEST_F(CustomDecalRelay, ALeavingOwnersImagesAreRemovedForEveryone) {
    joinAB();
    Bot& c = joinBot("C");
    std::string const face = packedImage(16, 16), shirt = packedImage(4, 4, 5);
    a->sendRaw(upload(0, 16, 16, face), eventsChannel);
    a->sendRaw(upload(1, 4, 4, shirt), eventsChannel);
    for (Bot* bot : {b, &c})
        ASSERT_TRUE(waitForBytes(*bot, imageData(2, false, "tie.png", 4, 4, shirt))) << bot->dump();
    std::vector<Bot*> const staying = {b, &c};
    std::vector<size_t> seen;
    for (Bot* bot : staying)
        seen.push_back(packets(*bot, imagePacket).size());

    a->quit();
    for (Bot* bot : staying)
        for (uint32_t id : {1u, 2u})
            ASSERT_TRUE(waitForBytes(*bot, removal(id))) << bot->dump();
    // B's image, sent after the leave was handled, marks the end of what the leave sent.
    b->sendRaw(upload(1, 4, 4, shirt), eventsChannel);
    std::string const mark = imageData(3, false, "", 4, 4, shirt);
    ASSERT_TRUE(waitForBytes(c, mark)) << c.dump();
    ASSERT_TRUE(waitForBytes(*b, imageData(3, true, "", 4, 4, shirt))) << b->dump();
    for (size_t index = 0; index < staying.size(); index++) {
        std::vector<std::string> got = packets(*staying[index], imagePacket);
        got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(seen[index]));
        ASSERT_FALSE(got.empty());
        got.pop_back(); // the mark
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<std::string>{removal(1), removal(2)})) << staying[index]->dump();
    }
}

// A player changing its face name twenty times a second while wearing an image makes the others
// receive the image at most once a second, and the last name sent wins.
TEST_F(CustomDecalRelay, AppearanceRequestsAreAppliedAtMostOnceASecond) {
    joinAB();
    std::string const face = packedImage(32, 32);
    a->sendRaw(upload(0, 32, 32, face), eventsChannel);
    ASSERT_TRUE(waitForBytes(*b, imageData(1, false, "smile.png", 32, 32, face)));
    nowMs += 5000;
    b->skipToEnd();

    // A single request is applied in the tick it arrives: the clock stands still meanwhile.
    tools::PlayerAppearance look;
    look.face = "grin.png";
    a->appearance(look);
    ASSERT_TRUE(waitForBytes(*b, imageData(1, false, "grin.png", 32, 32, face))) << b->dump();
    nowMs += 2000;
    size_t const before = b->received(imagePacket).size();
    double const start = nowMs;
    for (int request = 1; request <= 20; request++) {
        look.face = request % 2 ? "wink.png" : "frown.png";
        if (request == 20)
            look.face = "surprised.png";
        a->appearance(look);
        ASSERT_TRUE(a->waitForDelivery());
        nowMs += 50;
    }
    while (nowMs < start + 2200) {
        Bot::pumpFor(std::chrono::milliseconds(20));
        nowMs += 50;
    }
    Bot::pumpFor(std::chrono::milliseconds(100));
    std::vector<BotEvent> after = b->received(imagePacket);
    std::vector<std::string> data;
    for (size_t index = before; index < after.size(); index++)
        if (after[index].u8(1) == 1)
            data.push_back(after[index].bytes);
    ASSERT_GE(data.size(), 1u);
    EXPECT_LE(data.size(), 2u);
    EXPECT_EQ(data.back(), imageData(1, false, "surprised.png", 32, 32, face));
    EXPECT_EQ(player(0).appearance.face, "surprised.png");
}

// Each name change sends the whole image to everyone again, so it counts against the upload
// rule: a face name changed every 1.1 s sends the image at most ten times in 30 s with the
// upload, and the name that could not go out is sent once the window has room.
TEST_F(CustomDecalRelay, NameChangesResendTheImageWithinTheUploadRule) {
    joinAB();
    std::string const face = packedImage(32, 32);
    a->sendRaw(upload(0, 32, 32, face), eventsChannel);
    ASSERT_TRUE(waitForBytes(*b, imageData(1, false, "smile.png", 32, 32, face)));
    size_t const before = b->received(imagePacket).size();
    double const start = nowMs;
    tools::PlayerAppearance look;
    look.shirt = "tie.png";
    for (int request = 1; request <= 15; request++) {
        nowMs += 1100;
        look.face = "face" + std::to_string(request) + ".png";
        a->appearance(look);
        ASSERT_TRUE(a->waitForDelivery());
        ASSERT_TRUE(Bot::waitUntil([&] { return player(0).appearance.face == look.face; }));
    }
    Bot::pumpFor(std::chrono::milliseconds(200));
    auto resends = [&] {
        std::vector<std::string> data;
        std::vector<BotEvent> after = b->received(imagePacket);
        for (size_t index = before; index < after.size(); index++)
            if (after[index].u8(1) == 1)
                data.push_back(after[index].bytes);
        return data;
    };
    std::vector<std::string> const sent = resends();
    EXPECT_EQ(sent.size(), 9u) << "the upload took one send of ten";
    EXPECT_EQ(sent.back(), imageData(1, false, "face9.png", 32, 32, face));

    nowMs = start + 30001;
    ASSERT_TRUE(waitForBytes(*b, imageData(1, false, "face15.png", 32, 32, face))) << b->dump();
    EXPECT_EQ(resends().size(), 10u);
}

} // namespace
} // namespace qvl::lua::test
