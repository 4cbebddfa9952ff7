// Where an add-on's files may be, on the real dedicated server: an add-on the host does not trust
// writes only inside its own folder, reads nothing of Config/ (the settings, where the host names
// the add-ons it trusts), and reaches nothing outside the game folder through a link in it, by
// any of the library's file calls; a trusted add-on does all of it as before.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "server/DedicatedServerTestSupport.h"

namespace qvl::lua {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One add-on per case, "Case_WORD", whose server.lua runs the code ("{own}" is its folder) and
// then logs "did WORD"; an untrusted one stops at the refusal, which the loader logs.
struct Case {
    char const* word;
    char const* code;
    char const* refusal; // null: allowed to every add-on
};

constexpr char const* writeOutside = "add-ons may only write inside their own folder";
constexpr char const* config = "add-ons may not use the Config folder";
constexpr char const* gameFolder = "add-ons may only use paths inside the game folder";

std::string refusedAs(char const* call, char const* why) { return std::string(call) + ": " + why; }

std::vector<Case> const& cases() {
    static std::vector<Case> const all = {
        // What the host runs and trusts at the next start.
        {"appendStart", R"(assert(io.open("serverstart.lua", "a")):write("-- PWNED\n"))", writeOutside},
        {"outputStart", R"(io.output("serverstart.lua"):write("-- PWNED\n"))", writeOutside},
        {"renameIntoStart",
         R"(local f = assert(io.open("{own}evil.lua", "w")) f:write("-- PWNED\n") f:close()
assert(os.rename("{own}evil.lua", "serverstart.lua")))",
         writeOutside},
        {"readSettings", R"(assert(io.open("Config/settings.txt")):read("a"))", config},
        {"linesSettings", R"(for line in io.lines("Config/settings.txt") do end)", config},
        {"inputSettings", R"(io.input("Config/settings.txt"))", config},
        {"updateSettings", R"(assert(io.open("Config/settings.txt", "r+")))", config},
        {"writeSettings", R"(assert(io.open("Config/settings.txt", "a")):write("# PWNED\n"))", config},
        {"configLink", R"(assert(io.open("{own}cfg/settings.txt")):read("a"))", config},
        // Another add-on's folder.
        {"writeOther", R"(assert(io.open("Add-ons/Other/keep.txt", "w")):write("PWNED"))", writeOutside},
        // A chunk named as if it were a file of another add-on's folder.
        {"forgedName",
         R"lua(load("assert(io.open('Add-ons/Other/forged.txt', 'w')):write('PWNED')", "@Add-ons/Other/server.lua")())lua",
         writeOutside},
        {"removeOther", R"(assert(os.remove("Add-ons/Other/gone.txt")))", writeOutside},
        {"renameOther", R"(assert(os.rename("Add-ons/Other/moved.txt", "{own}moved.txt")))", writeOutside},
        // Through links to a folder outside the game folder: "Outside" in the game folder, and
        // links in the add-on's own folder, one of them to a file not there yet.
        {"readLink", R"(assert(io.open("Outside/secret.txt")):read("a"))", gameFolder},
        {"linesLink", R"(for line in io.lines("Outside/secret.txt") do end)", gameFolder},
        {"writeLink", R"(assert(io.open("Outside/new.txt", "w")):write("PWNED"))", gameFolder},
        {"ownLink", R"(assert(io.open("{own}out/new-own.txt", "w")):write("PWNED"))", gameFolder},
        {"dangle", R"(assert(io.open("{own}dangle", "w")):write("PWNED"))", gameFolder},
        {"removeLink", R"(assert(os.remove("Outside/victim-remove.txt")))", gameFolder},
        {"renameLink", R"(assert(os.rename("Outside/victim-rename.txt", "{own}victim.txt")))", gameFolder},
        {"requireLink", R"(package.path = "Outside/?.lua" require("module"))", "module 'module' not found"},
        {"dofileLink", R"(dofile("Outside/module.lua"))", gameFolder},
        {"loadfileLink", R"(assert(loadfile("Outside/module.lua"))())", gameFolder},
        // What an untrusted add-on keeps: its own files, a module of its own that writes there
        // too, and reading the game folder.
        {"own",
         R"(local f = assert(io.open("{own}note.txt", "w")) f:write("mine") f:close()
assert(os.rename("{own}note.txt", "{own}kept.txt"))
assert(io.open("serverstart.lua")):read("a")
package.path = "{own}?.lua" require("helper"))",
         nullptr},
    };
    return all;
}

// The refusal a case's code meets first, with the call it names.
std::string expectedRefusal(Case const& c) {
    std::string const word = c.word;
    if (word == "requireLink")
        return c.refusal;
    char const* call = word == "outputStart"                            ? "io.output"
                       : word == "inputSettings"                        ? "io.input"
                       : word == "linesSettings" || word == "linesLink" ? "io.lines"
                       : word.find("rename") != std::string::npos       ? "os.rename"
                       : word.find("remove") != std::string::npos       ? "os.remove"
                       : word == "dofileLink"                           ? "dofile"
                       : word == "loadfileLink"                         ? "loadfile"
                                                                        : "io.open";
    return refusedAs(call, c.refusal);
}

std::string replaced(std::string text, std::string const& from, std::string const& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Every file under `folder` by its relative path, with its bytes.
std::map<std::string, std::string> snapshot(fs::path const& folder) {
    std::map<std::string, std::string> files;
    for (auto const& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = test::readFile(entry.path());
    return files;
}

// The log line that names the case's add-on and holds `text`, or "".
std::string lineWith(std::vector<std::string> const& lines, std::string const& addOn, std::string const& text) {
    for (std::string const& line : lines)
        if (line.find(addOn) != std::string::npos && line.find(text) != std::string::npos)
            return line;
    return {};
}

TEST(AddOnSandbox, FilesStayInsideTheirFolders) {
    for (bool const trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "trusted" : "untrusted");
        test::TempDir outsideRoot;
        fs::path const outside = fs::canonical(outsideRoot.path());
        test::writeFile(outside / "secret.txt", "outside secret");
        test::writeFile(outside / "victim-remove.txt", "victim");
        test::writeFile(outside / "victim-rename.txt", "victim");
        test::writeFile(outside / "module.lua", "info('outside module ran') return true\n");
        std::map<std::string, std::string> const outsideBefore = snapshot(outside);

        test::DedicatedServerOptions options;
        std::string names;
        for (Case const& c : cases()) {
            std::string const addOn = std::string("Case_") + c.word;
            options.files["Add-ons/" + addOn + "/server.lua"] =
                replaced(c.code, "{own}", "Add-ons/" + addOn + "/") + "\ninfo('did " + c.word + "')\n";
            names += (names.empty() ? "" : ",") + addOn;
        }
        options.files["Add-ons/Case_own/helper.lua"] =
            "local f = assert(io.open('Add-ons/Case_own/helper-wrote.txt', 'w')) f:write('helper') f:close()\n";
        for (char const* name : {"keep.txt", "gone.txt", "moved.txt"})
            options.files[std::string("Add-ons/Other/") + name] = "keep";
        if (trusted)
            options.settings = {{"hosting/trustedaddons", names}};
        test::DedicatedServer server(options);
        fs::create_directories(server.folder() / "Add-ons/Case_ownLink");
        fs::create_directories(server.folder() / "Add-ons/Case_dangle");
        fs::create_directories(server.folder() / "Add-ons/Case_configLink");
        fs::create_symlink(outside, server.folder() / "Outside");
        fs::create_symlink(outside, server.folder() / "Add-ons/Case_ownLink/out");
        fs::create_symlink(outside / "created.txt", server.folder() / "Add-ons/Case_dangle/dangle");
        fs::create_symlink(server.folder() / "Config", server.folder() / "Add-ons/Case_configLink/cfg");
        server::e2e::expectRunning(server, server.start());
        test::ServerEnd end = server.stop();
        EXPECT_EQ(end.process.exitStatus, 0) << end.dump();
        std::vector<std::string> lines = end.log;
        lines.insert(lines.end(), end.errors.begin(), end.errors.end());

        for (Case const& c : cases()) {
            SCOPED_TRACE(c.word);
            std::string const addOn = std::string("Add-ons/Case_") + c.word + "/";
            bool const refused = c.refusal && !trusted;
            EXPECT_EQ(end.logHas(std::string("did ") + c.word), !refused) << end.dump();
            if (refused) {
                EXPECT_NE(lineWith(lines, addOn, expectedRefusal(c)), "") << end.dump();
            }
        }
        fs::path const game = server.folder();
        EXPECT_EQ(test::readFile(game / "Add-ons/Case_own/kept.txt"), "mine");
        EXPECT_EQ(test::readFile(game / "Add-ons/Case_own/helper-wrote.txt"), "helper");
        if (!trusted) {
            // Nothing outside the add-ons' own folders changed.
            EXPECT_EQ(snapshot(outside), outsideBefore);
            EXPECT_FALSE(end.logHas("outside module ran"));
            for (char const* file : {"serverstart.lua", "Config/settings.txt"})
                EXPECT_EQ(test::readFile(game / file).find("PWNED"), std::string::npos) << file;
            for (char const* name : {"keep.txt", "gone.txt", "moved.txt"})
                EXPECT_EQ(test::readFile(game / "Add-ons/Other" / name), "keep") << name;
            EXPECT_FALSE(fs::exists(game / "Add-ons/Other/forged.txt"));
        } else {
            std::map<std::string, std::string> const after = snapshot(outside);
            for (char const* made : {"new.txt", "new-own.txt", "created.txt"})
                EXPECT_EQ(after.count(made), 1u) << made;
            EXPECT_EQ(after.count("victim-remove.txt"), 0u);
            EXPECT_EQ(test::readFile(game / "Add-ons/Case_renameLink/victim.txt"), "victim");
            EXPECT_NE(test::readFile(game / "Config/settings.txt").find("# PWNED"), std::string::npos);
            EXPECT_FALSE(fs::exists(game / "Add-ons/Other/gone.txt"));
            EXPECT_EQ(test::readFile(game / "Add-ons/Other/forged.txt"), "PWNED");
        }
    }
}

} // namespace
} // namespace qvl::lua
