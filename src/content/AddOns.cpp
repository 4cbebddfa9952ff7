// The add-on folder and its list; see AddOns.h.
#include "content/AddOns.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <unordered_map>

#include "content/AddOnRequirements.h"
#include "core/AtomicFile.h"
#include "core/FileFunctions.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "core/ZipFile.h"

namespace qvl::content {

namespace fs = std::filesystem;

namespace {

// Filled by installAddOns and then kept in step with the list file by setAddOnsEnabled and
// installDownloadedAddOn. It is empty until the scan has run, and addOnEnabled then answers true
// for whatever name it is asked.
std::vector<AddOnSetting> addOnSettings;
// Set as soon as installAddOns starts, so a missing "Add-ons" folder uses up the scan as well;
// only resetAddOnsForTesting clears it.
bool addOnsInstalled = false;

// Both lines start with "#", so readAddOnList skips them. writeAddOnList builds the whole text
// from this header and the entries, so other comments in the file do not survive a rewrite.
constexpr char const* listHeader =
    "#Every add-on in this folder and whether this server loads it, see LuaAPI.md\n"
    "#They load in the order they're listed, and one dropped in the folder adds itself as true\n";

// The error_code overload reports a failure as false; the one without it would throw, which the
// functions of this module promise not to do.
bool isDirectory(std::string const& path) {
    std::error_code problem;
    return fs::is_directory(path, problem);
}

bool isRegularFile(std::string const& path) {
    std::error_code problem;
    return fs::is_regular_file(path, problem);
}

// Exact, case-sensitive comparison; it keeps the name lists that are built for messages free of
// repeats.
bool contains(std::vector<std::string> const& names, std::string const& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// An add-on folder enters the list only when it holds a script at its top level: folders with
// only brick shapes, prints or a terrain are used by others but never switched.
bool isListedAddOn(std::string const& name) {
    // The name rule comes first, so no path is built from a name such as ".." or "a/b".
    if (!isAddOnFolderName(name) || !isDirectory(addOnFolder(name)))
        return false;
    return isRegularFile(addOnFolder(name) + "/" + entryScript) ||
           isRegularFile(addOnFolder(name) + "/" + blocklandScript);
}

// The entries directly in "Add-ons" that are folders (links followed) with add-on names, in the
// order the file system gives; an unreadable folder gives none.
std::vector<std::string> addOnFolderNames() {
    std::vector<std::string> names;
    std::error_code problem;
    // The constructor and increment() both report through `problem`, so an error ends the loop
    // with the names found so far instead of throwing.
    for (fs::directory_iterator it(addOnsFolder, problem), end; !problem && it != end; it.increment(problem)) {
        std::error_code statusProblem;
        std::string name = it->path().filename().string();
        // A separate error code for the entry: one whose type cannot be read is passed over, while
        // an error in `problem` would end the walk.
        if (isAddOnFolderName(name) && it->is_directory(statusProblem))
            names.push_back(std::move(name));
    }
    return names;
}

// Unpacks every ".zip" archive directly in "Add-ons" into the folder named after it, and deletes
// the archives that unpacked. An archive whose folder exists stays, and so does one that fails.
void installZippedAddOns() {
    LogScope scope("installZippedAddOns");
    // Collected before the first one is unpacked, because unpacking adds folders to "Add-ons" and
    // removing archives takes entries away, and a directory walk need not cope with changes under
    // it.
    std::vector<fs::path> archives;
    std::error_code problem;
    for (fs::directory_iterator it(addOnsFolder, problem), end; !problem && it != end; it.increment(problem)) {
        std::error_code statusProblem;
        if (it->is_regular_file(statusProblem) && lowercase(it->path().extension().string()) == ".zip")
            archives.push_back(it->path());
    }
    for (fs::path const& archive : archives) {
        std::string path = archive.generic_string();
        // Only the last extension goes: "Tools.v2.zip" unpacks into "Tools.v2".
        std::string stem = archive.stem().string();
        if (!isAddOnFolderName(stem)) {
            error("Can't unpack " + path + ": \"" + stem + "\" isn't an add-on name");
            continue;
        }
        std::string folder = addOnFolder(stem);
        std::error_code statusProblem;
        // symlink_status looks at the link itself, so a link whose target is gone still counts as
        // being there and nothing is unpacked through it.
        if (fs::exists(fs::symlink_status(folder, statusProblem))) {
            error("Not unpacking " + path + ": " + folder + " is already there. Delete one or the other");
            continue;
        }
        std::string reason;
        if (!extractZipFile(path, folder, reason)) {
            error("Could not unpack " + path + ": " + reason);
            continue;
        }
        info("Unpacked the add-on " + stem + " out of " + archive.filename().string());
        // A failed delete is ignored here. The next scan then finds the folder beside the archive
        // and logs that it is not unpacking it.
        std::error_code removeProblem;
        fs::remove(archive, removeProblem);
    }
}

// One record per entry, in order; `withShapes` walks each folder for brick shapes too.
std::vector<AddOnListing> makeListing(std::vector<AddOnSetting> const& settings, bool withShapes) {
    // Record i describes settings[i]; installAddOns relies on this when it copies the flags back
    // by index.
    std::vector<AddOnListing> listing;
    listing.reserve(settings.size());
    for (AddOnSetting const& setting : settings) {
        AddOnListing record;
        record.name = setting.name;
        record.enabled = setting.enabled;
        record.hasScript = hasEntryScript(setting.name);
        // The && keeps hasBrickShapes from walking the folder when the caller does not ask for
        // shapes.
        record.hasShapes = withShapes && hasBrickShapes(setting.name);
        if (record.hasScript)
            record.requirements = getAddOnRequirements(setting.name);
        listing.push_back(std::move(record));
    }
    return listing;
}

// Switches on every entry of exactly that name, or appends one that is on.
void switchOn(std::vector<AddOnSetting>& settings, std::string const& name) {
    // There is no early exit: the list file may hold a name twice, and installAddOns goes by the
    // first line, so each of them has to say the same.
    bool found = false;
    for (AddOnSetting& setting : settings) {
        if (setting.name == name) {
            setting.enabled = true;
            found = true;
        }
    }
    if (!found)
        settings.push_back({name, true});
}

// The add-ons that are on pull in what they need: in list order, each one that is on by now
// (also when an earlier one just turned it on) turns on its requirements.
void enableListedRequirements(std::vector<AddOnListing>& listing) {
    // Shared by the whole pass, so an add-on that several others lack is logged once, with the
    // first one that needs it.
    std::set<std::string> reported;
    // One pass is enough although a later entry can turn on an earlier one, because
    // enableAddOnRequirements follows requirements to the end. With A off, B on, B needing A and A
    // needing C, the turn of B switches on both A and C.
    for (size_t i = 0; i < listing.size(); i++) {
        if (!listing[i].enabled || !listing[i].hasScript)
            continue;
        std::string const name = listing[i].name;
        std::vector<std::string> enabledNames, missingNames;
        enableAddOnRequirements(listing, name, enabledNames, missingNames);
        if (!enabledNames.empty())
            info("Turned on " + addOnNameList(enabledNames) + " in " + addOnsList + ", which " + name + " needs");
        for (std::string const& missing : missingNames) {
            if (reported.insert(missing).second)
                error(name + " needs the add-on " + missing + ", which isn't in the " + addOnsFolder + " folder");
        }
    }
}

} // namespace

bool isAddOnFolderName(std::string const& name) {
    // The limit counts bytes, so a name in UTF-8 with accented letters reaches it with fewer than
    // 128 characters.
    if (name.empty() || name.size() > 128 || name == "." || name == "..")
        return false;
    // Read as unsigned char, since where char is signed the bytes from 128 up would be negative,
    // fall below 32 and rule out names that are not plain ASCII.
    for (unsigned char c : name) {
        if (c < 32 || c == 127 || c == '/' || c == '\\' || c == ':')
            return false;
    }
    // Tabs are below 32; the reader of the list trims blanks, so such a name would not read back.
    return name.front() != ' ' && name.back() != ' ';
}

std::string addOnFolder(std::string const& name) { return std::string(addOnsFolder) + "/" + name; }

bool hasEntryScript(std::string const& name) { return isRegularFile(addOnFolder(name) + "/" + entryScript); }

// Stops at the first match, so the full walk is paid for by folders without shapes. An error on
// the way ends the loop and gives false unless a shape was found before it.
bool hasBrickShapes(std::string const& name) {
    std::error_code problem;
    fs::recursive_directory_iterator walk(addOnFolder(name), fs::directory_options::skip_permission_denied, problem);
    for (; !problem && walk != fs::recursive_directory_iterator(); walk.increment(problem)) {
        std::error_code statusProblem;
        if (walk->is_regular_file(statusProblem) && lowercase(walk->path().extension().string()) == ".blb")
            return true;
    }
    return false;
}

std::vector<AddOnSetting> readAddOnList() {
    LogScope scope("readAddOnList");
    std::vector<AddOnSetting> result;
    // Binary mode leaves the bytes as they are on every platform; the "\r" of Windows line ends is
    // trimmed below with the blanks.
    std::ifstream file(addOnsList, std::ios::binary);
    if (!file)
        return result;
    std::string line;
    while (std::getline(file, line)) {
        while (!line.empty() && (line.back() == '\t' || line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos)
            continue;
        line.erase(0, start);
        if (line[0] == ';' || line[0] == '#')
            continue;
        // Splits at the last blank because names may contain blanks: "Brick Large Cubes true"
        // gives the name "Brick Large Cubes" and the value "true".
        size_t split = line.find_last_of(" \t");
        if (split == std::string::npos) {
            error("Skipping \"" + line + "\" in " + addOnsList + ": expected a name then true or false");
            continue;
        }
        std::string name = line.substr(0, split);
        // With several blanks before the value the split leaves some on the name, which
        // isAddOnFolderName would refuse.
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.pop_back();
        std::string value = lowercase(line.substr(split + 1));
        if (!isAddOnFolderName(name)) {
            error("Skipping \"" + name + "\" in " + addOnsList + ": that isn't an add-on name");
            continue;
        }
        result.push_back({name, value == "true" || value == "1" || value == "yes" || value == "on"});
    }
    return result;
}

void writeAddOnList(std::vector<AddOnSetting> const& settings) {
    LogScope scope("writeAddOnList");
    std::string text = listHeader;
    for (AddOnSetting const& setting : settings)
        text += setting.name + (setting.enabled ? " true\n" : " false\n");
    // The text is compared with what is on disk first, so a start that changes nothing leaves the
    // file and its time stamp alone.
    std::vector<unsigned char> present;
    if (readRegularFile(addOnsList, text.size(), present) && present.size() == text.size() &&
        std::equal(present.begin(), present.end(), text.begin()))
        return;
    // A half-written list would switch every add-on back on at the next start, so the new list
    // goes to a temporary file beside it and replaces it only when complete.
    std::string problem;
    // The folder is tested before writeFileAtomic is called, so a missing "Add-ons" ends in the
    // error below. Mode 0644 lets the owner write and others read.
    if (!isDirectory(addOnsFolder) || !writeFileAtomic(addOnsList, text, 0644, &problem)) {
        error(std::string("Could not write ") + addOnsList);
        if (!problem.empty())
            debug(problem);
    }
}

void installAddOns() {
    if (addOnsInstalled)
        return;
    // Set before the work, not after it: whatever happens below, later calls from getAddOnListing
    // and setAddOnsEnabled return at once and use the list as it stands.
    addOnsInstalled = true;
    LogScope scope("installAddOns");
    if (!isDirectory(addOnsFolder)) {
        info(std::string("No ") + addOnsFolder + " folder, so no add-ons to load");
        return;
    }
    // Must come before the folders are listed, so that add-ons that have just been unpacked join
    // the list in this same scan.
    installZippedAddOns();

    std::vector<std::string> folders;
    for (std::string& name : addOnFolderNames()) {
        if (isListedAddOn(name))
            folders.push_back(std::move(name));
    }
    // The file system gives folders in no fixed order; sorting makes the order in which new
    // add-ons are appended, and so their load order, the same on each machine.
    std::sort(folders.begin(), folders.end());
    std::set<std::string> const present(folders.begin(), folders.end());

    // Listed add-ons keep their place and state (the first line of a name wins); lines for
    // folders that are gone drop out; new folders join at the end, on.
    std::vector<AddOnSetting> settings;
    // Serves twice: insert() fails for a repeated name, which drops the later line, and the loop
    // after it uses the set to tell new folders from listed ones. With the lines "B false", "A
    // true", "B true" and the folders A, B and C, the result is B off, A on, C on.
    std::set<std::string> kept;
    for (AddOnSetting const& setting : readAddOnList()) {
        if (present.count(setting.name) && kept.insert(setting.name).second)
            settings.push_back(setting);
    }
    for (std::string const& name : folders) {
        if (kept.count(name))
            continue;
        settings.push_back({name, true});
        info("New add-on " + name + ", enabled in " + addOnsList);
    }

    // Shapes are left out because only the flags and requirements matter here, and looking for
    // shapes would walk through the add-on folders at startup.
    std::vector<AddOnListing> listing = makeListing(settings, false);
    enableListedRequirements(listing);
    // The requirements were switched on in the copy, so the flags go back by index; the listing
    // was made from `settings` and its order has not changed.
    for (size_t i = 0; i < settings.size(); i++)
        settings[i].enabled = listing[i].enabled;
    // Written before the move below, which leaves `settings` without its entries.
    writeAddOnList(settings);
    addOnSettings = std::move(settings);
}

bool addOnEnabled(std::string const& name) {
    for (AddOnSetting const& setting : addOnSettings) {
        if (setting.name == name)
            return setting.enabled;
    }
    // Folders without a script at their top level never enter the list, so there is no entry that
    // could switch them off.
    return true;
}

// Nothing is cached apart from the list: each call looks at the scripts and walks the folders on
// disk again, so the answer follows changes made there since the scan.
std::vector<AddOnListing> getAddOnListing() {
    installAddOns();
    return makeListing(addOnSettings, true);
}

bool setAddOnsEnabled(std::vector<AddOnListing> const& listing) {
    LogScope scope("setAddOnsEnabled");
    installAddOns();
    bool changed = false;
    for (AddOnListing const& record : listing) {
        // Looks for an entry with this name and a different flag. Finding none means that the flag
        // already agrees or that the name is not in the list, and the record is passed over in
        // both cases.
        auto setting = std::find_if(addOnSettings.begin(), addOnSettings.end(), [&](AddOnSetting const& entry) {
            return entry.name == record.name && entry.enabled != record.enabled;
        });
        if (setting == addOnSettings.end())
            continue;
        setting->enabled = record.enabled;
        changed = true;
        info(std::string(record.enabled ? "Enabled" : "Disabled") + " the add-on " + record.name + " in " + addOnsList);
    }
    if (!changed)
        return false;
    // Lines of the file that the list does not know keep their place and value.
    std::vector<AddOnSetting> file = readAddOnList();
    for (AddOnSetting const& setting : addOnSettings) {
        bool found = false;
        // No early exit, so repeated lines of one name all get the new flag, and it does not
        // matter which of them the next scan goes by.
        for (AddOnSetting& entry : file) {
            if (entry.name == setting.name) {
                entry.enabled = setting.enabled;
                found = true;
            }
        }
        // Happens when the file was deleted or edited while the program ran; the entry is put back
        // at the end.
        if (!found)
            file.push_back(setting);
    }
    writeAddOnList(file);
    return true;
}

// Walks the requirements depth first with a stack instead of recursion. If Gun needs Sound and
// Effects, and Effects needs Smoke, then Sound and Effects are turned on in that order, Effects is
// taken off the stack first, and Smoke follows.
void enableAddOnRequirements(std::vector<AddOnListing>& listing, std::string const& name,
                             std::vector<std::string>& enabledNames, std::vector<std::string>& missingNames) {
    // The first record of each lower-cased name.
    std::unordered_map<std::string, size_t> records;
    // emplace leaves an existing key alone, so of two names that differ only in case the earlier
    // record is used.
    for (size_t i = 0; i < listing.size(); i++)
        records.emplace(lowercase(listing[i].name), i);
    auto const own = records.find(lowercase(name));
    // listing.size() stands for "no record": it equals no valid index, so the comparison below
    // then holds nothing back.
    size_t const ownRecord = own == records.end() ? listing.size() : own->second;

    std::vector<std::string> pending{name};
    std::set<std::string> visited;
    while (!pending.empty()) {
        std::string current = std::move(pending.back());
        pending.pop_back();
        std::string key = lowercase(current);
        // Ends cycles such as A needing B and B needing A. Keys are lower-cased, so two spellings
        // of a name count as one.
        if (!visited.insert(key).second)
            continue;
        // Only the starting name can lack a record, since the names pushed below are taken from
        // the listing.
        auto record = records.find(key);
        if (record == records.end())
            continue;
        std::vector<std::string> const requirements = listing[record->second].requirements;
        for (std::string const& required : requirements) {
            auto found = records.find(lowercase(required));
            if (found == records.end()) {
                if (!contains(missingNames, required))
                    missingNames.push_back(required);
                continue;
            }
            AddOnListing& requiredRecord = listing[found->second];
            // The starting add-on can come up here through a cycle; the index test leaves its flag
            // as the caller set it.
            if (!requiredRecord.enabled && found->second != ownRecord) {
                requiredRecord.enabled = true;
                // A record is turned on at most once per call, so this matters when the caller
                // passes in a list that already has names.
                if (!contains(enabledNames, requiredRecord.name))
                    enabledNames.push_back(requiredRecord.name);
            }
            // Pushed even when it was already on, because something it needs may still be off:
            // with A needing B, B on, B needing C and C off, C is reached only through B.
            pending.push_back(requiredRecord.name);
        }
    }
}

void enableAddOnRequirementsInList(std::string const& name, std::vector<std::string>& enabledNames,
                                   std::vector<std::string>& missingNames) {
    std::vector<AddOnListing> listing = getAddOnListing();
    enableAddOnRequirements(listing, name, enabledNames, missingNames);
    // Until this call the changes exist only in the local listing; setAddOnsEnabled carries them
    // into the shared list and the file.
    if (!enabledNames.empty())
        setAddOnsEnabled(listing);
}

bool installDownloadedAddOn(std::string const& name, std::string const& archivePath, std::string& errorText,
                            bool& hasShapes) {
    LogScope scope("installDownloadedAddOn");
    // Set first, so the caller gets a defined value on the failing paths too.
    hasShapes = false;
    if (!isAddOnFolderName(name)) {
        errorText = "\"" + name + "\" isn't an add-on name.";
        return false;
    }
    std::string const folder = addOnFolder(name);
    std::error_code problem;
    if (fs::exists(fs::symlink_status(folder, problem))) {
        errorText = folder + " is already there.";
        return false;
    }
    fs::create_directories(addOnsFolder, problem);
    if (!extractZipFile(archivePath, folder, errorText)) {
        // The check above found nothing at this path, so what is removed can only come from this
        // attempt. Left in place, it would make the next try fail with "is already there".
        fs::remove_all(folder, problem);
        return false;
    }
    fs::remove(archivePath, problem);
    hasShapes = hasBrickShapes(name);

    if (!addOnsInstalled) {
        // The scan finds the new folder and adds it as a new add-on.
        installAddOns();
        return true;
    }
    // A folder without a script is not listed; addOnEnabled already counts it as on.
    if (isListedAddOn(name)) {
        // The file is read again instead of being written from memory, so lines that the list in
        // memory does not have are kept.
        std::vector<AddOnSetting> file = readAddOnList();
        switchOn(file, name);
        writeAddOnList(file);
        // The same change in memory, since installAddOns will not scan again in this run.
        switchOn(addOnSettings, name);
        info("Installed the add-on " + name + ", enabled in " + addOnsList);
    }
    return true;
}

std::string addOnNameList(std::vector<std::string> const& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); i++) {
        // The separator goes in front of each name but the first: with three names, ", " before
        // the second and " and " before the third; with two, just " and ".
        if (i > 0)
            text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

std::string requiredAddOnsEnabledNote(size_t count) {
    return "Enabled " + std::to_string(count) + " required add-on" + (count == 1 ? "" : "s");
}

// A reference to the live list, not a copy: a later scan or installation may move its entries, so
// pointers and iterators into it must not be kept.
std::vector<AddOnSetting> const& getAddOnSettings() { return addOnSettings; }

// Both must go together: with the flag still set, installAddOns would return at once and leave the
// list empty.
void resetAddOnsForTesting() {
    addOnSettings.clear();
    addOnsInstalled = false;
}

} // namespace qvl::content
