#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvl::online {

// One file of an update: where it goes in the game folder and what it must hash to.
struct UpdateFile {
    std::string path;   // relative, "/" between folders, as the manifest gives it
    std::string sha256; // 64 lower-case hexadecimal characters
    int64_t size = 0;   // as announced; only for progress and totals
    bool executable = false;
};

// The files one update fetches and deletes.
struct UpdatePlan {
    int32_t gameVersion = 0;
    std::string name;
    std::string filesBaseUrl; // ends in "/" unless empty
    std::vector<UpdateFile> files;
    std::vector<std::string> deletions;
    int64_t totalBytes = 0;
};

// Reads an update manifest into `plan`. False with `errorText` set when it cannot be used; this
// build cannot install updates yet, so it always fails with the reason.
bool planUpdate(std::string const& manifest, std::string const& filesBaseUrl, UpdatePlan& plan,
                std::string& errorText);

// The staging file of a game file: "Update/files/" followed by its relative path.
std::string stagedPathFor(std::string const& path);

// Checks the downloaded files of `plan` and records the staged update. False with `errorText`
// set when that failed; this build cannot install updates yet, so it always fails and stages
// nothing.
bool finishStagedUpdate(UpdatePlan const& plan, std::string& errorText);

// Puts a staged update under "Update/" in place. True when one was applied.
bool applyStagedUpdate();

// Re-executes the program; returns only when it did not. With `countRelaunch` the environment
// variable QVL_UPDATED counts relaunches and a second failing one gives up; without it the
// variable is set to 0 and "qvl://" arguments are left out.
void relaunchAfterUpdate(int argc, char** argv, bool countRelaunch);

// Exit status of a process that updated itself but could not start the new version, so that a
// supervisor starts it again rather than taking the stop for a normal one.
constexpr int relaunchFailedStatus = 3;

// Re-executes the program after an update was put in place (as relaunchAfterUpdate without
// counting); when that fails, says so on standard output and ends the process with
// relaunchFailedStatus. Never returns.
[[noreturn]] void relaunchAfterUpdateOrExit(int argc, char** argv);

} // namespace qvl::online
