#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace qvl::online {

// The updater's fixed places, relative to the game folder.
extern std::string const stagingFolder;  // "Update": removed whole when a staging goes
extern std::string const stagedListPath; // "Update/staged.json": a complete staging waits
extern std::string const replacedSuffix; // ".old": a replaced file's previous copy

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

// Whether a path from a manifest or a staging list may be acted on: 1 to 512 bytes, not starting
// with "/" or "\", no ".." anywhere, no "\" or ":", no control character. Textual only: planning
// and applying also refuse a path whose real place (links followed) is outside the game folder
// or is a folder.
bool safeUpdatePath(std::string const& path);

// Reads an update manifest into a fresh `plan`, comparing its files with the game folder's.
// False with `errorText` set when the manifest is not JSON or lists no files; entries with an
// unsafe path or a hash that is not 64 characters are logged and skipped.
bool planUpdate(std::string const& manifest, std::string const& filesBaseUrl, UpdatePlan& plan, std::string& errorText);

// The staging file of a game file: "Update/files/" followed by its relative path.
std::string stagedPathFor(std::string const& path);

// Where a file of the plan is downloaded from: the files' base address and the file's path with
// every byte but letters, digits, "-._~" and "/" percent-encoded, so a blank or a "?" in a name
// stays part of the path.
std::string updateFileUrl(UpdatePlan const& plan, UpdateFile const& file);

// Checks every downloaded file of `plan` against its hash and writes the staging list. False with
// `errorText` set when that failed; a file that does not match removes the whole staging.
bool finishStagedUpdate(UpdatePlan const& plan, std::string& errorText);

bool haveStagedUpdate();

// What a staging list asks for, read without touching any file.
struct StagingList {
    struct File {
        std::string path;
        bool executable = false;
    };
    std::string name;
    std::vector<File> files;
    std::vector<std::string> deletions;
};
// False with the parser's message in `errorText` when the text is not JSON; otherwise fills
// `list` with every entry as written (paths are checked when they are acted on).
bool readStagingList(std::string const& text, StagingList& list, std::string& errorText);

// Puts a staged update in place and removes the staging. True when the game folder changed.
bool applyStagedUpdate();

// Moves a staged file to its place in the game folder: a rename, else a copy over the target.
// Tests put a failing form in place (they run as root, where permissions fail nothing); an
// empty function puts the real one back.
using StagedFilePlacer =
    std::function<void(std::filesystem::path const& staged, std::filesystem::path const& target, std::error_code&)>;
void setStagedFilePlacerForTests(StagedFilePlacer placer);

// Records the absolute path of the running executable, so that a relaunch finds it after the
// entry point has changed to the game folder: the target of /proc/self/exe, else `argv0` made
// absolute against the current folder. Call before the folder changes.
void recordExecutablePath(char const* argv0);
// Puts another program in place of the recorded one (tests).
void setRecordedExecutablePath(std::string const& path);
std::string recordedExecutablePath();

// Re-executes the recorded executable (argv[0] when none was recorded) with the arguments and
// the environment; returns only when it did not. `justApplied` counts relaunches in QVL_UPDATED
// and refuses a third in a row; otherwise the count is 0 and "qvl://" arguments are left out.
void relaunchAfterUpdate(int argc, char** argv, bool justApplied);

// Exit status of a process that updated itself but could not start the new version, so that a
// supervisor starts it again rather than taking the stop for a normal one.
constexpr int relaunchFailedStatus = 3;

// Re-executes the program after an update was put in place (as relaunchAfterUpdate without
// counting); when that fails, says so on standard output and ends the process with
// relaunchFailedStatus. Never returns.
[[noreturn]] void relaunchAfterUpdateOrExit(int argc, char** argv);

} // namespace qvl::online
