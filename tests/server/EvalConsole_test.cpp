/*
 * Checks how the eval console's on switch and password become the state in ServerProgramData. The
 * first test passes both values directly, case by case; the second reads them from a
 * SettingManager and applies them repeatedly to one ServerProgramData, so each step builds on the
 * settings changed before it.
 */
#include "server/EvalConsole.h"

#include <gtest/gtest.h>

#include "core/DefaultPreferences.h"
#include "core/SettingManager.h"
#include "server/ServerProgramData.h"
#include "support/LogCapture.h"

namespace qvl::server {
namespace {

// A console turned on with a guessable password stays off, and says why once.
TEST(EvalConsole, WeakPasswordsKeepTheConsoleOff) {
    // The match is exact: "Plumtree" passes because case counts, and two spaces pass although one
    // is refused.
    struct Case {
        bool on;
        char const* password;
        bool enabled;
    } cases[] = {
        {true, "plumtree", false}, {true, "", false},      {true, " ", false},         {true, "  ", true},
        {true, "Plumtree", true},  {true, "secret", true}, {false, "plumtree", false}, {false, "secret", false},
    };
    for (Case const& c : cases) {
        // A fresh capture per case keeps one case's error out of the next comparison.
        qvl::test::LogCapture log;
        ServerProgramData pd;
        applyEvalConsoleSettings(pd, c.on, c.password);
        EXPECT_EQ(pd.evalEnabled, c.enabled) << c.on << " '" << c.password << "'";
        // The password is stored even when the console stays off.
        EXPECT_EQ(pd.evalPassword, c.password);
        // Only a refused request logs: {true, " "} expects one message, {false, "plumtree"} none.
        bool weak = c.on && !c.enabled;
        EXPECT_EQ(log.errors(), weak ? std::vector<std::string>{weakEvalPasswordMessage} : std::vector<std::string>{})
            << c.password;
    }
    EXPECT_STREQ(weakEvalPasswordMessage,
                 "Eval password protection is enabled, but the password is still the default 'plumtree' (or empty). "
                 "Set a real password in Settings, under Hosting, then restart the server. Eval console logins are "
                 "refused until then.");
}

TEST(EvalConsole, SettingsTurnTheConsoleOn) {
    auto settings = std::make_shared<SettingManager>("/nonexistent/settings.txt");
    populateDefaults(settings, false);
    ServerProgramData pd;
    {
        qvl::test::LogCapture log;
        applyEvalConsoleSettings(pd, *settings); // off by default
        EXPECT_FALSE(pd.evalEnabled);
        EXPECT_EQ(pd.evalPassword, "plumtree");
        EXPECT_TRUE(log.errors().empty());
        settings->getPreference("hosting/useevalpassword")->valueText = "true";
        applyEvalConsoleSettings(pd, *settings);
        EXPECT_FALSE(pd.evalEnabled);
        // The capture spans both calls, and the first logged nothing, so this error is the
        // second's.
        EXPECT_EQ(log.errors().size(), 1u);
    }
    settings->getPreference("hosting/evalpassword")->valueText = "hunter2";
    // An earlier refusal doesn't stick: applying again with a new password enables the console.
    applyEvalConsoleSettings(pd, *settings);
    EXPECT_TRUE(pd.evalEnabled);
    EXPECT_EQ(pd.evalPassword, "hunter2");
}

} // namespace
} // namespace qvl::server
