/*
 * Converts a preference tree to and from tab-separated text, one line per group or preference,
 * indented by depth. readFromLine cuts a line at its tabs into name, type word, value and label,
 * plus a range for the two number kinds, and appends the result to the node it is given.
 * writeToFile goes the other way and recurses through the children. It prints valueText, not the
 * typed field, so an edited typed field reaches the output only once the result of typedValueText
 * has been stored in valueText.
 */
#include "core/PreferenceNode.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "core/Logger.h"
#include "core/StringFunctions.h"

namespace qvl {

namespace {

std::string printFloat(float value) {
    char buffer[64];
    int length = std::snprintf(buffer, sizeof(buffer), "%f", static_cast<double>(value));
    if (length < 0)
        return "0.000000";
    // snprintf returns the length of the whole text without its terminator, so a result equal to
    // the buffer size already means the text was cut.
    if (static_cast<size_t>(length) >= sizeof(buffer)) {
        std::string big(static_cast<size_t>(length) + 1, '\0');
        std::snprintf(big.data(), big.size(), "%f", static_cast<double>(value));
        big.resize(static_cast<size_t>(length));
        return big;
    }
    return std::string(buffer, static_cast<size_t>(length));
}

// The way a default output stream writes a double: "%g" with six significant digits.
std::string printRange(float value) {
    std::ostringstream out;
    // Large limits come out in exponent form, which strtod in readFromLine accepts: 1000000 is
    // written as 1e+06 and reads back as 1000000.
    out << static_cast<double>(value);
    return out.str();
}

// These words must stay among those readFromLine accepts. It also takes "vec" for a colour, so
// such a line is written back as "vec4".
std::string typeWord(PreferenceType type) {
    switch (type) {
    case PreferenceType::Boolean:
        return "boolean";
    case PreferenceType::Integer:
        return "integer";
    case PreferenceType::Float:
        return "float";
    case PreferenceType::Color:
        return "vec4";
    case PreferenceType::String:
        break;
    }
    return "string";
}

// Tabs and line feeds would split a field or start a new line on reading; the format has no
// escapes, so they are written as blanks.
std::string fieldText(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n')
            c = ' ';
    return text;
}

} // namespace

std::string colorText(float const color[4]) {
    return printFloat(color[0]) + " " + printFloat(color[1]) + " " + printFloat(color[2]) + " " + printFloat(color[3]);
}

std::string floatText(float value) { return printFloat(value); }

// Only builds the text; storing it in valueText is left to the caller. A string has no typed
// field, so its valueText is returned as it is.
std::string PreferencePair::typedValueText() const {
    switch (type) {
    case PreferenceType::Boolean:
        return boolValue ? "true" : "false";
    case PreferenceType::Integer:
        return std::to_string(intValue);
    case PreferenceType::Float:
        return printFloat(floatValue);
    case PreferenceType::Color:
        return colorText(color);
    case PreferenceType::String:
        break;
    }
    return valueText;
}

// The match is exact, and readFromLine stores names in lower case, so a name in capitals does not
// find a preference read from text. With duplicates the first one wins. The node keeps ownership
// of the result.
PreferencePair* PreferenceNode::findPreference(std::string const& preferenceName) const {
    for (auto const& preference : preferences)
        if (preference->name == preferenceName)
            return preference.get();
    return nullptr;
}

// Looks at direct children only, not at deeper levels.
PreferenceNode* PreferenceNode::findChild(std::string const& childName) const {
    for (auto const& child : children)
        if (child->name == childName)
            return child.get();
    return nullptr;
}

bool PreferenceNode::readFromLine(std::string& line, int lineNumber, PreferenceNode* node) {
    line = leftTrim(line);
    std::string const number = std::to_string(lineNumber);

    size_t firstTab = line.find('\t');
    if (firstTab == std::string::npos) {
        error("Missing name parameter on line " + number);
        return false;
    }
    size_t secondTab = line.find('\t', firstTab + 1);
    if (secondTab == std::string::npos) {
        error("Missing type parameter on line " + number);
        return false;
    }
    // The tab after the value is required even when the label is empty; writePreferences always
    // writes it.
    size_t thirdTab = line.find('\t', secondTab + 1);
    if (thirdTab == std::string::npos) {
        error("Missing value parameter on line " + number);
        return false;
    }

    auto preference = std::make_unique<PreferencePair>();
    preference->name = lowercase(line.substr(0, firstTab));
    std::string word = lowercase(line.substr(firstTab + 1, secondTab - firstTab - 1));
    preference->valueText = line.substr(secondTab + 1, thirdTab - secondTab - 1);
    std::string metadata = line.substr(thirdTab + 1);
    std::string const& value = preference->valueText;

    if (word == "boolean") {
        preference->type = PreferenceType::Boolean;
        preference->label = metadata;
        preference->boolValue = lowercase(value) == "true";
    } else if (word == "vec4" || word == "vec") {
        preference->type = PreferenceType::Color;
        preference->label = metadata;
        std::istringstream tokens(value);
        std::string token;
        // Components missing from the text keep their default of 1, so "1 0 0" gives an opaque
        // red; tokens after the fourth are ignored.
        for (int i = 0; i < 4 && (tokens >> token); i++)
            preference->color[i] = static_cast<float>(std::strtod(token.c_str(), nullptr));
    } else if (word == "string") {
        preference->type = PreferenceType::String;
        preference->label = metadata;
    } else if (word == "float" || word == "integer") {
        size_t labelEnd = metadata.find('\t');
        if (labelEnd == std::string::npos) {
            error("Missing min value metadata on line " + number);
            return false;
        }
        preference->label = metadata.substr(0, labelEnd);
        std::string range = metadata.substr(labelEnd + 1);
        size_t minEnd = range.find('\t');
        if (minEnd == std::string::npos) {
            // Only one number after the label: it is the minimum; no maximum is stored.
            error("Missing max value metadata on line " + number);
            return false;
        }
        preference->minValue = static_cast<float>(std::strtod(range.substr(0, minEnd).c_str(), nullptr));
        preference->maxValue = static_cast<float>(std::strtod(range.substr(minEnd + 1).c_str(), nullptr));
        if (word == "float") {
            preference->type = PreferenceType::Float;
            preference->floatValue = static_cast<float>(std::strtod(value.c_str(), nullptr));
        } else {
            preference->type = PreferenceType::Integer;
            long parsed = std::strtol(value.c_str(), nullptr, 10);
            // Clamps before narrowing where long is wider than 32 bits: "3000000000" gives
            // 2147483647. Only intValue is clamped; valueText keeps the text as read.
            if (parsed > INT32_MAX)
                parsed = INT32_MAX;
            if (parsed < INT32_MIN)
                parsed = INT32_MIN;
            preference->intValue = static_cast<int32_t>(parsed);
        }
    } else {
        error("Invalid type " + word + " of line " + number);
        return false;
    }

    // Appending comes last, so a refused line leaves the node unchanged.
    node->preferences.push_back(std::move(preference));
    return true;
}

void PreferenceNode::writePreferences(std::ostream& out, int depth) const {
    for (auto const& preference : preferences) {
        out << std::string(static_cast<size_t>(depth), '\t') << fieldText(preference->name) << '\t'
            << typeWord(preference->type) << '\t' << fieldText(preference->valueText) << '\t'
            << fieldText(preference->label);
        // readFromLine refuses a number line without both limits, so they are written even when
        // they hold defaults.
        if (preference->type == PreferenceType::Integer || preference->type == PreferenceType::Float)
            out << '\t' << printRange(preference->minValue) << '\t' << printRange(preference->maxValue);
        out << '\n';
    }
}

// The depth must be at least 1, since depth - 1 becomes an unsigned tab count. From depth 1, the
// name has no tab, while its preferences and its children's names both have one. A preference line
// still has tabs after its name; a group line has none, because fieldText blanks them.
void PreferenceNode::writeToFile(std::ostream& out, int depth) const {
    out << std::string(static_cast<size_t>(depth - 1), '\t') << fieldText(name) << '\n';
    writePreferences(out, depth);
    for (auto const& child : children)
        child->writeToFile(out, depth + 1);
}

} // namespace qvl
