/*
 * Runs command lines through ExecutableArguments and checks every field it fills. Each case lists
 * only the words after the program name; parse adds that name and builds the argc and argv pair a
 * real start would pass. Options are accepted with or without a leading dash.
 */
#include "core/ExecutableArguments.h"

#include <gtest/gtest.h>

#include <vector>

namespace qvl {
namespace {

// The words and pointers are static so that argv stays valid after the return. Each call
// overwrites them, so the argv of an earlier result must not be used after the next call.
ExecutableArguments parse(std::vector<std::string> words) {
    static std::vector<std::string> storage;
    static std::vector<char*> pointers;
    storage = std::move(words);
    storage.insert(storage.begin(), "quorvale");
    pointers.clear();
    // Pointers are taken only after the program name is inserted, because the insertion moves the
    // strings and would leave earlier pointers stale.
    for (std::string& word : storage)
        pointers.push_back(word.data());
    return ExecutableArguments(static_cast<int>(pointers.size()), pointers.data());
}

TEST(ExecutableArguments, CommandLineCases) {
    struct Case {
        std::vector<std::string> words;
        bool dedicated, singleplayer, profile;
        std::string folder, link;
    } const cases[] = {
        {{}, false, false, false, "", ""},
        {{"dedi"}, true, false, false, "", ""},
        {{"-dedicated", "-profile"}, true, false, true, "", ""},
        {{"-singleplayer", "folder", "G"}, false, true, false, "G", ""},
        {{"folder"}, false, false, false, "", ""},                       // nothing follows: ignored
        {{"folder", "a", "-folder", "b"}, false, false, false, "b", ""}, // the later one wins
        {{"folder", "dedi"}, false, false, false, "dedi", ""},           // the folder's name is skipped
        {{"QVL://Host:1"}, false, false, false, "", "QVL://Host:1"},     // case kept
        {{"qvl:/"}, false, false, false, "", ""},                        // five characters: never a link
        {{"qvl://a", "qvl://b"}, false, false, false, "", "qvl://b"},
        {{"Dedicated", "PROFILE"}, false, false, false, "", ""}, // options are case-sensitive
    };
    for (Case const& c : cases) {
        ExecutableArguments arguments = parse(c.words);
        std::string what = c.words.empty() ? "(none)" : c.words[0];
        EXPECT_EQ(arguments.dedicated, c.dedicated) << what;
        EXPECT_EQ(arguments.singleplayer, c.singleplayer) << what;
        EXPECT_EQ(arguments.profile, c.profile) << what;
        EXPECT_EQ(arguments.folder, c.folder) << what;
        EXPECT_EQ(arguments.serverLink, c.link) << what;
        EXPECT_TRUE(arguments.running);
        EXPECT_EQ(arguments.connectionStage, ConnectionStage::menu);
        // The program name counts too, so even an empty case has an argc of 1.
        EXPECT_EQ(arguments.argc, static_cast<int>(c.words.size()) + 1);
    }
}

} // namespace
} // namespace qvl
