// The world content packets of a joined client (world state, bricks, the catalogues by name,
// particle types, world decals, players' images), each as a table of hand-made packets.
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <zlib.h>

#include "ClientPacketFixture.h"
#include "content/ContentFiles.h"
#include "core/ProtocolIds.h"
#include "support/LogCapture.h"
#include "support/Messages.h"
#include "support/TestSupport.h"

namespace qvl::client {
namespace {

namespace fs = std::filesystem;

// Feeds hand-built packets through the fixture's apply() and checks what they leave in sim and
// data, along with the errors logged. Bytes, WorldState, brickRecord and decalRecord lay the wire
// format out on their own, so a mistake shared by the game's reader and writer can't hide. A true
// result from apply() means the packet is finished with, even when it was refused or cut short;
// false means it has to wait for a later stage or a missing store. Within a test the state carries
// over from one packet to the next, so many expectations depend on the packets before them.
constexpr float worldNan = std::numeric_limits<float>::quiet_NaN();
constexpr float worldInf = std::numeric_limits<float>::infinity();

// Appends little-endian values, written here by hand rather than by the game's writer.
struct Bytes {
    std::string out;
    // Keeps the low eight bits, so a caller passing a larger value gets it cut without notice.
    Bytes& u8(unsigned value) {
        out += char(value);
        return *this;
    }
    Bytes& u16(unsigned value) { return u8(value & 0xff).u8((value >> 8) & 0xff); }
    // Sends the low half first: 0xff0000ff goes out as ff 00 00 ff, whatever the byte order of the
    // host.
    Bytes& u32(uint32_t value) { return u16(value & 0xffff).u16(value >> 16); }
    Bytes& f32(float value) {
        uint32_t bits;
        // Copying the bits keeps NaN and infinity intact on the wire, which the tests of
        // non-finite values need.
        std::memcpy(&bits, &value, 4);
        return u32(bits);
    }
    Bytes& f64(double value) {
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        return u32(uint32_t(bits)).u32(uint32_t(bits >> 32));
    }
    // The length goes in one byte, so a string over 255 bytes would announce a shorter length than
    // the text that follows it. The tests build broken texts by writing the length with u8()
    // themselves.
    Bytes& text(std::string const& value) {
        u8(unsigned(value.size()));
        out += value;
        return *this;
    }
};

// The fields of a world-state packet, each a float the tests can spoil.
struct WorldState {
    double timeOfDay = 1200;
    float timeScale = 2, waterLevel = 3, windStrength = 0.25f, windAngle = 1.5f, waveClock = 40;
    float phase = 0.5f; // every day-phase colour component
    float fogStart = 10, fogEnd = 20, fogHeight = 30, intensity = 0.5f;
    int kind = -1;           // byte 238; -1 leaves it out
    float fogginess = 0.75f; // bytes 239 to 242, only with the kind byte
    // The fixed part is 1 + 8 + 4 + 4 + 1 + 3 * 4 = 30 bytes, then 48 * 4 = 192 for the day phases
    // and 4 * 4 = 16 for fog and intensity, 238 in all. The optional kind and fogginess add 5,
    // making 243.
    std::string bytes() const {
        Bytes b;
        b.u8(wireId(ServerPacketId::worldStateUpdate))
            .f64(timeOfDay)
            .f32(timeScale)
            .f32(waterLevel)
            .u8(1)
            .f32(windStrength)
            .f32(windAngle)
            .f32(waveClock);
        for (int i = 0; i < 48; i++)
            b.f32(phase);
        b.f32(fogStart).f32(fogEnd).f32(fogHeight).f32(intensity);
        if (kind >= 0)
            b.u8(unsigned(kind)).f32(fogginess);
        return b.out;
    }
};

// One 23-byte brick record, laid out by hand.
std::string brickRecord(uint32_t id, int x, int y, int z, int width, int height, int length, int angle, int type,
                        int print = 0, unsigned colour = 0xff0000ff, int material = 0) {
    // The casts to uint16_t let negative positions through as two's complement: z = -4 is sent as
    // 0xfffc. The flags land at offset 18, after 14 bytes of id, position, size and angle and 4 of
    // colour; bit 0 is colliding and the material starts at bit 1, so material 3 gives 1 | 6 = 7.
    Bytes b;
    b.u32(id).u16(uint16_t(x)).u16(uint16_t(y)).u16(uint16_t(z)).u8(width).u8(height).u8(length).u8(angle);
    b.u32(colour).u8(1u | unsigned(material) << 1).u16(type).u16(print);
    return b.out;
}

// The count is passed apart from the records so that a test can announce more bricks than it
// sends.
std::string addBricks(std::vector<std::string> const& records, unsigned count) {
    Bytes b;
    b.u8(wireId(ServerPacketId::addBricks)).u16(count);
    for (auto const& record : records)
        b.out += record;
    return b.out;
}

using WorldContentPackets = test::ClientPacketFixture;

TEST_F(WorldContentPackets, WorldStateWeatherAndFog) {
    struct Case {
        char const* name;
        float intensity;
        int kind;
        float fogginess;
        int expectedKind;
        float expectedIntensity;
        float expectedFogginess;
    };
    // Without a kind byte the kind follows the intensity: above 0 gives 1, and -3, clamped to 0,
    // gives 0. With the byte, 0 and 2 are taken as sent, even against a positive intensity, while
    // 7 falls back to 1. Fogginess is clamped to 0..1, and a value that isn't finite becomes 0
    // without the rest of the packet being refused.
    for (Case const& row : std::vector<Case>{
             {"238 bytes, intensity 0.5", 0.5f, -1, 0, 1, 0.5f, 0},
             {"kind 2 is snow", 0.5f, 2, 0.5f, 2, 0.5f, 0.5f},
             {"kind 7 keeps rain", 0.5f, 7, 0.5f, 1, 0.5f, 0.5f},
             {"kind 0 overrides", 0.5f, 0, 0.5f, 0, 0.5f, 0.5f},
             {"intensity below 0", -3, -1, 0, 0, 0, 0},
             {"intensity above 1", 9, -1, 0, 1, 1, 0},
             {"fogginess -1", 0, 1, -1, 1, 0, 0},
             {"fogginess infinite", 0, 1, worldInf, 1, 0, 0},
             {"fogginess NaN", 0, 1, worldNan, 1, 0, 0},
             {"fogginess 3", 0, 1, 3, 1, 0, 1},
         }) {
        SCOPED_TRACE(row.name);
        // A leftover that no row expects, so the 238-byte rows prove that a packet without
        // fogginess resets it to 0 rather than leaving it alone.
        sim.fogginess = 0.9f;
        WorldState state;
        state.intensity = row.intensity;
        state.kind = row.kind;
        state.fogginess = row.fogginess;
        std::string bytes = state.bytes();
        ASSERT_EQ(bytes.size(), row.kind < 0 ? 238u : 243u);
        EXPECT_TRUE(apply(bytes));
        EXPECT_EQ(sim.weatherKind, row.expectedKind);
        EXPECT_FLOAT_EQ(sim.weatherIntensity, row.expectedIntensity);
        EXPECT_FLOAT_EQ(sim.fogginess, row.expectedFogginess);
    }
    // The rest of the state as sent.
    EXPECT_TRUE(sim.worldStateReceived);
    EXPECT_DOUBLE_EQ(sim.timeOfDay, 1200);
    EXPECT_FLOAT_EQ(sim.timeScale, 2);
    EXPECT_FLOAT_EQ(sim.waterLevel, 3);
    EXPECT_TRUE(sim.waterEnabled);
    EXPECT_FLOAT_EQ(sim.windStrength, 0.25f);
    EXPECT_FLOAT_EQ(sim.serverWaveClock, 40);
    EXPECT_TRUE(sim.serverWaveClockReceived);
    EXPECT_FLOAT_EQ(sim.dayPhases[3].ambient[2], 0.5f);
    EXPECT_FLOAT_EQ(sim.fogHeight, 30);
    // Too short: finished with, nothing changes.
    WorldState other;
    other.timeOfDay = 7;
    // One byte less than the smallest full state. If the start of the packet were applied before
    // the length check, the time of day would become 7.
    EXPECT_TRUE(apply(other.bytes().substr(0, 237)));
    EXPECT_DOUBLE_EQ(sim.timeOfDay, 1200);
}

// A value that is not finite anywhere leaves the whole state as it was; wind is kept in 0..1.
TEST_F(WorldContentPackets, WorldStateRefusesNonFiniteValues) {
    WorldState good;
    // Sets the values that every refused packet below must leave in place, with weather kind 1
    // coming from the intensity of 0.5.
    ASSERT_TRUE(apply(good.bytes()));
    std::vector<std::pair<char const*, WorldState>> spoiled;
    // Each spoiled state also differs from the good one in valid fields, so a reader that stores
    // values as it goes is caught whichever field is bad: a NaN water level would still let time
    // of day 1 through. The change runs last so that it can overwrite those fields.
    auto spoil = [&](char const* name, auto change) {
        WorldState state;
        state.timeOfDay = 1;
        state.waterLevel = 99;
        state.kind = 2;
        change(state);
        spoiled.emplace_back(name, state);
    };
    spoil("time of day", [](WorldState& s) { s.timeOfDay = std::numeric_limits<double>::quiet_NaN(); });
    spoil("time scale", [](WorldState& s) { s.timeScale = worldInf; });
    spoil("water level", [](WorldState& s) { s.waterLevel = worldNan; });
    spoil("wind strength", [](WorldState& s) { s.windStrength = worldNan; });
    spoil("wind direction", [](WorldState& s) { s.windAngle = -worldInf; });
    spoil("wave clock", [](WorldState& s) { s.waveClock = worldNan; });
    spoil("day phase", [](WorldState& s) { s.phase = worldNan; });
    spoil("fog end", [](WorldState& s) { s.fogEnd = worldInf; });
    spoil("intensity", [](WorldState& s) { s.intensity = worldNan; });
    for (auto const& [name, state] : spoiled) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(apply(state.bytes()));
        EXPECT_DOUBLE_EQ(sim.timeOfDay, 1200);
        EXPECT_FLOAT_EQ(sim.waterLevel, 3);
        EXPECT_FLOAT_EQ(sim.serverWaveClock, 40);
        EXPECT_FLOAT_EQ(sim.dayPhases[0].sky[0], 0.5f);
        EXPECT_EQ(sim.weatherKind, 1);
    }
    // Wind strength out of range is clamped and the packet still accepted, unlike a value that
    // isn't finite.
    for (auto [sent, kept] : {std::pair{7.0f, 1.0f}, {-2.0f, 0.0f}, {0.5f, 0.5f}}) {
        WorldState windy;
        windy.windStrength = sent;
        EXPECT_TRUE(apply(windy.bytes()));
        EXPECT_FLOAT_EQ(sim.windStrength, kept) << sent;
    }
}

TEST_F(WorldContentPackets, AddBricksTranslatesAndUpdates) {
    // The server named types 1 to 3 only: 2 maps to local 7, print 4 maps to local 2.
    sim.specialTypeToLocal = {0, 0, 7, 0};
    sim.printToLocal = {0, 0, 0, 0, 2};
    qvl::test::LogCapture log;
    EXPECT_TRUE(
        apply(addBricks({brickRecord(10, 0, 0, 0, 2, 3, 4, 0, 5, 4), brickRecord(11, 8, 0, 0, 1, 1, 1, 0, 2, 9)}, 2)));
    ASSERT_EQ(sim.bricks->size(), 2u);
    // This reference is read again after the update below, so the test also relies on the store
    // changing a known brick in place.
    bricks::Brick const& basic = *sim.bricks->find(10);
    EXPECT_EQ(basic.type, 0); // type 5 is beyond the map: a basic brick of the record's size
    // Packs the three sizes into one number, a digit for each: 2, 3 and 4 give 234, so swapped
    // dimensions show up too.
    EXPECT_EQ(basic.width * 100 + basic.height * 10 + basic.length, 234);
    EXPECT_EQ(basic.print, 2);
    EXPECT_EQ(sim.bricks->find(11)->print, 0); // print 9 is beyond the map

    // A known id: colour, material, print and colliding change; nothing else does.
    std::string changed = brickRecord(10, 50, 9, 50, 1, 1, 1, 2, 0, 0, 0x80402010, 3);
    // brickRecord always sets bit 0, so the flags byte is overwritten here: 3 << 1 = 6, where the
    // helper had written 7.
    changed[18] = char(3 << 1); // not colliding, material 3
    EXPECT_TRUE(apply(addBricks({changed}, 1)));
    EXPECT_EQ(sim.bricks->size(), 2u);
    EXPECT_EQ(basic.x, 0);
    EXPECT_EQ(basic.width, 2);
    EXPECT_EQ(basic.angle, 0);
    // The colour travels as little-endian bytes in red, green, blue, alpha order, so 0x80402010
    // arrives as 10 20 40 80.
    EXPECT_EQ(basic.color, glm::u8vec4(0x10, 0x20, 0x40, 0x80));
    EXPECT_EQ(basic.material, 3);
    EXPECT_EQ(basic.print, 0);
    EXPECT_FALSE(basic.colliding);

    // One record short: nothing at all is added.
    EXPECT_TRUE(
        apply(addBricks({brickRecord(20, 20, 0, 0, 1, 1, 1, 0, 0), brickRecord(21, 24, 0, 0, 1, 1, 1, 0, 0)}, 3)));
    EXPECT_EQ(sim.bricks->size(), 2u);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"AddBricks packet shorter than its brick count"});
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::addBricks, "\x01"))); // no count: dropped silently
    EXPECT_EQ(log.errors().size(), 1u);

    // Counts no server sends, however many records follow: refused whole with one error each.
    struct Hostile {
        char const* name;
        std::string packet;
    };
    // The second row really carries its 60 records, so the packet isn't short and the error must
    // come from the limit on the count.
    for (Hostile const& row : std::vector<Hostile>{
             {"count 0", addBricks({}, 0)},
             {"count 60", addBricks(std::vector<std::string>(60, brickRecord(40, 40, 0, 0, 1, 1, 1, 0, 0)), 60)},
         }) {
        log.clear();
        EXPECT_TRUE(apply(row.packet)) << row.name;
        EXPECT_EQ(sim.bricks->size(), 2u) << row.name;
        EXPECT_EQ(log.errors().size(), 1u) << row.name;
        EXPECT_TRUE(!log.errors().empty() && log.errors()[0].find("count out of range") != std::string::npos)
            << row.name;
    }

    // Held until the stage is inGame and the store exists.
    arguments.connectionStage = ConnectionStage::loading;
    EXPECT_FALSE(apply(addBricks({brickRecord(30, 30, 0, 0, 1, 1, 1, 0, 0)}, 1)));
}

TEST_F(WorldContentPackets, RemoveBricksBreaksApartOnlyWhenAsked) {
    data.audio->addSoundType(4, "BrickBreak", "Assets/sound/menunote.wav", false, 10);
    data.audio->finishLoadingSounds();
    // Without a loaded buffer the sound checks below would mean nothing, so the test stops here if
    // the file didn't load.
    ASSERT_TRUE(data.audio->soundTypes[4].buffer());
    ASSERT_TRUE(apply(addBricks({brickRecord(1, 10, 5, -4, 2, 3, 4, 1, 0), brickRecord(2, 20, 0, 0, 1, 1, 1, 0, 0),
                                 brickRecord(3, 30, 0, 0, 1, 1, 1, 0, 0)},
                                3)));
    Bytes broken;
    // Count 2, then a flags byte whose bit 0 asks for breaking apart, then the ids. The one debris
    // piece and one sound expected below show that id 999 produced neither.
    broken.u8(wireId(ServerPacketId::removeBricks)).u16(2).u8(1).u32(1).u32(999); // an unknown id is skipped
    EXPECT_TRUE(apply(broken.out));
    EXPECT_EQ(sim.bricks->find(1), nullptr);
    EXPECT_EQ(sim.brickDebris->pieces.size(), 1u);
    ASSERT_EQ(client::test::playingSounds(*data.audio), 1);
    // The same slot indexes both generalLocations and generalSources, which lets the test match
    // the position to the OpenAL source that plays the sound.
    int slot = data.audio->lastGeneralSource;
    auto const& played = data.audio->generalLocations[slot];
    ALint buffer = 0;
    alGetSourcei(data.audio->generalSources[slot].get(), AL_BUFFER, &buffer);
    EXPECT_EQ(static_cast<ALuint>(buffer), data.audio->soundTypes[4].buffer());
    EXPECT_EQ(played.kind, 1);
    // The sound sits at the brick's centre. Angle 1 swaps width and length, so x is 10 + 4 / 2 =
    // 12 and z is -4 + 2 / 2 = -3; height units are 0.4, so y is (5 + 3 / 2) * 0.4 = 2.6. Without
    // the swap x would be 11 and z -2.
    EXPECT_FLOAT_EQ(played.position.x, 12);
    EXPECT_FLOAT_EQ(played.position.y, 2.6f);
    EXPECT_FLOAT_EQ(played.position.z, -3);

    Bytes quiet;
    // Flags of 2 show that bit 0 is tested by itself, not the byte for being non-zero. Debris and
    // sound counts then stay at the 1 left by the first removal.
    quiet.u8(wireId(ServerPacketId::removeBricks)).u16(1).u8(2).u32(2); // bit 0 clear
    EXPECT_TRUE(apply(quiet.out));
    EXPECT_EQ(sim.bricks->find(2), nullptr);
    EXPECT_EQ(sim.brickDebris->pieces.size(), 1u);
    EXPECT_EQ(client::test::playingSounds(*data.audio), 1);

    qvl::test::LogCapture log;
    Bytes shortOne;
    // Announces two ids but carries one. Brick 3 must survive although its id is there in full, so
    // the length is checked before anything is removed.
    shortOne.u8(wireId(ServerPacketId::removeBricks)).u16(2).u8(1).u32(3);
    EXPECT_TRUE(apply(shortOne.out));
    EXPECT_NE(sim.bricks->find(3), nullptr);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"RemoveBricks packet shorter than its brick count"});

    // More ids than a packet may carry: refused whole, the brick stays.
    log.clear();
    Bytes tooMany;
    tooMany.u8(wireId(ServerPacketId::removeBricks)).u16(345).u8(0);
    // All 345 ids are present, so the length agrees with the count and the refusal rests on the
    // count alone.
    for (int i = 0; i < 345; i++)
        tooMany.u32(3);
    EXPECT_TRUE(apply(tooMany.out));
    EXPECT_NE(sim.bricks->find(3), nullptr);
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find("count out of range"), std::string::npos);
}

// Packet 29 against the shipped types and a real add-on in the client's folder.
TEST_F(WorldContentPackets, SpecialTypesMapByName) {
    QVL_REQUIRE_TESTDATA();
    qvl::test::TempDir dir;
    // Declared after dir so that it is destroyed first, leaving the folder before it is deleted.
    // The relative paths below depend on it.
    qvl::test::ScopedCurrentPath here(dir.path());
    fs::create_directories("Assets/brick");
    fs::create_directory_symlink(qvl::test::sourceDir() / "game/Assets/brick/types", "Assets/brick/types");
    fs::create_directories("Add-ons");
    fs::copy(qvl::test::testdataDir() / "brickscripts/Brick_DemiansBB", "Add-ons/Brick_DemiansBB",
             fs::copy_options::recursive);
    // Copies keep the permissions of their source, so read-only test data would give read-only
    // copies; the owner gets write access back so the temporary tree can be changed and deleted.
    for (auto const& entry : fs::recursive_directory_iterator("Add-ons"))
        fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    {
        // Has its own scope so that messages from loading the types end here and don't reach the
        // exact comparison of errors below.
        qvl::test::LogCapture quiet;
        data.brickTypes.load("Assets/brick/types", "Add-ons", false);
    }
    size_t localCount = data.brickTypes.specials.size();
    ASSERT_GE(localCount, 3u);
    // Index 2 is local type 3, because local numbers start at 1 and 0 stands for a plain brick.
    std::string known = data.brickTypes.specials[2]->name;

    qvl::test::LogCapture log;
    Bytes packet;
    // Thirteen entries: one known name as server type 40 and twelve unknown ones as 41 to 52. The
    // map is indexed by server number, so it must grow to 52 + 1 = 53.
    packet.u8(wireId(ServerPacketId::specialBrickTypes)).u16(13).u16(40).text(known);
    for (int i = 0; i < 12; i++)
        packet.u16(unsigned(41 + i)).text("Missing " + std::to_string(i));
    EXPECT_TRUE(apply(packet.out));
    ASSERT_EQ(sim.specialTypeToLocal.size(), 53u);
    EXPECT_EQ(sim.specialTypeToLocal[40], 3);
    ASSERT_EQ(sim.specialTypeToServer.size(), localCount + 1);
    EXPECT_EQ(sim.specialTypeToServer[3], 40);
    // The reverse map has a slot for each local type plus slot 0; types the server didn't name
    // stay 0.
    for (size_t local = 0; local <= localCount; local++)
        EXPECT_EQ(sim.specialTypeToServer[local], local == 3 ? 40 : 0) << local;
    for (int server = 41; server <= 52; server++)
        EXPECT_EQ(sim.specialTypeToLocal[size_t(server)], 0) << server;
    EXPECT_EQ(sim.serverSpecialTypeNames.size(), 13u);
    // The message gives the full count of 12 but lists just the first ten names, which keeps the
    // line short.
    EXPECT_EQ(log.errors(), std::vector<std::string>{
                                "The server has 12 special brick types we don't, they'll look like plain bricks: "
                                "Missing 0, Missing 1, Missing 2, Missing 3, Missing 4, Missing 5, Missing 6, "
                                "Missing 7, Missing 8, Missing 9"});

    // A brick of the mapped type takes the local type; a cut entry ends the list.
    ASSERT_TRUE(apply(addBricks({brickRecord(5, 0, 0, 0, 1, 1, 1, 0, 40)}, 1)));
    EXPECT_EQ(sim.bricks->find(5)->type, 3);
    Bytes cut;
    // The second entry claims 9 letters and has 3. The first is still taken, so the map grows to
    // 60 + 1 = 61 and the kept names go from 13 to 14; entries before the cut count, unlike a
    // short brick packet.
    cut.u8(wireId(ServerPacketId::specialBrickTypes)).u16(2).u16(60).text(known).u16(61).u8(9).out += "abc";
    EXPECT_TRUE(apply(cut.out));
    EXPECT_EQ(sim.specialTypeToLocal.size(), 61u);
    EXPECT_EQ(sim.serverSpecialTypeNames.size(), 14u);
}

// A server announces each catalogue once a join, at most 65534 names: repeated packets add no
// more kept names past that, and the first packet that would says so once.
TEST_F(WorldContentPackets, AnnouncedCataloguesStopAtWhatAServerCanSend) {
    struct Case {
        unsigned type;
        std::vector<std::string> const* names;
        std::vector<uint16_t> const* numbers;
        char const* error;
    } const cases[] = {
        {29, &sim.serverSpecialTypeNames, &sim.serverSpecialTypeIndices,
         "The server announced more than 65534 special brick types, which no server has; the rest are left out"},
        {40, &sim.serverPrintNames, &sim.serverPrintIndices,
         "The server announced more than 65534 prints, which no server has; the rest are left out"},
    };
    // Numbers above 65535 wrap in the two-byte field, 65536 becoming 0, but the name keeps the
    // full number. Such entries lie past the limit, so none of them is among the kept names.
    auto packetOf = [](unsigned type, unsigned first, unsigned count) {
        Bytes packet;
        packet.u8(type).u16(count);
        for (unsigned number = first; number < first + count; number++)
            packet.u16(number).text("n" + std::to_string(number));
        return packet.out;
    };
    for (Case const& row : cases) {
        SCOPED_TRACE(row.type);
        qvl::test::LogCapture log;
        ASSERT_TRUE(apply(packetOf(row.type, 1, 65000)));
        // 65000 names are already kept, so 534 of these 600 fit and the last one kept is n65534.
        ASSERT_TRUE(apply(packetOf(row.type, 65001, 600)));
        EXPECT_EQ(row.names->size(), 65534u);
        EXPECT_EQ(row.names->back(), "n65534");
        EXPECT_EQ(row.numbers->size(), 65534u);
        // These repeats go over the limit as well, yet the error count below stays 1, so the
        // report has to be remembered between packets.
        for (int again = 0; again < 3; again++)
            ASSERT_TRUE(apply(packetOf(row.type, 1, 10)));
        EXPECT_EQ(row.names->size(), 65534u);
        EXPECT_EQ(log.count(row.error), 1) << log.dump();
    }
}

// The missing prints are reported only when no download may still bring them.
TEST_F(WorldContentPackets, MissingPrintsReportedOnlyWithoutPendingDownloads) {
    content::ContentFiles files;
    // The global now points at a local object, so it must be reset before this function returns.
    // The loop uses EXPECT and not ASSERT, as a failed ASSERT would return early and leave the
    // pointer dangling.
    content::replaceContentFiles(&files);
    Bytes packet;
    packet.u8(wireId(ServerPacketId::brickPrintTypes)).u16(1).u16(3).text("Letters/A");
    struct Case {
        char const* name;
        bool queued;
        bool finished;
        bool reported;
    };
    for (Case const& row : std::vector<Case>{{"nothing pending", false, false, true},
                                             {"a file queued", true, false, false},
                                             {"finished download waits", false, true, false}}) {
        SCOPED_TRACE(row.name);
        files.clear();
        if (row.queued)
            files.incoming[4] = {};
        // The third row has nothing left in incoming, yet files have been written and not taken
        // in, so the missing print may still turn up.
        files.settled = row.finished;
        files.wroteFiles = row.finished;
        qvl::test::LogCapture log;
        EXPECT_TRUE(apply(packet.out));
        EXPECT_EQ(log.count("The server has 1 prints we don't, bricks wearing them will look plain: Letters/A"),
                  row.reported ? 1 : 0);
        // The mapping is the same in all three rows; a pending download holds back the message,
        // not the fallback to print 0.
        EXPECT_EQ(sim.printToLocal.at(3), 0);
    }
    content::replaceContentFiles(nullptr);
}

TEST_F(WorldContentPackets, ParticleAndEmitterTypes) {
    qvl::test::LogCapture log;
    // Records cut right after the id: both kinds are refused with their own message.
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::particleEmitterType, std::string("\x00\x05\x00\x01", 4))));
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::particleEmitterType, std::string("\x01\x05\x00\x01", 4))));
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::particleEmitterType,
                                         std::string("\x02\x05\x00\x01", 4)))); // kind 2: nothing
    EXPECT_EQ(log.errors(),
              (std::vector<std::string>{"Particle type packet was too short", "Emitter type packet was too short"}));
    // Checks the bound first, since a refused type may leave the table too small to hold its id.
    auto defined = [](auto const& slots, size_t id) { return id < slots.size() && slots[id].defined; };
    EXPECT_FALSE(defined(data.particleSystem->particleTypes, 5));

    simulation::ParticleTypeData particle;
    simulation::EmitterTypeData emitter;
    std::vector<unsigned char> particleBytes, emitterBytes;
    // The record body comes from the game's own writer here, so this part checks that default
    // types survive writing and reading, not the byte layout.
    particle.write(particleBytes);
    emitter.write(emitterBytes);
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::particleEmitterType, std::string("\x00\x05\x00", 3)) +
                      std::string(particleBytes.begin(), particleBytes.end())));
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::particleEmitterType, std::string("\x01\x06\x00", 3)) +
                      std::string(emitterBytes.begin(), emitterBytes.end())));
    EXPECT_TRUE(defined(data.particleSystem->particleTypes, 5));
    EXPECT_TRUE(defined(data.particleSystem->emitterTypes, 6));
    EXPECT_EQ(log.errors().size(), 2u);
}

// One 38-byte decal record: a drawable decal on no brick.
std::string decalRecord(uint16_t type) {
    Bytes b;
    b.u16(type).f32(1).f32(2).f32(3).f32(0).f32(1).f32(0).f32(0.5f).f32(0).u32(0xffffffffu);
    return b.out;
}

TEST_F(WorldContentPackets, DecalTypesAndLists) {
    ASSERT_EQ(decalRecord(0).size(), 38u);
    Bytes list;
    // Kind 1 with a maximum of 5 and an announced count of 10, followed by seven records. Whole
    // records are used although the list is short, and trimming drops the oldest, so types 0 and 1
    // go and the front is type 2.
    list.u8(wireId(ServerPacketId::decalUpdate)).u8(1).u16(5).u16(10);
    for (int i = 0; i < 7; i++)
        list.out += decalRecord(uint16_t(i));
    // Also while the world is still loading.
    arguments.connectionStage = ConnectionStage::loading;
    EXPECT_TRUE(apply(list.out));
    ASSERT_EQ(sim.worldDecals->decals.size(), 5u); // 7 added, then trimmed to the maximum 5
    EXPECT_EQ(sim.worldDecals->decals.front().type, 2);

    qvl::test::LogCapture log;
    Bytes type;
    // A type whose material can't be found is still defined under its name, with a null material.
    type.u8(wireId(ServerPacketId::decalUpdate)).u8(0).u16(3).text("Spray").text("../x");
    EXPECT_TRUE(apply(type.out));
    EXPECT_EQ(log.errors(),
              std::vector<std::string>{"No material ../x for decal type Spray, its decals won't be drawn"});
    ASSERT_GT(sim.worldDecals->types.size(), 3u);
    EXPECT_EQ(sim.worldDecals->types[3].name, "Spray");
    EXPECT_EQ(sim.worldDecals->types[3].material, nullptr);
    Bytes overrun;
    // The material's length byte promises 9 characters and none follow, so type 4 must not be
    // created and the table may not grow past index 3.
    overrun.u8(wireId(ServerPacketId::decalUpdate)).u8(0).u16(4).text("Mark").u8(9);
    EXPECT_TRUE(apply(overrun.out));
    EXPECT_LE(sim.worldDecals->types.size(), 4u);

    // Of the remaining types 2 to 6 this removes the single decal of type 4, leaving 4; the kind 2
    // packet after it empties the list.
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::decalUpdate, std::string("\x03\x04\x00", 3)))); // clear type 4
    EXPECT_EQ(sim.worldDecals->decals.size(), 4u);
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::decalUpdate, "\x02")));
    EXPECT_TRUE(sim.worldDecals->decals.empty());
    sim.worldDecals.reset();
    EXPECT_FALSE(apply(list.out)); // waits for the store
}

// compressBound gives the worst-case size for the buffer; compress then sets size to the bytes
// really used and the rest is cut off. EXPECT is used because a fatal ASSERT can't stand in a
// function that returns a value.
std::string packImage(std::vector<unsigned char> const& pixels) {
    uLongf size = compressBound(uLong(pixels.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size, pixels.data(), uLong(pixels.size())), Z_OK);
    out.resize(size);
    return out;
}

TEST_F(WorldContentPackets, PlayersImages) {
    tools::CustomDecalStore& store = *data.customDecalStore;
    // The counter goes up when images become allowed, at the first and last steps. Repeating a
    // setting or turning it off leaves it alone.
    for (auto [allowed, count] : {std::pair{1, 1u}, {1, 1u}, {0, 1u}, {0, 1u}, {1, 2u}}) {
        EXPECT_TRUE(apply(std::string{char(wireId(ServerPacketId::customDecalUpdate)), char(0), char(allowed)}));
        EXPECT_EQ(store.allowed, allowed == 1);
        EXPECT_EQ(store.allowedChangeCount, count);
    }

    // Two by three pixels of four bytes make 24 values. i * 7 stays below 256, so all of them
    // differ and a shifted or reordered image would fail the comparison.
    std::vector<unsigned char> pixels(2 * 3 * 4);
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = static_cast<unsigned char>(i * 7);
    Bytes image;
    image.u8(wireId(ServerPacketId::customDecalUpdate)).u8(1).u32(9).u8(1).text("smile.png").u8(2).u8(3);
    image.out += packImage(pixels);
    EXPECT_TRUE(apply(image.out));
    ASSERT_EQ(store.entries.count(9), 1u);
    EXPECT_EQ(store.entries[9].pixels, pixels);
    EXPECT_TRUE(store.entries[9].own);

    qvl::test::LogCapture log;
    // The second image is valid zlib data but unpacks to 25 bytes where 2 * 3 * 4 = 24 are due, so
    // the size must match exactly. Either way the entry is kept, without pixels, so that the
    // fallback name can be shown.
    for (std::string const& data : {std::string("not zlib"), packImage(std::vector<unsigned char>(25))}) {
        Bytes bad;
        bad.u8(wireId(ServerPacketId::customDecalUpdate)).u8(1).u32(10).u8(0).text("smile.png").u8(2).u8(3);
        bad.out += data;
        EXPECT_TRUE(apply(bad.out));
        ASSERT_EQ(store.entries.count(10), 1u);
        EXPECT_EQ(store.entries[10].width, 0u);
        EXPECT_EQ(store.entries[10].height, 0u);
        EXPECT_TRUE(store.entries[10].pixels.empty());
        EXPECT_EQ(store.entries[10].fallbackName, "smile.png");
    }
    EXPECT_EQ(log.count("A custom face or shirt from the server didn't unpack, it shows as smile.png"), 2);
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::customDecalUpdate, std::string("\x02\x09\x00\x00\x00", 5))));
    EXPECT_EQ(store.entries.count(9), 0u);
    // Three of the id's four bytes. Read as far as they go they would give 10, the entry that must
    // stay.
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::customDecalUpdate,
                                         std::string("\x02\x0a\x00\x00", 4)))); // too short to remove
    EXPECT_EQ(store.entries.count(10), 1u);
}

// Packet 54 in any stage; a cut one changes nothing.
TEST_F(WorldContentPackets, TerrainPath) {
    arguments.connectionStage = ConnectionStage::connecting;
    std::string const path = "Add-ons/Terrain_Hills/terrain.txt"; // what the server sends, as it is
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::terrainPath) + char(path.size()) + path));
    EXPECT_EQ(sim.terrainPath, path);
    // The length byte says 3 but two letters follow. This packet and the empty one after it must
    // leave the earlier path as it was.
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::terrainPath, "\x03\x61\x62")));
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::terrainPath)));
    EXPECT_EQ(sim.terrainPath, path);
    // A length of 0 is a complete packet, not a cut one, so it does replace the path with an empty
    // one.
    EXPECT_TRUE(apply(qvl::test::message(ServerPacketId::terrainPath, std::string("\x00", 1))));
    EXPECT_EQ(sim.terrainPath, "");
}

} // namespace
} // namespace qvl::client
