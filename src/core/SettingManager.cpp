/*
 * Keeps a tree of named settings in memory, loads it from an indented text file and writes it
 * back, merging what others wrote to that file in between. readText builds the groups and
 * preferences, the add functions lay defaults, labels and ranges over what was loaded, and the
 * getters parse each preference's valueText. Groups are owned by their parents, while allNodes
 * lists them flat for flatten and the binding walk, so creating or removing one must update both.
 * readBytes and readValues hold the file as last read or written, and exportToFile compares
 * against them to tell outside changes from its own.
 */
#include "core/SettingManager.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>

#include "core/AtomicFile.h"
#include "core/FileLock.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"

namespace qvl {

// sourcePath is kept because exportToFile merges outside changes, locks the folder and keeps a
// .bad copy only when it writes to this same path.
SettingManager::SettingManager(std::string const& path) : sourcePath(path) {
    LogScope scope("SettingManager::SettingManager");
    debug("Parsing " + path);
    readFile(path);
}

SettingManager::SettingManager() = default;

SettingManager::~SettingManager() = default;

namespace {

// The whole file; false when it cannot be opened.
bool readWholeFile(std::string const& path, std::string& bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open())
        return false;
    std::ostringstream all;
    all << file.rdbuf();
    bytes = all.str();
    return true;
}

} // namespace

// When the file cannot be opened the baseline stays empty, so a file that turns up before the next
// export counts as all new: its settings are taken in, except those this tree already holds.
void SettingManager::readFile(std::string const& path) {
    std::string bytes;
    if (!readWholeFile(path, bytes)) {
        error("Could not open preferences file " + path);
        return;
    }
    readText(bytes);
    readBytes = bytes;
    for (auto const& [name, preference] : flatten())
        readValues[name] = preference->typedValueText();
}

// `depth` is the level of `current`, and a line with that many tabs belongs to it. A line with a
// further tab after its indentation is a preference, one without is a group name: "graphics"
// followed by "sky" indented one tab gives the groups graphics and graphics/sky. A structural
// error ends the reading but keeps what was built before it.
void SettingManager::readText(std::string const& text) {
    std::istringstream file(text);
    PreferenceNode* current = this;
    int depth = 0;
    std::vector<std::string> pathNames;
    int lineNumber = 0;
    int preferenceLines = 0;
    std::string line;

    auto stop = [this](std::string const& message) {
        error(message);
        readProblems = true;
    };

    while (true) {
        lineNumber++;
        line.clear();
        std::getline(file, line);
        // The end is also reported with a last line that has no newline, so that line is handled
        // first and the loop is left only at the bottom.
        bool atEnd = file.eof() || file.fail();
        std::string const number = std::to_string(lineNumber);

        // Only a # in the first column marks a comment; after a tab it is read like other text.
        // Blank lines leave the depth as it is.
        if (!line.empty() && line[0] != '#') {
            int tabs = 0;
            while (static_cast<size_t>(tabs) < line.size() && line[static_cast<size_t>(tabs)] == '\t')
                tabs++;

            if (tabs > depth + 1) {
                stop("Skipped a level of indentation at line " + number);
                return;
            }
            if (tabs == depth + 1) {
                if (current->children.empty()) {
                    stop("Indentation - attempt to add to child node failed because no child node existed on line " +
                         number);
                    return;
                }
                // A deeper line belongs to the group read last at this level, hence back().
                // pathNames grows and shrinks along with `current`, so it spells the path from the
                // root down to it.
                current = current->children.back().get();
                pathNames.push_back(current->name);
                depth = tabs;
            } else if (tabs < depth) {
                for (int climb = depth - tabs; climb > 0; climb--) {
                    if (!current->parent) {
                        stop("Somehow attempted to go back beyond root node on line " + number);
                        return;
                    }
                    current = current->parent;
                    pathNames.pop_back();
                }
                depth = tabs;
            }

            std::string rest = line.substr(static_cast<size_t>(tabs));
            if (rest.find('\t') != std::string::npos) {
                preferenceLines++;
                // A refused preference line is only flagged; it does not move `current`, so the
                // lines after it can still be placed.
                if (!readFromLine(line, lineNumber, current))
                    readProblems = true;
            } else {
                std::string name = lowercase(rest);
                if (name.empty()) {
                    stop("Unnamed node on line " + number);
                    return;
                }
                auto node = std::make_unique<PreferenceNode>();
                node->parent = current;
                node->name = name;
                for (std::string const& parentName : pathNames)
                    node->path += parentName + "/";
                node->path += name;
                // The plain pointer has to be taken before the move, which empties `node`. The
                // object itself stays where it is, so the entry holds until forgetSubtree takes it
                // out.
                allNodes.push_back(node.get());
                current->children.push_back(std::move(node));
            }
        }
        if (atEnd)
            break;
    }
    debug("Read " + std::to_string(preferenceLines) + " prefs from " + std::to_string(lineNumber) + " lines");
}

// Cuts each group from `path` as it descends, so "graphics/sky/clouds" ends at the sky group with
// `path` left as "clouds". A path without a slash gives the root. On null, `path` is left partly
// consumed.
PreferenceNode* SettingManager::findNode(std::string& path) const {
    PreferenceNode const* current = this;
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/')) {
        current = current->findChild(path.substr(0, slash));
        if (!current)
            return nullptr;
        path.erase(0, slash + 1);
    }
    return const_cast<PreferenceNode*>(current);
}

PreferencePair* SettingManager::getPreference(std::string path) const {
    path = lowercase(std::move(path));
    PreferenceNode* node = findNode(path);
    return node ? node->findPreference(path) : nullptr;
}

std::string SettingManager::getString(std::string const& path) const {
    PreferencePair* preference = getPreference(path);
    return preference ? preference->valueText : std::string();
}

// Parses the leading number of valueText and ignores the rest: "12.7" gives 12, and text that
// starts with no number gives 0.
int SettingManager::getInt(std::string const& path) const {
    PreferencePair* preference = getPreference(path);
    if (!preference)
        return 0;
    long value = std::strtol(preference->valueText.c_str(), nullptr, 10);
    // Beyond the 32-bit range the value saturates rather than wrapping to a surprise.
    return static_cast<int>(std::clamp<long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

float SettingManager::getFloat(std::string const& path) const {
    PreferencePair* preference = getPreference(path);
    return preference ? static_cast<float>(std::strtod(preference->valueText.c_str(), nullptr)) : 0.0f;
}

bool SettingManager::getBool(std::string const& path) const {
    PreferencePair* preference = getPreference(path);
    return preference && preference->valueText == "true";
}

// Parts are separated by whitespace and missing ones keep 1: "0.5 0.2" gives (0.5, 0.2, 1, 1). A
// part that is not a number becomes 0 without stopping those after it.
glm::vec4 SettingManager::getColor(std::string const& path) const {
    glm::vec4 color(1.0f, 1.0f, 1.0f, 1.0f);
    PreferencePair* preference = getPreference(path);
    if (!preference)
        return color;
    std::istringstream tokens(preference->valueText);
    std::string token;
    for (int i = 0; i < 4 && (tokens >> token); i++)
        color[i] = static_cast<float>(std::strtod(token.c_str(), nullptr));
    return color;
}

int SettingManager::getClampedInt(std::string const& path) const {
    PreferencePair* preference = getPreference(path);
    if (!preference)
        return 0;
    int value = getInt(path);
    double low = preference->minValue;
    // addEnum stores the number of choices as maxValue, so the highest index is one less: 3
    // choices give the range 0 to 2.
    double high = preference->enumChoices.empty() ? preference->maxValue : preference->maxValue - 1.0;
    // The negated comparison catches a NaN bound as well as a reversed range; either way the value
    // is returned unlimited.
    if (!(low <= high))
        return value;
    // The bounds are rounded inward, so 0.5 to 3.7 becomes 1 to 3. They are clamped before the
    // cast because converting a double beyond the range of int is undefined.
    int lowInt = static_cast<int>(std::ceil(std::clamp(low, -2147483648.0, 2147483647.0)));
    int highInt = static_cast<int>(std::floor(std::clamp(high, -2147483648.0, 2147483647.0)));
    // A range without a whole number, such as 0.2 to 0.8, arrives here as 1 and 0, and std::clamp
    // is undefined for reversed bounds.
    if (lowInt > highInt)
        return lowInt;
    return std::clamp(value, lowInt, highInt);
}

float SettingManager::getClampedFloat(std::string const& path) const {
    PreferencePair* preference = getPreference(path);
    if (!preference)
        return 0.0f;
    float value = getFloat(path);
    if (!(preference->minValue <= preference->maxValue))
        return std::isfinite(value) ? value : 0.0f;
    // strtod accepts "nan" and "inf", so edited text can bring either here, and std::clamp would
    // hand NaN back unchanged.
    if (!std::isfinite(value))
        return preference->minValue;
    return std::clamp(value, preference->minValue, preference->maxValue);
}

void SettingManager::setTooltip(std::string path, std::string const& text) {
    if (PreferencePair* preference = getPreference(std::move(path)))
        preference->tooltip = text;
}

// Makes the groups that are missing and leaves the last name in `path`: "graphics/sky" gives the
// graphics group and "sky". One trailing slash is dropped first, so "graphics/sky/" gives the
// same. Names are not lower-cased here while lookups lower-case theirs, so callers should pass
// lower case.
PreferenceNode* SettingManager::createPathTo(std::string& path) {
    if (path.empty())
        return this;
    if (path.back() == '/')
        path.pop_back();
    if (path.empty())
        return this;
    PreferenceNode* current = this;
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/')) {
        std::string groupName = path.substr(0, slash);
        PreferenceNode* child = current->findChild(groupName);
        if (!child) {
            auto node = std::make_unique<PreferenceNode>();
            node->parent = current;
            node->name = groupName;
            node->path = current->path.empty() ? groupName : current->path + "/" + groupName;
            child = node.get();
            allNodes.push_back(child);
            current->children.push_back(std::move(node));
        }
        current = child;
        path.erase(0, slash + 1);
    }
    return current;
}

// `created` tells the add functions whether the type and default are theirs to set or a stored
// value is already there.
PreferencePair* SettingManager::findOrAdd(std::string& path, bool& created) {
    PreferenceNode* node = createPathTo(path);
    if (PreferencePair* existing = node->findPreference(path)) {
        created = false;
        return existing;
    }
    auto preference = std::make_unique<PreferencePair>();
    preference->name = path;
    PreferencePair* made = preference.get();
    node->preferences.push_back(std::move(preference));
    created = true;
    return made;
}

void SettingManager::addInt(std::string path, int defaultValue, bool overwrite, std::string const& label, float minimum,
                            float maximum) {
    bool created = false;
    PreferencePair* preference = findOrAdd(path, created);
    if (created)
        preference->type = PreferenceType::Integer;
    // The typed field and valueText have to be set together: the getters read the text, while
    // exportToFile replaces it with typedValueText().
    if (created || overwrite) {
        preference->intValue = defaultValue;
        preference->valueText = std::to_string(defaultValue);
    }
    preference->label = label;
    preference->minValue = minimum;
    preference->maxValue = maximum;
}

void SettingManager::addFloat(std::string path, float defaultValue, bool overwrite, std::string const& label,
                              float minimum, float maximum) {
    bool created = false;
    PreferencePair* preference = findOrAdd(path, created);
    if (created)
        preference->type = PreferenceType::Float;
    if (created || overwrite) {
        preference->floatValue = defaultValue;
        preference->valueText = floatText(defaultValue);
    }
    preference->label = label;
    preference->minValue = minimum;
    preference->maxValue = maximum;
}

void SettingManager::addBool(std::string path, bool defaultValue, bool overwrite, std::string const& label) {
    bool created = false;
    PreferencePair* preference = findOrAdd(path, created);
    if (created)
        preference->type = PreferenceType::Boolean;
    if (created || overwrite) {
        preference->boolValue = defaultValue;
        preference->valueText = defaultValue ? "true" : "false";
    }
    preference->label = label;
}

void SettingManager::addString(std::string path, std::string const& defaultValue, bool overwrite,
                               std::string const& label) {
    bool created = false;
    PreferencePair* preference = findOrAdd(path, created);
    if (created || overwrite)
        preference->valueText = defaultValue;
    preference->label = label;
}

void SettingManager::addColor(std::string path, glm::vec4 defaultValue, bool overwrite, std::string const& label) {
    bool created = false;
    PreferencePair* preference = findOrAdd(path, created);
    if (created || overwrite) {
        for (int i = 0; i < 4; i++)
            preference->color[i] = defaultValue[i];
        preference->valueText = colorText(preference->color);
    }
    preference->type = PreferenceType::Color;
    preference->label = label;
}

// There is no overwrite option: a stored index is kept, and only the label, range and choices are
// renewed.
void SettingManager::addEnum(std::string path, int defaultIndex, std::string const& label,
                             std::vector<std::string>&& choices) {
    bool created = false;
    PreferencePair* preference = findOrAdd(path, created);
    if (created) {
        preference->type = PreferenceType::Integer;
        preference->intValue = defaultIndex;
        preference->valueText = std::to_string(defaultIndex);
    }
    preference->label = label;
    preference->minValue = 0.0f;
    // The size has to be read before the move below gives `choices` away. It is one past the last
    // index, which getClampedInt allows for.
    preference->maxValue = static_cast<float>(choices.size());
    preference->enumChoices = std::move(choices);
}

// Has to run before the subtree is destroyed, since allNodes holds plain pointers that flatten and
// the binding walk follow.
void SettingManager::forgetSubtree(PreferenceNode* node) {
    for (auto const& child : node->children)
        forgetSubtree(child.get());
    allNodes.erase(std::remove(allNodes.begin(), allNodes.end(), node), allNodes.end());
}

// Preferences are searched before groups, so when both share the name only the preference goes.
bool SettingManager::remove(std::string path) {
    path = lowercase(std::move(path));
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    PreferenceNode* node = findNode(path);
    if (!node)
        return false;
    // The binding walk keeps indices into allNodes and a preference list, which a deletion shifts,
    // so it is put back to the start.
    startPreferenceBindingSearch();

    auto& preferences = node->preferences;
    for (auto it = preferences.begin(); it != preferences.end(); ++it) {
        if ((*it)->name == path) {
            preferences.erase(it);
            return true;
        }
    }
    auto& children = node->children;
    for (auto it = children.begin(); it != children.end(); ++it) {
        if ((*it)->name == path) {
            forgetSubtree(it->get());
            children.erase(it);
            return true;
        }
    }
    return false;
}

void SettingManager::startPreferenceBindingSearch() {
    bindingPreferenceIndex = 0;
    bindingNodeIndex = 0;
}

// Follows allNodes, which does not contain the root, and steps over groups without preferences.
// `nodePath` is left untouched when the walk is over.
PreferencePair* SettingManager::nextPreferenceBinding(std::string& nodePath) {
    while (bindingNodeIndex >= 0 && static_cast<size_t>(bindingNodeIndex) < allNodes.size()) {
        PreferenceNode* node = allNodes[static_cast<size_t>(bindingNodeIndex)];
        if (static_cast<size_t>(bindingPreferenceIndex) < node->preferences.size()) {
            nodePath = node->path;
            return node->preferences[static_cast<size_t>(bindingPreferenceIndex++)].get();
        }
        bindingNodeIndex++;
        bindingPreferenceIndex = 0;
    }
    return nullptr;
}

void SettingManager::writePreferenceWarningToFile(std::ostream& out) {
    out << "#\tThis is a comment line, any line with a # will be ignored.\n"
        << "#\tBy default comments will be written over next time settings are saved.\n"
        << "#\tIt is not recomended to edit these settings files manually.\n"
        << "#\tThe formatting and whitespace is very specific and should not be changed\n";
}

std::string SettingManager::toFileText() const {
    std::ostringstream out;
    writePreferenceWarningToFile(out);
    writePreferences(out, 0);
    for (auto const& child : children)
        child->writeToFile(out, 1);
    return out.str();
}

namespace {

void refreshValueTexts(PreferenceNode const& node) {
    for (auto const& preference : node.preferences)
        preference->valueText = preference->typedValueText();
    for (auto const& child : node.children)
        refreshValueTexts(*child);
}

} // namespace

// Root settings appear under their bare names. The pointers belong to the tree and dangle once
// their preference is removed.
std::map<std::string, PreferencePair const*> SettingManager::flatten() const {
    std::map<std::string, PreferencePair const*> all;
    auto addAll = [&all](PreferenceNode const& node) {
        for (auto const& preference : node.preferences)
            all.emplace(node.path.empty() ? preference->name : node.path + "/" + preference->name, preference.get());
    };
    addAll(*this);
    for (PreferenceNode const* node : allNodes)
        addAll(*node);
    return all;
}

// Makes the written file the new baseline, so the next export finds equal bytes and skips the
// merge. readValues is cleared first, or names removed since would still count as known.
void SettingManager::rememberAsWritten(std::string const& text) {
    readBytes = text;
    readValues.clear();
    for (auto const& [name, preference] : flatten())
        readValues[name] = preference->typedValueText();
}

// A three-way merge by setting name between readValues as the common start, the file's present
// text and this tree. If 5 was read and the file now says 8, a tree still at 5 takes the 8, while
// a tree at 7 keeps 7 and counts it in keptOwn.
void SettingManager::takeChangesOf(std::string const& current, std::string const& path) {
    SettingManager theirs;
    theirs.readText(current);
    std::map<std::string, PreferencePair const*> const theirValues = theirs.flatten();
    // A file left with no setting at all was emptied or cut off, not edited by another copy, which
    // always writes its whole set: taking its "removals" would forget everything held here.
    if (theirValues.empty()) {
        info(path + " holds no settings any more; writing this program's own");
        return;
    }
    std::map<std::string, PreferencePair const*> const ours = flatten();
    int taken = 0, keptOwn = 0;
    // When a lookup fails, the setting was changed here only if exactly one of them did: it was
    // added or removed in this tree. When both fail it is unknown here and counts as unchanged, so
    // a new setting from the file can be taken.
    auto changedByUs = [&](std::string const& name) {
        auto read = readValues.find(name);
        auto own = ours.find(name);
        if (own == ours.end() || read == readValues.end())
            return (own == ours.end()) != (read == readValues.end());
        return own->second->typedValueText() != read->second;
    };
    for (auto const& [name, their] : theirValues) {
        auto read = readValues.find(name);
        std::string const theirText = their->typedValueText();
        if (read != readValues.end() && read->second == theirText)
            continue; // not changed by them
        if (changedByUs(name)) {
            auto own = ours.find(name);
            keptOwn += own == ours.end() || own->second->typedValueText() != theirText;
            continue;
        }
        PreferencePair* mine = getPreference(name);
        if (!mine) {
            std::string last = name;
            PreferenceNode* node = createPathTo(last);
            auto copy = std::make_unique<PreferencePair>(*their);
            copy->name = last;
            node->preferences.push_back(std::move(copy));
        } else if (mine->type == their->type) {
            // Only the value is taken over; label, range, choices and tooltip stay as declared in
            // this tree.
            mine->valueText = theirText;
            mine->intValue = their->intValue;
            mine->floatValue = their->floatValue;
            mine->boolValue = their->boolValue;
            std::copy(std::begin(their->color), std::end(their->color), std::begin(mine->color));
        } else {
            continue; // a setting of another kind there: this copy's declaration holds
        }
        taken++;
    }
    for (auto const& [name, value] : readValues) {
        if (theirValues.count(name))
            continue;
        // Removed there (a log-out forgets the account): gone here too unless changed here.
        if (changedByUs(name)) {
            keptOwn += ours.count(name) != 0;
        } else if (ours.count(name)) {
            // The pointer in `ours` for this name dangles from here on; it is not read again
            // because readValues holds each name once.
            remove(name);
            taken++;
        }
    }
    if (taken == 0 && keptOwn == 0)
        return; // written anew with the same values
    info(path + " was changed by another program since this one read it: took " + std::to_string(taken) +
         " of its changes" +
         (keptOwn > 0 ? ", kept this one's value of " + std::to_string(keptOwn) + " that both changed" : ""));
}

// The order of steps matters: an unreadable original is set aside before the write replaces it,
// and outside changes are merged before the text is made.
bool SettingManager::exportToFile(std::string const& path) {
    refreshValueTexts(*this);

    if (readProblems && !keptBadCopy && path == sourcePath) {
        std::error_code ec;
        std::filesystem::copy_file(path, path + ".bad", std::filesystem::copy_options::overwrite_existing, ec);
        if (ec)
            error("Could not keep a copy of the unreadable " + path + ": " + ec.message());
        else
            info("Kept the unreadable " + path + " as " + path + ".bad");
        // By a later save the file is the rewritten one, and copying again would put that over the
        // .bad file.
        keptBadCopy = true;
    }

    // Declared outside the block below so that the lock object lives through the write and
    // rememberAsWritten.
    std::optional<FileLock> folderLock;
    // An export to another path neither merges nor moves the baseline.
    bool const ownFile = !sourcePath.empty() && path == sourcePath;
    if (ownFile) {
        std::string folder = std::filesystem::path(path).parent_path().string();
        folderLock = FileLock::lockFolder(folder.empty() ? "." : folder, std::chrono::seconds(2));
        std::string current;
        // Equal bytes mean there is nothing to merge. A file that cannot be opened skips the merge
        // too, and the tree is written as it stands.
        if (readWholeFile(path, current) && current != readBytes) {
            takeChangesOf(current, path);
            refreshValueTexts(*this);
        }
    }

    std::string const text = toFileText();
    std::string problem;
    if (!writeFileAtomic(path, text, 0600, &problem)) {
        error("Could not open file " + path + " for exporting preferences. (" + problem + ")");
        return false;
    }
    // Done only after a successful write; after a failed one the old baseline is still the one to
    // compare with.
    if (ownFile)
        rememberAsWritten(text);
    return true;
}

} // namespace qvl
