/*
 * Checks both directions of the appearance request: a PlayerAppearance turned into bytes, and
 * bytes turned back into one. The tests spell the bytes out with a small chained builder and
 * compare them with the writer's output or hand them to the reader, so an error shared by writer
 * and reader can't cancel itself out. Values outside their range are clamped on both sides, while
 * a broken structure makes the reader return nothing. The last test joins the two by sending
 * accepted seed files through the writer and reading them again.
 */
#include "tools/PlayerAppearance.h"

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/ProtocolIds.h"
#include "support/TestSupport.h"
#include "tools/CustomDecal.h"

namespace qvl::tools {
namespace {

// Request 13 bytes written by hand, independent of the writer: names as [length][bytes].
struct Request {
    std::string bytes{char(wireId(RequestId::appearanceChoice))};
    Request& name(std::string const& text) {
        // The length goes into one byte and isn't checked against the 64-byte limit, so the
        // refusal cases can build names of 65 bytes.
        bytes += char(text.size());
        bytes += text;
        return *this;
    }
    Request& raw(std::initializer_list<int> values) {
        for (int value : values)
            bytes += char(value);
        return *this;
    }
    // Face, shirt and hat, then the six fixed bytes with this scale and count.
    static Request fixed(int scale, int count, std::string const& face = "", std::string const& hat = "") {
        Request request;
        // The colour flag and its three bytes stay zero, meaning no hat colour. The count is
        // written as given, and the caller appends as many parts as the case needs, even fewer or
        // more than counted.
        request.name(face).name("").name(hat).raw({0, 0, 0, 0, scale, count});
        return request;
    }
    Request& part(std::string const& mesh, int red = 1, int green = 2, int blue = 3) {
        return name(mesh).raw({red, green, blue});
    }
};

// Takes a std::string because the requests contain zero bytes; size() passes the full length where
// a C string would stop at the first zero.
std::optional<PlayerAppearance> read(std::string const& bytes) {
    return readAppearanceChoice(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size());
}

TEST(PlayerAppearance, WriterCutsNamesSkipsEmptyPartsAndRoundsColoursAndScale) {
    PlayerAppearance appearance;
    appearance.face = std::string(70, 'f');
    appearance.hat = "cap";
    // Per channel: 0.5 * 255 = 127.5 rounds to 128, 1.2 clamps to 255 and -0.3 to 0. Alpha 0.1
    // isn't sent as a value, it just sets the flag to 1. The scale 1.234 becomes 123 percent.
    appearance.hatColor = {0.5f, 1.2f, -0.3f, 0.1f};
    appearance.hatScale = 1.234f;
    // The part without a name is left out of the count as well, so the expected count is 1.
    appearance.partColors = {{"", {1, 1, 1}}, {"Head", {0.5f, 1.2f, -0.3f}}};
    std::string expected = Request()
                               .name(std::string(64, 'f'))
                               .name("")
                               .name("cap")
                               .raw({1, 128, 255, 0, 123, 1})
                               .part("Head", 128, 255, 0)
                               .bytes;
    EXPECT_EQ(writeAppearanceChoice(appearance), expected);

    // Alpha 0 sends no hat colour; the scale keeps to 50..150 percent, NaN counts as 100.
    for (auto [scale, percent] : {std::pair{0.1f, 50}, std::pair{9.0f, 150}, std::pair{std::nanf(""), 100}}) {
        PlayerAppearance plain;
        plain.hatScale = scale;
        EXPECT_EQ(writeAppearanceChoice(plain), Request::fixed(percent, 0).bytes) << scale;
    }

    // At most 64 part colours leave the client.
    PlayerAppearance many;
    for (int index = 0; index < 70; index++)
        many.partColors.push_back({"m" + std::to_string(index), {0, 0, 0}});
    // Reading the result back also proves that the written count matches the entries that follow.
    // The first 64 of the 70 are kept, so the last one is m63.
    auto back = read(writeAppearanceChoice(many));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->partColors.size(), 64u);
    EXPECT_EQ(back->partColors.back().first, "m63");
}

TEST(PlayerAppearance, ReaderTakesWhatTheFieldsAllow) {
    auto hat = read(Request().name("Smile").name("Shirt").name("Cap").raw({1, 255, 0, 51, 100, 1}).part("HEAD").bytes);
    ASSERT_TRUE(hat);
    EXPECT_EQ(hat->face, "Smile");
    EXPECT_EQ(hat->shirt, "Shirt");
    EXPECT_EQ(hat->hat, "Cap");
    // The set flag becomes alpha 1, and the byte 51 gives 51 / 255 = 0.2.
    EXPECT_EQ(hat->hatColor, glm::vec4(1, 0, 0.2f, 1));
    EXPECT_FLOAT_EQ(hat->hatScale, 1.0f);
    ASSERT_EQ(hat->partColors.size(), 1u);
    EXPECT_EQ(hat->partColors[0].first, "head"); // compared without regard to case later
    EXPECT_EQ(hat->partColors[0].second, glm::vec3(1 / 255.0f, 2 / 255.0f, 3 / 255.0f));

    // Without the flag the colour bytes count for nothing.
    auto bare = read(Request().name("").name("").name("").raw({0, 9, 9, 9, 100, 0}).bytes);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->hatColor, glm::vec4(0));

    // The reader clamps for itself and doesn't rely on the writer having done so: 10 percent
    // becomes 0.5 and 255 becomes 1.5.
    for (auto [percent, scale] :
         {std::pair{10, 0.5f}, std::pair{255, 1.5f}, std::pair{100, 1.0f}, std::pair{73, 0.73f}}) {
        auto scaled = read(Request::fixed(percent, 0).bytes);
        ASSERT_TRUE(scaled);
        EXPECT_FLOAT_EQ(scaled->hatScale, scale) << percent;
    }

    // A count above 64 reads 64 entries, whatever follows.
    Request crowded = Request::fixed(100, 200);
    for (int index = 0; index < 64; index++)
        crowded.part("m" + std::to_string(index));
    // Read as a 65th entry, these bytes would be a one-byte name with a single colour byte, which
    // is refused as too short. Acceptance therefore shows that reading stopped at 64.
    crowded.raw({1, 2, 3});
    auto capped = read(crowded.bytes);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->partColors.size(), 64u);
}

// Own images come only from uploads: a chosen "custom:<id>" would show another player's image.
TEST(PlayerAppearance, NamesOfOwnImagesAreNotTakenFromTheRequest) {
    // Such a name is blanked and the rest of the request still counts. Leading zeros, as in
    // "custom:007", don't get around this.
    auto chosen =
        read(Request().name(CustomDecal::makeName(12)).name("custom:007").name("").raw({0, 0, 0, 0, 100, 0}).bytes);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->face, "");
    EXPECT_EQ(chosen->shirt, "");
    // Names that only look alike stay.
    auto alike = read(Request().name("custom:").name("custom:x1").name("").raw({0, 0, 0, 0, 100, 0}).bytes);
    ASSERT_TRUE(alike);
    EXPECT_EQ(alike->face, "custom:");
    EXPECT_EQ(alike->shirt, "custom:x1");
}

TEST(PlayerAppearance, MalformedRequestsAreRefusedWhole) {
    struct Case {
        char const* what;
        std::string bytes;
    };
    // The 65-byte names are complete, so it is the length limit that refuses them and not a lack
    // of bytes. The other cases end early, each at a different field.
    Case const cases[] = {
        {"empty", ""},
        {"type only", Request().bytes},
        {"face past the end", Request().raw({5, 'a'}).bytes},
        {"face of 65 bytes", Request().name(std::string(65, 'a')).name("").name("").raw({0, 0, 0, 0, 100, 0}).bytes},
        {"hat of 65 bytes", Request().name("").name("").name(std::string(65, 'h')).raw({0, 0, 0, 0, 100, 0}).bytes},
        {"fixed bytes short", Request().name("").name("").name("").raw({0, 0, 0, 0, 100}).bytes},
        {"three counted, two there", Request::fixed(100, 3).part("head").part("torso").bytes},
        {"colour short", Request::fixed(100, 1).name("head").raw({1, 2}).bytes},
        {"part name of 65 bytes", Request::fixed(100, 1).part(std::string(65, 'p')).bytes},
    };
    for (Case const& c : cases)
        EXPECT_FALSE(read(c.bytes)) << c.what;
}

// The fuzzer's seeds (and whatever it found) as regression cases: what the reader accepts keeps
// to the limits and reads back the same through the client's writer.
TEST(PlayerAppearance, FuzzSeedsReadBackThroughTheWriter) {
    size_t seeds = 0;
    for (auto const& entry :
         std::filesystem::directory_iterator(qvl::test::sourceDir() / "fuzz/corpus/appearance_choice")) {
        seeds++;
        auto appearance = read(qvl::test::readFile(entry.path()));
        // A seed may be malformed on purpose; refusing it is a valid outcome.
        if (!appearance)
            continue;
        EXPECT_LE(appearance->partColors.size(), PlayerAppearance::maxPartColors) << entry.path();
        EXPECT_GE(appearance->hatScale, 0.5f) << entry.path();
        EXPECT_LE(appearance->hatScale, 1.5f) << entry.path();
        // The writer skips parts without a name, so any that the reader kept would be missing
        // after the round trip and fail the comparison.
        std::erase_if(appearance->partColors, [](auto const& part) { return part.first.empty(); });
        EXPECT_EQ(read(writeAppearanceChoice(*appearance)), appearance) << entry.path();
    }
    // An empty folder would otherwise pass without having tested anything.
    EXPECT_GT(seeds, 0u);
}

} // namespace
} // namespace qvl::tools
