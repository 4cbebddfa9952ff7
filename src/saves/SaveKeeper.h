#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "core/FileLock.h"

namespace qvl::saves {

// The saves one server keeps: a save it loaded or wrote is its own until it stops, through a lock
// on the file beside it (the save's path + ".lock"). Another server started in the same game
// folder (a dedicated server and a hosted game, say) then finds the save kept and never writes
// it, so the two never save over each other's world in turn. The locks end with the server, or
// with its process however that ends, so a crashed or killed server blocks no one.
// Only the server that keeps a save may clear the temporary files that its writes leave.
class SaveKeeper {
public:
    // True when this server may write the save at `path`: it keeps it, or takes it now. Called
    // before a save is loaded too, so that the world a server starts from is its own. A save
    // another server kept when this one first asked stays refused for this server's whole life,
    // even once the other lets go: this server's world did not come from what the other saved
    // last, and would overwrite it. The first refusal of a save is logged as an error and kept as
    // a notice for the players who host the game (notices()).
    bool keep(std::string const& path);
    bool keeps(std::string const& path) const { return held.count(path) != 0; }

    // One sentence for each save this server was refused, in the order they were refused.
    std::vector<std::string> const& notices() const { return refusalNotices; }

    // Saves beyond this many are written without a lock (and that is logged once), so that a
    // script saving under ever new names cannot use up the process's file descriptors.
    static constexpr size_t maxKeptSaves = 64;

private:
    std::map<std::string, FileLock> held;
    std::map<std::string, bool> refused;
    std::vector<std::string> refusalNotices;
    bool warnedFull = false;
};

} // namespace qvl::saves
