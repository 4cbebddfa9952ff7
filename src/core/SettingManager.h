#pragma once

#include <glm/vec4.hpp>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/PreferenceNode.h"

namespace qvl {

// The typed settings tree of one settings file ("Config/settings.txt", "Config/state.txt",
// "Config/sky.txt"), addressed by lower-case paths such as "graphics/drawdistance".
// The file is read once, in the constructor, and written whole by exportToFile.
// Main thread only; shared by shared pointer, never copied.
class SettingManager : public PreferenceNode {
public:
    // Reads the file; an unreadable or missing file leaves the tree empty (and is logged).
    explicit SettingManager(std::string const& path);
    // An empty tree read from no file, to be filled and exported (a preset written whole).
    SettingManager();
    ~SettingManager() override;
    SettingManager(SettingManager const&) = delete;
    SettingManager& operator=(SettingManager const&) = delete;

    // Lookups lower-case the path. A missing path gives 0, 0.0, false, "" or white.
    PreferencePair* getPreference(std::string path) const;
    std::string getString(std::string const& path) const;
    std::string operator[](std::string const& path) const { return getString(path); }
    int getInt(std::string const& path) const;
    float getFloat(std::string const& path) const;
    bool getBool(std::string const& path) const;
    glm::vec4 getColor(std::string const& path) const;

    // The value limited to the preference's own range (an enumerated preference: 0 to the
    // number of choices less one), so that a value edited by hand out of range cannot size an
    // array or index past its choices. Use these wherever a setting sizes or indexes anything.
    // A missing path gives 0; a non-finite float gives the minimum.
    int getClampedInt(std::string const& path) const;
    float getClampedFloat(std::string const& path) const;

    void setTooltip(std::string path, std::string const& text);

    // Adders create a missing preference with its default, or renew the label and range of a
    // stored one, keeping its value unless `overwrite` is set. Paths are used as given.
    void addInt(std::string path, int defaultValue, bool overwrite, std::string const& label, float minimum,
                float maximum);
    void addFloat(std::string path, float defaultValue, bool overwrite, std::string const& label, float minimum,
                  float maximum);
    void addBool(std::string path, bool defaultValue, bool overwrite, std::string const& label);
    void addString(std::string path, std::string const& defaultValue, bool overwrite, std::string const& label);
    void addColor(std::string path, glm::vec4 defaultValue, bool overwrite, std::string const& label);
    void addEnum(std::string path, int defaultIndex, std::string const& label, std::vector<std::string>&& choices);

    // The node that holds the path's last name, made as needed; `path` is left holding that name.
    PreferenceNode* createPathTo(std::string& path);

    // Deletes a preference or a whole group. True when something was deleted.
    bool remove(std::string path);

    // Walks every preference: groups in creation order, root preferences last excluded.
    void startPreferenceBindingSearch();
    // The next preference, or null at the end; `nodePath` receives the path of its node.
    PreferencePair* nextPreferenceBinding(std::string& nodePath);

    // Writes the tree atomically (temporary file and rename), mode 0600 since the files may hold
    // account keys and passwords. When the tree was read from the same path and that file had
    // lines that could not be read, the original is kept first as path + ".bad", so that one
    // bad line never costs the user the rest of their file. False when nothing was written.
    //
    // Another copy of the game (a dedicated server and a client in one folder) or the user may
    // have changed the file since this tree read or last wrote it. Their changes are taken into
    // the tree first, setting by setting: a value, a new setting or a removed one that differs
    // from what this tree read is taken, unless this tree changed that same setting itself,
    // whose own value then wins. So nobody's change is written over unless both changed it.
    // The folder's lock keeps two copies from doing this at the same time.
    bool exportToFile(std::string const& path);
    static void writePreferenceWarningToFile(std::ostream& out);

    // The whole file as exportToFile would write it.
    std::string toFileText() const;

    // True when reading met a line it refused or stopped early.
    bool hadReadProblems() const { return readProblems; }

    std::vector<PreferenceNode*> const& getAllNodes() const { return allNodes; }

private:
    void readFile(std::string const& path);
    void readText(std::string const& text);
    // The typed value text of every preference by its whole path (the first of equal paths).
    std::map<std::string, PreferencePair const*> flatten() const;
    void rememberAsWritten(std::string const& text);
    // Takes into the tree what the file's text `current` changed against `readValues`.
    void takeChangesOf(std::string const& current, std::string const& path);
    PreferenceNode* findNode(std::string& path) const;
    PreferencePair* findOrAdd(std::string& path, bool& created);
    void forgetSubtree(PreferenceNode* node);

    int bindingPreferenceIndex = 0;
    int bindingNodeIndex = 0;
    std::vector<PreferenceNode*> allNodes;

    std::string sourcePath;
    bool readProblems = false;
    bool keptBadCopy = false;
    // The file's bytes and its typed values when this tree last read or wrote it.
    std::string readBytes;
    std::map<std::string, std::string> readValues;
};

} // namespace qvl
