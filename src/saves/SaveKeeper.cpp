/*
 * Decides for each save path whether this server may write it, by taking a file lock once and
 * remembering the answer. A lock won is stored in `held` for the keeper's life, and a lock found
 * busy puts the path in `refused` for good. Both are looked up before any lock is tried, so
 * repeated calls are cheap and give the same answer.
 */
#include "saves/SaveKeeper.h"

#include <unistd.h>

#include "core/Logger.h"
#include "core/StringFunctions.h"

namespace qvl::saves {

bool SaveKeeper::keep(std::string const& path) {
    if (held.count(path))
        return true;
    if (refused.count(path))
        return false;
    if (held.size() >= maxKeptSaves) {
        if (!warnedFull) {
            warnedFull = true;
            error("This server keeps " + std::to_string(maxKeptSaves) +
                  " saves already; further saves are written without keeping them from other servers");
        }
        // The path is not entered in `held`, so keeps() goes on answering false for it.
        return true;
    }
    std::string const lockPath = path + ".lock";
    bool busy = false;
    std::string problem;
    std::optional<FileLock> lock = FileLock::tryLock(lockPath, &busy, &problem);
    if (lock) {
        lock->describeHolder("process " + std::to_string(::getpid()) + "\n");
        held.emplace(path, std::move(*lock));
        return true;
    }
    if (!busy) {
        // No lock to be had (a read-only folder, say): nobody else can hold one either, and the
        // write itself will tell whether the folder takes files.
        error("Could not lock " + escapeForLog(lockPath) + " (" + problem + "), saving " + escapeForLog(path) +
              " without keeping it from other servers");
        // Nothing is recorded, so the next call tries the lock again.
        return true;
    }
    refused[path] = true;
    std::string holder = FileLock::readHolder(lockPath);
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\r'))
        holder.pop_back();
    std::string const who = holder.empty() ? std::string() : " (" + escapeForLog(holder, 60) + ")";
    std::string const notice =
        escapeForLog(path) + " is kept by another server in this game folder" + who + ": this game won't save to it.";
    error(notice);
    refusalNotices.push_back(notice);
    return false;
}

} // namespace qvl::saves
