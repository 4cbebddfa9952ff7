// scripts/install-deps.sh while another process holds apt's locks, with stand-ins for apt-get,
// dpkg-query and id first on the PATH: the stand-in apt-get says the lists lock is held for as
// many updates as the test asks, and writes down how it was called.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace qvl {
namespace {

namespace fs = std::filesystem;

void writeTool(fs::path const& path, std::string const& body) {
    test::writeFile(path, "#!/usr/bin/env bash\n" + body);
    chmod(path.c_str(), 0755);
}

struct InstallRun {
    test::ProcessResult result;
    std::vector<std::string> calls; // one line per apt-get call: its arguments
};

// `lockedUpdates` updates fail on the lists lock (-1: every one); `otherFailure` makes the first
// update fail for another reason.
InstallRun runInstall(test::TempDir const& folder, int lockedUpdates, bool otherFailure, std::string const& lockWait) {
    fs::path bin = folder.path() / "bin";
    fs::create_directories(bin);
    writeTool(bin / "dpkg-query", "exit 1\n"); // nothing is installed
    writeTool(bin / "id", "echo 0\n");
    // Told through its environment: the folder it writes its calls down in, how many updates find
    // the lock held (-1 every one), and 1 when an update fails for another reason.
    std::string const aptGet = R"sh(dir=$QVL_FAKE_APT_DIR
echo "$*" >> "$dir/calls"
if [ "$1" = update ]; then
  n=$(cat "$dir/updates" 2>/dev/null || echo 0)
  echo $((n + 1)) > "$dir/updates"
  if [ "$QVL_FAKE_APT_OTHER" = 1 ]; then
    echo "E: The repository is not signed." >&2
    exit 100
  fi
  if [ "$QVL_FAKE_APT_LOCKED" -lt 0 ] || [ "$n" -lt "$QVL_FAKE_APT_LOCKED" ]; then
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
    exit 100
  fi
fi
exit 0
)sh";
    writeTool(bin / "apt-get", aptGet);
    InstallRun run;
    std::map<std::string, std::string> environment = {{"PATH", bin.string() + ":" + std::getenv("PATH")},
                                                      {"QVL_APT_LOCK_POLL", "0.05"},
                                                      {"QVL_FAKE_APT_DIR", folder.path().string()},
                                                      {"QVL_FAKE_APT_LOCKED", std::to_string(lockedUpdates)},
                                                      {"QVL_FAKE_APT_OTHER", otherFailure ? "1" : "0"}};
    if (!lockWait.empty())
        environment["QVL_APT_LOCK_WAIT"] = lockWait;
    run.result = test::runProcess("/bin/bash", {(test::sourceDir() / "scripts/install-deps.sh").string()},
                                  folder.path(), environment, std::chrono::seconds(120));
    run.calls = test::readLines(folder.path() / "calls");
    return run;
}

TEST(InstallDepsScript, WaitsForAptsLocksWithinItsBound) {
    {
        SCOPED_TRACE("the lists lock is let go after two tries");
        test::TempDir folder;
        InstallRun run = runInstall(folder, 2, false, "");
        EXPECT_EQ(run.result.exitStatus, 0) << run.result.output;
        ASSERT_EQ(run.calls.size(), 4u) << run.result.output;
        EXPECT_EQ(run.calls[2].rfind("update", 0), 0u);
        EXPECT_NE(run.calls[3].find("install"), std::string::npos);
        EXPECT_NE(run.calls[3].find("-o DPkg::Lock::Timeout=300"), std::string::npos) << run.calls[3];
        EXPECT_NE(run.result.output.find("another process holds apt's package lists lock; waiting"), std::string::npos)
            << run.result.output;
    }
    {
        SCOPED_TRACE("the lists lock is never let go");
        test::TempDir folder;
        InstallRun run = runInstall(folder, -1, false, "1");
        EXPECT_NE(run.result.exitStatus, 0);
        EXPECT_NE(run.result.output.find("still locked by another process after 1 s; giving up"), std::string::npos)
            << run.result.output;
        EXPECT_FALSE(run.calls.empty());
        for (std::string const& call : run.calls)
            EXPECT_EQ(call.find("install"), std::string::npos) << call;
    }
    {
        SCOPED_TRACE("another failure is not waited on");
        test::TempDir folder;
        InstallRun run = runInstall(folder, 0, true, "");
        EXPECT_NE(run.result.exitStatus, 0);
        EXPECT_EQ(run.calls.size(), 1u) << run.result.output;
        EXPECT_EQ(run.result.output.find("waiting"), std::string::npos) << run.result.output;
    }
}

} // namespace
} // namespace qvl
