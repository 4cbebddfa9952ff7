// Finding what an add-on requires: the comment stripper, the call finder, the walk of an add-on's
// files, and the fuzz seeds.
#include "content/AddOnRequirements.h"

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "content/AddOnTestSupport.h"
#include "support/TestSupport.h"

namespace qvl::content {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

Names requirementsOf(std::string const& text) {
    Names names;
    findRequiredNames(withoutLuaComments(text), names);
    return names;
}

// What the fuzz target checks on every input.
void expectStripperProperties(std::string const& text) {
    std::string once = withoutLuaComments(text);
    EXPECT_LE(once.size(), text.size()) << text;
    EXPECT_EQ(withoutLuaComments(once), once) << text;
}

TEST(AddOnRequirementText, Stripper) {
    struct Case {
        std::string text, stripped;
    };
    Case const cases[] = {
        {"a -- note\nb", "a \nb"},
        {"a --", "a "},
        {"a --[[ long\n note ]] b", "a  b"},
        {"--[==[ ]] ]=] ]==]z", "z"},
        {"--[=[ never closed\n", ""},
        {"--[=x\ny", "\ny"}, // not a long bracket: a line comment
        {"--[\ny", "\ny"},
        {"x = '--' y", "x = '--' y"},
        {"x = \"a\\\"--\" y", "x = \"a\\\"--\" y"}, // an escaped quote does not end the string
        {"'open -- kept\n-- gone", "'open -- kept\n"},
        {"'a\\\n-- kept' --gone", "'a\\\n-- kept' "}, // an escaped line feed does not end it either
        {"s = [[ -- ]] t", "s = [[ -- ]] t"},
        {"s = [==[ ]] -- ]==] --c", "s = [==[ ]] -- ]==] "},
        {"s = [=[ -- never closed", "s = [=[ -- never closed"},
        {"a[b[c]]-d - -e", "a[b[c]]-d - -e"},
        {"a[=b", "a[=b"},
        // A long comment between "[" and "[" must not make them a long string.
        {"[--[[x]][' ]] --b'", "[ [' ]] --b'"},
        {"[=--[[x]]--[[y]]=[ --z", "[= =[ "},
        {"[--[[x]]= --y", "[= "},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(withoutLuaComments(c.text), c.stripped) << c.text;
        expectStripperProperties(c.text);
    }
}

TEST(AddOnRequirementText, Finder) {
    struct Case {
        std::string text;
        Names names;
    };
    Case const cases[] = {
        {"requireAddOn('Cars') -- requireAddOn('Boats')", {"Cars"}},
        {"--[[ requireAddOn('Boats') ]] requireAddOn 'Cars'", {"Cars"}},
        {"--[==[ ]] requireAddOn('Boats') ]==]", {}},
        {"x = '--' requireAddOn('Cars')", {"Cars"}},
        {"s = [[ -- ]] requireAddOn('Cars')", {"Cars"}},
        {"print([[requireAddOn 'Cars']])", {"Cars"}},
        {"requireAddOn ( 'Cars' )", {"Cars"}},
        {"requireAddOn 'Cars'", {"Cars"}},
        {"requireAddOn(\"Cars\")", {"Cars"}},
        {"requireAddOn\n(\t\"Cars\")", {"Cars"}},
        {"requireAddOn(name)", {}},
        {"requireAddOn [[Cars]]", {}},
        {"requireAddOn('a/b')", {}},
        {"requireAddOn(' Cars')", {}},
        {"requireAddOn('')", {}},
        {"myrequireAddOn('Cars')", {}},
        {"_requireAddOn('Cars')", {}},
        {"addons.requireAddOn('Cars')", {"Cars"}},
        {"x:requireAddOn('Cars')", {"Cars"}},
        {"requireAddOn('Cars\n')", {}},
        {"requireAddOn(\"It's\")", {"It's"}},
        {"requireAddOn('Ca\\'rs')", {}}, // taken literally up to the first quote: "Ca\\" has a backslash
        {"requireAddOn('My Add-on', 2)", {"My Add-on"}},
        {"requireAddOn(('Cars'))", {}},
        {"requireAddOn", {}},
        {"requireAddOn(", {}},
        {"requireAddOn('Cars", {}},
        {"requireAddOnrequireAddOn('Cars')", {}}, // the second follows a letter
        {"requireAddOn('Cars') requireAddOn(\"Cars\") requireAddOn('Boats')", {"Cars", "Boats"}},
        {"require--[[x]]AddOn('Cars')", {"Cars"}}, // comments vanish without a trace
    };
    for (Case const& c : cases)
        EXPECT_EQ(requirementsOf(c.text), c.names) << c.text;

    // Appends, never repeating what the list already holds.
    Names names{"Cars"};
    findRequiredNames("requireAddOn('Boats') requireAddOn('Cars')", names);
    EXPECT_EQ(names, (Names{"Cars", "Boats"}));
}

// The seeds of the fuzz target: each with the names it must give, and the stripper's properties.
TEST(AddOnRequirementText, FuzzSeeds) {
    std::map<std::string, Names> const expected = {
        {"calls.lua", {"Cars", "Trains"}},
        {"comments.lua", {"Cars", "Trucks"}},
        {"crash-432fcb9cef43ba10a677b011a5eb3ceafa76d14d", {}}, // a second pass read a joined "[=[" differently
        {"joined_bracket.lua", {"Joined"}},
        {"long_strings.lua", {"Cars", "Planes", "Quoted"}},
        {"open_comment.lua", {}},
        {"strings.lua", {"Boats", "Cars", "Kept"}},
    };
    size_t seen = 0;
    for (auto const& entry :
         fs::directory_iterator(qvl::test::sourceDir() / "fuzz" / "corpus" / "addon_requirements")) {
        std::string name = entry.path().filename().string();
        auto wanted = expected.find(name);
        ASSERT_NE(wanted, expected.end()) << name << " is not listed here";
        seen++;
        std::string text = qvl::test::readFile(entry.path());
        EXPECT_EQ(requirementsOf(text), wanted->second) << name;
        expectStripperProperties(text);
        Names raw;
        findRequiredNames(text, raw);
        for (std::string const& found : raw)
            EXPECT_TRUE(isAddOnFolderName(found)) << name << ": " << found;
    }
    EXPECT_EQ(seen, expected.size());
}

TEST(AddOnRequirementFiles, OrderAndOwnName) {
    test::GameFolder game;
    qvl::test::writeFile("Add-ons/Cars/main.lua", "requireAddOn('Main') requireAddOn('Roads')");
    qvl::test::writeFile("Add-ons/Cars/sub/server.lua", "requireAddOn('Deep') requireAddOn('Cars')");
    qvl::test::writeFile("Add-ons/Cars/server.lua", "requireAddOn('Top') requireAddOn('Roads')");
    qvl::test::writeFile("Add-ons/Cars/a.b/x.lua", "requireAddOn('Dotted')");
    qvl::test::writeFile("Add-ons/Cars/a/x.LUA", "requireAddOn('Plain')");
    qvl::test::writeFile("Add-ons/Cars/notes.txt", "requireAddOn('Text')");
    qvl::test::writeFile("Add-ons/Cars/server.cs", "requireAddOn('Torque')");
    // Entry scripts first at any depth, then by path component by component ("a" before "a.b").
    EXPECT_EQ(getAddOnRequirements("Cars"), (Names{"Top", "Roads", "Deep", "Plain", "Dotted", "Main"}));
    EXPECT_TRUE(getAddOnRequirements("Missing").empty());
    EXPECT_TRUE(getAddOnRequirements("../Cars").empty());
    EXPECT_TRUE(getAddOnRequirements("Add-ons/Cars").empty());
}

} // namespace
} // namespace qvl::content
