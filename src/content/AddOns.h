#pragma once

#include <string>
#include <vector>

// The add-on folder "Add-ons" and its list "Add-ons/list.txt": which folders are add-ons, which
// of them are on and in which order they load. One list per process, shared by the client and
// a server that it hosts (they never run at the same time, so nothing here takes a lock). Every
// operation logs its problems and returns normally; none of them throws.

namespace qvl::content {

inline constexpr char const* addOnsFolder = "Add-ons";
inline constexpr char const* addOnsList = "Add-ons/list.txt";
inline constexpr char const* entryScript = "server.lua";
// Its presence also makes a folder an add-on; it is never run.
inline constexpr char const* blocklandScript = "server.cs";

// One entry of the list.
struct AddOnSetting {
    std::string name;
    bool enabled = true;
};

// One installed add-on as the user interface shows it: a copy, which changes nothing until it is
// handed to setAddOnsEnabled.
struct AddOnListing {
    std::string name;
    bool enabled = true;
    bool hasScript = false;                // the folder holds "server.lua"
    bool hasShapes = false;                // the folder holds ".blb" brick shapes
    std::vector<std::string> requirements; // only looked for when hasScript
};

// The name rule: 1 to 128 bytes, not "." or "..", no slash, backslash or colon, no byte below 32
// and no byte 127, and neither beginning nor ending with a blank or tab. Such a name always fits
// on one line of the list and reads back as itself.
bool isAddOnFolderName(std::string const& name);

// "Add-ons/" and the name.
std::string addOnFolder(std::string const& name);

// The folder's "server.lua" is a regular file (links followed).
bool hasEntryScript(std::string const& name);

// Some regular file at any depth of the folder ends in ".blb" in any case (links to folders are
// not followed); false when the folder cannot be read.
bool hasBrickShapes(std::string const& name);

// The scan, on its first call in a run only: unpacks the ".zip" archives of "Add-ons", then makes
// the list hold exactly the add-on folders (listed ones in their old order and state, new ones
// after them, on, in name order), turns on what the add-ons that are on require, and writes the
// list file when its bytes change. Without an "Add-ons" folder it logs one line and does nothing.
void installAddOns();

// The state of the first list entry of exactly that name; true for any other name (folders that
// are not add-ons, and every name before the scan ran).
bool addOnEnabled(std::string const& name);

// Runs the scan, then describes every entry of the list in list order.
std::vector<AddOnListing> getAddOnListing();

// Copies the on/off flags of the listing into the list and the list file. True when a flag
// changed; false, touching nothing, when none did.
bool setAddOnsEnabled(std::vector<AddOnListing> const& listing);

// Turns on, in the given listing only, every add-on that `name` requires directly or through
// others (names matched ignoring case). Appends the names turned on (as the listing spells them)
// and the required names that no record has (as the scripts spell them); `name` itself is never
// turned on or reported.
void enableAddOnRequirements(std::vector<AddOnListing>& listing, std::string const& name,
                             std::vector<std::string>& enabledNames, std::vector<std::string>& missingNames);

// The same on a fresh listing, which is applied with setAddOnsEnabled when something was turned on.
void enableAddOnRequirementsInList(std::string const& name, std::vector<std::string>& enabledNames,
                                   std::vector<std::string>& missingNames);

// Installs a downloaded archive as the add-on `name` and switches it on. False with `errorText`
// set when the name breaks the rule, the folder already exists or the archive does not unpack
// (nothing is left of the folder then, and the archive stays). `hasShapes` tells whether the new
// folder holds brick shapes.
bool installDownloadedAddOn(std::string const& name, std::string const& archivePath, std::string& errorText,
                            bool& hasShapes);

// "Alpha, Beta and Gamma"; "" for none.
std::string addOnNameList(std::vector<std::string> const& names);
// "Enabled 1 required add-on", "Enabled 3 required add-ons".
std::string requiredAddOnsEnabledNote(size_t count);

// Reads the list file: comments start with ";" or "#"; every other line is a name, a blank or
// tab, and "true", "1", "yes" or "on" (anything else means off). Bad lines are logged and
// skipped; duplicates stay; a list that cannot be opened reads as empty, silently.
std::vector<AddOnSetting> readAddOnList();

// Writes the list file, through a temporary file in "Add-ons" renamed over it, unless it already
// holds exactly these bytes. A failure logs "Could not write Add-ons/list.txt" and keeps the old
// file. Never creates the "Add-ons" folder.
void writeAddOnList(std::vector<AddOnSetting> const& settings);

// The list in memory, in list order.
std::vector<AddOnSetting> const& getAddOnSettings();

// Tests and tools that load from another folder: forget the list and let the next installAddOns
// scan again, as a fresh process would.
void resetAddOnsForTesting();

} // namespace qvl::content
