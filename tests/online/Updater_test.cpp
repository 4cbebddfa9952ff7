#include "online/Updater.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

using namespace qvl::online;

TEST(Updater, PlanningAndStagingFailWithTheReasonUntilUpdatesAreBuiltIn) {
    qvl::test::TempDir dir;
    qvl::test::ScopedCurrentPath inside(dir.path());
    UpdatePlan plan;
    std::string reason;
    EXPECT_FALSE(planUpdate(R"({"game_version":67,"files":[{"path":"a","sha256":"00"}]})", "https://u/", plan, reason));
    EXPECT_EQ(reason, "this build can't install updates itself yet, fetch the new version by hand");
    EXPECT_TRUE(plan.files.empty());

    reason.clear();
    EXPECT_FALSE(finishStagedUpdate(plan, reason));
    EXPECT_EQ(reason, "this build can't install updates itself yet, fetch the new version by hand");
    EXPECT_FALSE(applyStagedUpdate());
    EXPECT_TRUE(qvl::test::folderEntries(dir.path()).empty()) << "nothing is staged";

    EXPECT_EQ(stagedPathFor("Assets/x.png"), "Update/files/Assets/x.png");
}

// A process that put an update in place and cannot start the new version must not look like a
// normal stop, or a supervisor would leave the server down.
TEST(UpdaterDeathTest, AFailedRelaunchEndsTheProcessWithAFailure) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static_assert(relaunchFailedStatus != 0);
    std::string program = "/nonexistent/quorvale";
    std::string dedicated = "dedicated";
    char* arguments[] = {program.data(), dedicated.data(), nullptr};
    EXPECT_EXIT(relaunchAfterUpdateOrExit(2, arguments), ::testing::ExitedWithCode(relaunchFailedStatus), "");
}

} // namespace
