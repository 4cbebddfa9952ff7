/*
 * Brings the game folder up to a manifest in steps that can span two runs: compare and plan, check
 * the downloaded files in a staging folder, move them into place, then re-execute the program.
 * Game and staging paths are relative, so the current folder must be the game folder throughout.
 * The staging list is written only after every staged file matched its hash, and its presence is
 * what marks an update as ready to apply. Paths are checked when planning and again when applying,
 * because the list and the folder may change in between. The executable's path is kept in a
 * process-wide string for the relaunch.
 */
#include "online/Updater.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <unistd.h>
#include <unordered_set>

#include "core/AtomicFile.h"
#include "core/Crypto.h"
#include "core/Json.h"
#include "core/LogLineLimiter.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"

namespace fs = std::filesystem;

namespace qvl::online {

std::string const stagingFolder = "Update";
std::string const stagedListPath = "Update/staged.json";
std::string const replacedSuffix = ".old";

namespace {

constexpr size_t longestUpdatePath = 512;
// A staging list names paths of at most 512 bytes; anything near this is not one of ours.
constexpr std::uintmax_t largestStagingList = 64u << 20;

void realPlacer(fs::path const& staged, fs::path const& target, std::error_code& problem) {
    fs::rename(staged, target, problem);
    if (!problem)
        return;
    // A rename fails across file systems; a copy still puts the file in place.
    problem.clear();
    fs::copy_file(staged, target, fs::copy_options::overwrite_existing, problem);
}

// Returned by reference so that setStagedFilePlacerForTests can assign through it; the static
// starts out as realPlacer on the first call.
StagedFilePlacer& placer() {
    static StagedFilePlacer current = realPlacer;
    return current;
}

std::string& executablePath() {
    static std::string path;
    return path;
}

// Whether anything is at the path; a path whose status cannot be read counts as absent.
bool exists(std::string const& path) {
    std::error_code problem;
    return fs::exists(fs::symlink_status(path, problem)) && !problem;
}

// Why the update must not act on `path` in the game folder (the current folder), or "" when it
// may: every link on the way is followed, so a link inside the folder to one outside carries
// neither a write nor a deletion out. A folder is never replaced by a file (a deletion removes
// only an empty one).
std::string refusalOf(std::string const& path, bool placing) {
    std::error_code problem;
    fs::path const root = fs::canonical(fs::current_path(problem), problem);
    // weakly_canonical resolves the part of the path that exists and appends the rest, so a file
    // the update is about to add gets a real place too.
    fs::path const real = problem ? fs::path() : fs::weakly_canonical(fs::absolute(path), problem);
    if (problem)
        return "its place can't be found: " + problem.message();
    // Compares folder by folder, not as text: with the root /games/q, /games/q2/a differs at the
    // second name and is refused, though its text begins the same way. The root must be used up
    // and something must follow it, so the game folder itself is refused as well.
    auto [rootAt, realAt] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (rootAt != root.end() || realAt == real.end())
        return "it leads outside the game folder";
    if (placing && fs::is_directory(fs::symlink_status(path, problem)))
        return "a folder is there";
    return {};
}

void removeStaging() {
    std::error_code ignored;
    fs::remove_all(stagingFolder, ignored);
}

// A number of the manifest truncated toward zero, or 0 when it is no number or does not fit.
template <typename Integer>
Integer readWhole(JsonValue const& value) {
    if (value.kind != JsonValue::Number)
        return 0;
    // For int32_t the accepted range is -2147483648 up to but not including 2147483648:
    // 2147483647.9 is cut to 2147483647 and fits, 2147483648 gives 0. The largest int64_t has no
    // exact double, which is why the upper bound is the negated minimum.
    double truncated = std::trunc(value.number);
    // The bounds are powers of two, so both comparisons are exact.
    double const above = -static_cast<double>(std::numeric_limits<Integer>::min());
    // Written as a negated "inside the range" so that NaN, for which every comparison is false,
    // also ends as 0. Casting a value that doesn't fit would be undefined.
    if (!(truncated >= static_cast<double>(std::numeric_limits<Integer>::min()) && truncated < above))
        return 0;
    return static_cast<Integer>(truncated);
}

// An unreadable or oversized file gives an empty string, the same as an empty file; the size is
// checked before anything is loaded.
std::string readFileText(std::string const& path) {
    std::error_code problem;
    std::uintmax_t size = fs::file_size(path, problem);
    if (problem || size > largestStagingList)
        return {};
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

bool safeUpdatePath(std::string const& path) {
    if (path.empty() || path.size() > longestUpdatePath)
        return false;
    if (path.front() == '/' || path.front() == '\\')
        return false;
    // Refuses two dots anywhere, not just as a folder name, so a harmless "notes..txt" is turned
    // away too.
    if (path.find("..") != std::string::npos)
        return false;
    for (char c : path)
        if (c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32)
            return false;
    return true;
}

std::string stagedPathFor(std::string const& path) { return stagingFolder + "/files/" + path; }

std::string updateFileUrl(UpdatePlan const& plan, UpdateFile const& file) {
    static char const hex[] = "0123456789ABCDEF";
    std::string url = plan.filesBaseUrl;
    // The unsigned type matters for bytes above 127, which as negative values would index outside
    // `hex`. A "?" is 0x3F, so it becomes "%", hex[3] and hex[15], that is "%3F".
    for (unsigned char c : file.path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

// `plan` must come in fresh, since files, deletions and the total are added to what it holds. True
// doesn't mean there is work: when every file already matches and nothing is to be deleted, both
// lists are empty.
bool planUpdate(std::string const& manifest, std::string const& filesBaseUrl, UpdatePlan& plan,
                std::string& errorText) {
    JsonValue root;
    if (!parseJson(manifest, root, errorText))
        return false;
    plan.gameVersion = readWhole<int32_t>(root.get("game_version"));
    plan.name = root.get("name").asString();
    plan.filesBaseUrl = filesBaseUrl;
    if (!plan.filesBaseUrl.empty() && plan.filesBaseUrl.back() != '/')
        plan.filesBaseUrl += '/';

    JsonValue const& files = root.get("files");
    if (files.kind != JsonValue::Array) {
        errorText = "The manifest didn't list any files.";
        return false;
    }
    // A hostile manifest may hold a million bad entries: a few lines, then a count.
    LogLineLimiter limiter(5, std::numeric_limits<double>::infinity());
    std::unordered_set<std::string> listed;
    for (JsonValue const& entry : files.items) {
        UpdateFile file;
        file.path = entry.get("path").asString();
        // The hash comparisons here and in finishStagedUpdate are exact, so a manifest with
        // capital hexadecimal letters is brought to lower case first.
        file.sha256 = lowercase(entry.get("sha256").asString(), false);
        file.size = readWhole<int64_t>(entry.get("size"));
        file.executable = entry.get("executable").kind == JsonValue::Boolean && entry.get("executable").boolean;
        // Recorded before the checks below, so even an entry that is skipped or already up to date
        // shields its path from the manifest's own "delete" list.
        listed.insert(file.path);
        if (!safeUpdatePath(file.path) || file.sha256.size() != 64) {
            if (limiter.allow(0))
                error("Ignoring " + escapeForLog(file.path) + " in the update: it isn't a path and a hash we'd act on");
            continue;
        }
        if (std::string refusal = refusalOf(file.path, true); !refusal.empty()) {
            if (limiter.allow(0))
                error("Ignoring " + escapeForLog(file.path) + " in the update: " + refusal);
            continue;
        }
        // A file that already has the wanted content is neither fetched nor counted, which keeps
        // the plan to what differs.
        if (hashFile(file.path) == file.sha256)
            continue;
        // Sizes come from the network: a total that would pass 64 bits stays at the largest.
        int64_t const size = std::max<int64_t>(file.size, 0);
        // Compares against the room that is left instead of adding first, because signed overflow
        // is undefined. With 10 bytes of room, a size of 25 sets the total to the largest value,
        // while a size of 10 still adds normally.
        plan.totalBytes = size > std::numeric_limits<int64_t>::max() - plan.totalBytes
                              ? std::numeric_limits<int64_t>::max()
                              : plan.totalBytes + size;
        plan.files.push_back(std::move(file));
    }

    for (JsonValue const& entry : root.get("delete").items) {
        std::string const& path = entry.asString();
        // A path that is already gone is dropped without a log line, as there is nothing left to
        // do for it.
        if (!safeUpdatePath(path) || listed.count(path) != 0 || !exists(path))
            continue;
        if (std::string refusal = refusalOf(path, false); !refusal.empty()) {
            if (limiter.allow(0))
                error("Not deleting " + escapeForLog(path) + " in the update: " + refusal);
            continue;
        }
        plan.deletions.push_back(path);
    }
    if (limiter.suppressed() > 0)
        error(std::to_string(limiter.suppressed()) + " more entries of the update were ignored the same way");
    return true;
}

bool finishStagedUpdate(UpdatePlan const& plan, std::string& errorText) {
    // Every file is checked before the list is written, and one mismatch discards the files that
    // did match as well. The list carries no hashes, so applying relies on this pass.
    for (UpdateFile const& file : plan.files) {
        if (hashFile(stagedPathFor(file.path)) != file.sha256) {
            errorText = file.path + " didn't come down in one piece";
            removeStaging();
            return false;
        }
    }
    // For one file and one deletion the text reads
    // {"files":[{"path":"a","executable":true}],"delete":["b"],"version":3,"name":"x"}.
    // readStagingList must be changed together with these keys; it doesn't read "version".
    std::string text = "{\"files\":[";
    for (size_t index = 0; index < plan.files.size(); index++) {
        text += (index ? ",{\"path\":" : "{\"path\":") + jsonString(plan.files[index].path) +
                ",\"executable\":" + (plan.files[index].executable ? "true}" : "false}");
    }
    text += "],\"delete\":[";
    for (size_t index = 0; index < plan.deletions.size(); index++)
        text += (index ? "," : "") + jsonString(plan.deletions[index]);
    text += "],\"version\":" + std::to_string(plan.gameVersion) + ",\"name\":" + jsonString(plan.name) + "}";

    // A plan that only deletes downloads nothing, so nothing made the folder yet.
    std::error_code ignored;
    fs::create_directories(stagingFolder, ignored);
    // Written last and atomically, since applyStagedUpdate takes the list's presence as a complete
    // staging; half a list must never appear under this name.
    if (!writeFileAtomic(stagedListPath, text)) {
        errorText = "Couldn't write " + stagedListPath;
        return false;
    }
    return true;
}

bool haveStagedUpdate() { return exists(stagedListPath); }

// Entries are appended, so the caller passes an empty `list`. An "executable" that is missing or
// no boolean counts as false.
bool readStagingList(std::string const& text, StagingList& list, std::string& errorText) {
    JsonValue root;
    if (!parseJson(text, root, errorText))
        return false;
    list.name = root.get("name").asString();
    for (JsonValue const& entry : root.get("files").items) {
        JsonValue const& executable = entry.get("executable");
        list.files.push_back(
            {entry.get("path").asString(), executable.kind == JsonValue::Boolean && executable.boolean});
    }
    for (JsonValue const& entry : root.get("delete").items)
        list.deletions.push_back(entry.asString());
    return true;
}

bool applyStagedUpdate() {
    if (!exists(stagedListPath))
        return false;
    StagingList list;
    std::string reason;
    // A list that can't be parsed would fail again at every start, so the whole staging goes with
    // it.
    if (!readStagingList(readFileText(stagedListPath), list, reason)) {
        error("The staged update couldn't be read (" + reason + "), throwing it away");
        removeStaging();
        return false;
    }
    info("Putting version " + escapeForLog(list.name) + " in place");

    bool changed = false;
    // The folder may have changed since the plan was made: every path is checked again here.
    LogLineLimiter limiter(5, std::numeric_limits<double>::infinity());
    for (StagingList::File const& file : list.files) {
        std::string const staged = stagedPathFor(file.path);
        // A listed file with no staged copy is passed over before the current one is touched, so
        // that one stays where it is.
        if (!safeUpdatePath(file.path) || !exists(staged))
            continue;
        if (std::string refusal = refusalOf(file.path, true); !refusal.empty()) {
            if (limiter.allow(0))
                error("Not putting " + escapeForLog(file.path) + " in place: " + refusal);
            continue;
        }
        fs::path const target(file.path);
        std::error_code ignored;
        if (target.has_parent_path())
            fs::create_directories(target.parent_path(), ignored);
        std::string const old = file.path + replacedSuffix;
        bool setAside = false;
        // The current file is renamed, for example "bin/game" to "bin/game.old", rather than
        // written over: Linux refuses to write into a program that is running but allows renaming
        // it. A previous ".old" is removed first, so one earlier copy is kept. If the renaming
        // fails, the placer still tries, with nothing to put back.
        if (exists(file.path)) {
            fs::remove(old, ignored);
            std::error_code renamed;
            fs::rename(file.path, old, renamed);
            setAside = !renamed;
        }
        std::error_code problem;
        placer()(staged, target, problem);
        if (problem) {
            error("Couldn't put " + escapeForLog(file.path) + " in place: " + problem.message());
            // The old copy goes back, so the file stays at its old version instead of vanishing.
            if (setAside)
                fs::rename(old, file.path, ignored);
            continue;
        }
        // Adds the execute bits to those the file has; a file not marked executable keeps its
        // permissions as they came.
        if (file.executable)
            fs::permissions(target, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                            fs::perm_options::add, ignored);
        changed = true;
    }
    for (std::string const& path : list.deletions) {
        if (!safeUpdatePath(path))
            continue;
        if (std::string refusal = refusalOf(path, false); !refusal.empty()) {
            if (limiter.allow(0))
                error("Not deleting " + escapeForLog(path) + ": " + refusal);
            continue;
        }
        std::error_code ignored;
        // remove reports true only when something was deleted, so a path that was already gone
        // doesn't count as a change. A folder that isn't empty makes it fail and stays.
        if (fs::remove(path, ignored))
            changed = true;
    }
    if (limiter.suppressed() > 0)
        error(std::to_string(limiter.suppressed()) + " more files of the update were left alone the same way");
    // The staging goes even when some files failed, so they aren't tried again from here; their
    // hashes still differ, so a later plan made from the same manifest lists them again.
    removeStaging();
    if (changed)
        info("Update applied");
    return changed;
}

void setStagedFilePlacerForTests(StagedFilePlacer replacement) {
    placer() = replacement ? std::move(replacement) : StagedFilePlacer(realPlacer);
}

void recordExecutablePath(char const* argv0) {
    std::error_code problem;
    // Has to be read before an update is applied: once the running executable is renamed aside,
    // this link names the ".old" file and a relaunch would start the previous version.
    fs::path self = fs::read_symlink("/proc/self/exe", problem);
    if (!problem && !self.empty()) {
        executablePath() = self.string();
        return;
    }
    if (argv0 && *argv0) {
        fs::path given(argv0);
        executablePath() = given.is_absolute() ? given.string() : (fs::current_path(problem) / given).string();
    }
}

void setRecordedExecutablePath(std::string const& path) { executablePath() = path; }

std::string recordedExecutablePath() { return executablePath(); }

void relaunchAfterUpdate(int argc, char** argv, bool justApplied) {
    if (argc <= 0 || !argv || !argv[0])
        return;
    long count = 0;
    // The count passes from run to run through the environment. Unset gives 1, "1" gives 2, and
    // "2" is refused, so a staging that keeps coming back can't restart the game endlessly.
    if (justApplied) {
        char const* current = std::getenv("QVL_UPDATED");
        count = current ? std::strtol(current, nullptr, 10) : 0;
        if (count >= 2) {
            error("The update doesn't seem to be sticking, carrying on with what's here");
            return;
        }
        count = current ? count + 1 : 1;
    }
    setenv("QVL_UPDATED", std::to_string(count).c_str(), 1);
    info("Starting the updated game");

    std::vector<char*> arguments;
    for (int index = 0; index < argc; index++) {
        // A link was handled by the run that is ending; a fresh start keeps it for the new run.
        if (!justApplied && argv[index] && lowercase(std::string(argv[index]).substr(0, 6), false) == "qvl://")
            continue;
        arguments.push_back(argv[index]);
    }
    // execv finds the end of the arguments by this null pointer.
    arguments.push_back(nullptr);
    // execv doesn't search PATH and takes a relative name from the current folder, hence the
    // preference for the recorded path. The new process still sees the original argv[0] as its
    // first argument.
    std::string const program = executablePath().empty() ? std::string(argv[0]) : executablePath();
    // execv keeps no buffer of this process: the lines above must reach the log first.
    Logger::flush();
    execv(program.c_str(), arguments.data());
    // execv returns only on failure, so reaching this line means that the present program is still
    // running.
    error("Couldn't start the updated game, run it again yourself");
}

void relaunchAfterUpdateOrExit(int argc, char** argv) {
    // Passing false sets the count back to 0 and skips the limit, so a return from here means that
    // the start itself failed.
    relaunchAfterUpdate(argc, argv, false);
    std::cout << "Couldn't start the new version automatically, run it again yourself." << std::endl;
    std::exit(relaunchFailedStatus);
}

} // namespace qvl::online
