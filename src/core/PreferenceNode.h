#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace qvl {

// The kind of a preference; the number is part of no file (the file holds the type word).
enum class PreferenceType : uint32_t {
    String = 0,
    Boolean = 1,
    Integer = 2, // enumerated choices too: the index of the chosen text
    Float = 3,
    Color = 4,
};

// One typed preference. The value is held twice: `valueText`, which every getter reads, and
// the typed field of its kind, which editors change; writing the tree copies the typed field
// back into the text.
struct PreferencePair {
    int32_t intValue = 0;
    float floatValue = 0.0f;
    bool boolValue = false;
    float maxValue = 0.0f; // for an enumerated preference the number of choices
    float minValue = 100.0f;
    float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    PreferenceType type = PreferenceType::String;
    std::string name;
    std::string valueText;
    std::string label; // empty: not shown in the settings window
    std::string tooltip;
    std::vector<std::string> enumChoices;

    float* getColorPtr() { return color; }
    float const* getColorPtr() const { return color; }

    // The value text made from the typed field of the kind.
    std::string typedValueText() const;
};

// One group of the settings tree; owns its subgroups and preferences.
struct PreferenceNode {
    PreferenceNode* parent = nullptr;
    std::string name;
    std::string path; // names from the root down to this one joined by "/"; empty for the root
    std::vector<std::unique_ptr<PreferenceNode>> children;
    std::vector<std::unique_ptr<PreferencePair>> preferences;

    virtual ~PreferenceNode() = default;

    PreferencePair* findPreference(std::string const& preferenceName) const;
    PreferenceNode* findChild(std::string const& childName) const;

    // Parses one preference line (indentation included) and appends it to `node`. The line is
    // replaced by its left-trimmed copy. False when the line was refused (the reason is logged).
    bool readFromLine(std::string& line, int lineNumber, PreferenceNode* node);

    // Writes this node's line at depth - 1 tabs, its preferences at depth tabs, then its
    // children one deeper.
    void writeToFile(std::ostream& out, int depth) const;
    void writePreferences(std::ostream& out, int depth) const;
};

// The value texts of the file format: "%f" for floats, four
// "%f" numbers joined by blanks for colours.
std::string floatText(float value);
std::string colorText(float const color[4]);

} // namespace qvl
