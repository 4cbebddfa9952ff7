// The skybox globals on a server's state: which paths and names they take, what they store and
// offer, and packet 31 as players receive it.
#include "HandlerTestSupport.h"
#include "core/ProtocolIds.h"
#include "server/Skyboxes.h"
#include "support/Messages.h"

namespace qvl::server::test {
namespace {

// Runs the skybox globals through Lua on a server state and compares the paths kept in pd, the
// logged errors and the packet Ann receives. checkSkyboxPath is also called directly with good and
// bad paths. A name given to registerSkybox is turned into its path by setSkybox, and the entry's
// offered flag tells whether its faces went out already. Within a test, later checks build on the
// sky and the registrations that earlier calls left.
char const* const usage = "Expected setSkybox([day[, night]]), each a path or nil";

class Skyboxes : public HandlerFixtureInFolder {
protected:
    // Faces prefix_0.png up to prefix_<last>.png, leaving out `missing` (-1 for none).
    void faces(std::string const& prefix, int last, int missing = -1) {
        // Digits start at 0, so the default of -1 matches none and leaves no face out.
        for (int digit = 0; digit <= last; digit++)
            if (digit != missing)
                qvl::test::writeFile(game / (prefix + "_" + std::to_string(digit) + ".png"), "\x89PNG face");
    }
    // Day stands before the bar and night after it, so a cleared sky reads as a bare "|".
    std::string skybox() { return pd.skyboxDay + "|" + pd.skyboxNight; }
};

// Face 4 is required and face 5 is not: no4 lacks only face 4 and is refused by that file's name,
// while no5 stops at face 4 and passes. The simulated sky's name and the .hdr ending are taken in
// capitals too.
TEST_F(Skyboxes, PathChecks) {
    faces("sky/no4", 5, 4);
    faces("sky/no5", 4);
    qvl::test::writeFile(game / "sky/photo.HDR", "#?RADIANCE");
    struct Case {
        std::string path, problem;
    } const cases[] = {
        {"sky/no4", "sky/no4_4.png doesn't exist"},
        {"sky/no5", ""},
        {"SIMULATED", ""},
        {"sky/photo.HDR", ""},
        {"sky/gone.hdr", "the file doesn't exist"},
        {"../sky/no5", "the path has to be relative and inside the game folder"},
        {std::string(256, 'a'), "the path is longer than 255 characters"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(server::checkSkyboxPath(c.path), c.problem) << c.path;
}

// A simulated day sky drops the night path without an error, even one that names no files, while a
// simulated night sky is refused and changes nothing.
TEST_F(Skyboxes, SetSkyboxStoresAndBroadcasts) {
    faces("sky/blue", 5);
    struct Case {
        char const* call;
        char const* stored; // after the call, from a sky of "sky/blue|"
        char const* error;
    } const cases[] = {
        {"setSkybox(5)", "sky/blue|", usage},
        {"setSkybox('a', 'b', 'c')", "sky/blue|", usage},
        {"setSkybox('sky/blue', 'simulated')", "sky/blue|",
         "The simulated sky does day and night both, give it as the day sky"},
        {"setSkybox('sky/none')", "sky/blue|", "Can't use skybox sky/none: sky/none_0.png doesn't exist"},
        {"setSkybox('Simulated', 'x')", "Simulated|", ""},
        {"setSkybox(nil, 'sky/blue')", "|sky/blue", ""},
        {"setSkybox()", "|", ""},
    };
    for (Case const& c : cases) {
        // Puts the sky back to "sky/blue|" before each case, so a refused call shows as an
        // unchanged value and a cleared one as an empty value.
        run("setSkybox('sky/blue')");
        log.clear();
        run(c.call);
        EXPECT_EQ(skybox(), c.stored) << c.call;
        auto errors = log.errors();
        EXPECT_EQ(errors, *c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{}) << c.call;
    }
    // The last case cleared both paths, and an empty path reads back as nil.
    EXPECT_EQ(results("getSkybox()"), "nil,nil");
    drain();
    run("setSkybox('Simulated', nil)");
    auto packet = receive(ann, wireId(ServerPacketId::skyboxPaths));
    ASSERT_TRUE(packet);
    // A length byte of 9, the nine letters and a zero length for the missing night sky make 11
    // bytes; the size is given because the last one is a zero.
    EXPECT_EQ(packet->bytes, qvl::test::message(ServerPacketId::skyboxPaths, std::string("\x09Simulated\x00", 11)));
    EXPECT_EQ(packet->channel, 2u);
    EXPECT_EQ(results("getSkybox()"), "Simulated,nil");
}

TEST_F(Skyboxes, RegisteredSkyboxesAreOfferedOnce) {
    faces("Add-ons/Sky_Test/sunset", 4);
    faces("sky/other", 5);
    struct Case {
        std::string call, result, error;
    } const cases[] = {
        {"registerSkybox('', 'sky/other')", "false", "Can't register skybox : names have to be 1 to 64 characters"},
        {"registerSkybox(string.rep('n', 65), 'sky/other')", "false",
         "Can't register skybox " + std::string(65, 'n') + ": names have to be 1 to 64 characters"},
        {"registerSkybox('SIMULATED', 'sky/other')", "false",
         "Can't register skybox SIMULATED: \"simulated\" is the simulated sky's, setSkybox takes it as it is"},
        {"registerSkybox('x', 'simulated')", "false",
         "Can't register skybox x: \"simulated\" is the simulated sky's, setSkybox takes it as it is"},
        {"registerSkybox('x', 5)", "false", "Expected registerSkybox(name, path)"},
        {"registerSkybox('sunset', 'sky/other')", "true", ""},
    };
    // Only the last case registers anything, so the entry at index 0 below is its 'sunset', still
    // pointing at sky/other.
    for (Case const& c : cases) {
        log.clear();
        EXPECT_EQ(results(c.call), c.result) << c.call;
        EXPECT_EQ(log.errors(), c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
    }
    // Registered again, in other letters, after it was offered: its new faces are offered anew.
    run("setSkybox('sunset')");
    ASSERT_TRUE(pd.namedSkyboxes.at(0).offered);
    // Names match regardless of case: the entry is replaced in place with the new spelling and
    // path, and its offered flag falls back to false.
    EXPECT_EQ(results("registerSkybox('Sunset', 'Add-ons/Sky_Test/sunset')"), "true");
    ASSERT_EQ(pd.namedSkyboxes.size(), 1u);
    EXPECT_EQ(pd.namedSkyboxes[0].name, "Sunset");
    EXPECT_EQ(pd.namedSkyboxes[0].path, "Add-ons/Sky_Test/sunset");
    EXPECT_FALSE(pd.namedSkyboxes[0].offered);
    EXPECT_EQ(results("getSkyboxes()[1]"), "Sunset");

    log.clear();
    run("setSkybox('SUNSET')");
    EXPECT_EQ(skybox(), "Add-ons/Sky_Test/sunset|") << "the name becomes the registered path";
    auto offers = [this] {
        int count = 0;
        for (auto const& line : log.texts('d'))
            count += line.find("Offering Add-ons/Sky_Test/sunset_") == 0;
        return count;
    };
    // Faces 0 to 4 were written for this sky, hence five offers.
    EXPECT_EQ(offers(), 5) << log.dump();
    EXPECT_TRUE(pd.namedSkyboxes[0].offered);
    log.clear();
    // A path that matches a registered one except for case is stored in the registered spelling,
    // and the flag set by the call before keeps its faces from being offered again.
    run("setSkybox('add-ons/sky_test/SUNSET')");
    EXPECT_EQ(skybox(), "Add-ons/Sky_Test/sunset|") << "a path of a registered skybox";
    EXPECT_EQ(offers(), 0) << "offered once: " << log.dump();
}

} // namespace
} // namespace qvl::server::test
