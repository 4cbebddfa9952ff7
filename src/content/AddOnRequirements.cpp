// Finding an add-on's requirements in its Lua files; see AddOnRequirements.h.
#include "content/AddOnRequirements.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "content/AddOns.h"
#include "core/FileFunctions.h"
#include "core/StringFunctions.h"

namespace qvl::content {

namespace fs = std::filesystem;

namespace {

constexpr size_t npos = std::string_view::npos;

// A Lua file larger than this is not read for requirements (no add-on script comes close).
constexpr size_t maxScriptBytes = size_t(64) << 20;

// The level (number of "=") of a long bracket "[", "="..., "[" opening at `at`, or npos.
size_t openingLevel(std::string_view text, size_t at) {
    if (at >= text.size() || text[at] != '[')
        return npos;
    size_t after = at + 1;
    while (after < text.size() && text[after] == '=')
        after++;
    return after < text.size() && text[after] == '[' ? after - at - 1 : npos;
}

// Just past the first "]", `level` times "=", "]" from `from` on, or the end of the text.
// A candidate that fails resumes at the character that ended its "=" run, which may itself be
// the "]" of the next candidate, so every character is looked at a bounded number of times.
size_t closingEnd(std::string_view text, size_t from, size_t level) {
    size_t at = from;
    while ((at = text.find(']', at)) != npos) {
        size_t after = at + 1;
        while (after < text.size() && text[after] == '=')
            after++;
        if (after < text.size() && text[after] == ']' && after - at - 1 == level)
            return after + 1;
        at = after;
    }
    return text.size();
}

// Just past a string that opens with the quote at `at`: its closing quote, an unescaped line feed
// (kept with it) or the end of the text; a backslash takes the next character whatever it is.
size_t quotedEnd(std::string_view text, size_t at) {
    char const quote = text[at];
    size_t i = at + 1;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\\') {
            i += 2;
            continue;
        }
        i++;
        if (c == quote || c == '\n')
            break;
    }
    return std::min(i, text.size());
}

bool isWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

} // namespace

std::string withoutLuaComments(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    // Whether the result ends in "[" and zero or more "=": a long comment removed right after it
    // could otherwise join it with a "[" behind the comment into a long string that was not in
    // the script (and that a second pass would read differently).
    bool endsInHalfBracket = false;
    size_t i = 0;
    while (i < text.size()) {
        char const c = text[i];
        if (c == '"' || c == '\'') {
            size_t end = quotedEnd(text, i);
            result.append(text.substr(i, end - i));
            endsInHalfBracket = false;
            i = end;
            continue;
        }
        if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            size_t level = openingLevel(text, i + 2);
            if (level == npos) {
                size_t lineEnd = text.find('\n', i + 2);
                i = lineEnd == npos ? text.size() : lineEnd;
                continue;
            }
            i = closingEnd(text, i + 2 + level + 2, level);
            size_t after = i;
            while (after < text.size() && text[after] == '=')
                after++;
            if (endsInHalfBracket && after < text.size() && text[after] == '[') {
                result += ' ';
                endsInHalfBracket = false;
            }
            continue;
        }
        if (c == '[') {
            size_t level = openingLevel(text, i);
            if (level != npos) {
                size_t end = closingEnd(text, i + level + 2, level);
                result.append(text.substr(i, end - i));
                // Closed by "]", or open to the end of the text, where nothing can join it.
                endsInHalfBracket = false;
                i = end;
                continue;
            }
            endsInHalfBracket = true;
        } else if (c != '=') {
            endsInHalfBracket = false;
        }
        result += c;
        i++;
    }
    return result;
}

void findRequiredNames(std::string_view text, std::vector<std::string>& names) {
    std::unordered_set<std::string> known(names.begin(), names.end());
    size_t at = 0;
    while ((at = text.find(requireAddOnWord, at)) != npos) {
        size_t const start = at;
        at += requireAddOnWord.size();
        if (start > 0 && isWordByte(text[start - 1]))
            continue;
        size_t i = at;
        while (i < text.size() && isSpace(text[i]))
            i++;
        if (i < text.size() && text[i] == '(') {
            i++;
            while (i < text.size() && isSpace(text[i]))
                i++;
        }
        if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
            continue;
        char const quote = text[i];
        size_t close = i + 1;
        while (close < text.size() && text[close] != quote && text[close] != '\n')
            close++;
        if (close >= text.size() || text[close] != quote)
            continue;
        std::string name(text.substr(i + 1, close - i - 1));
        if (isAddOnFolderName(name) && known.insert(name).second)
            names.push_back(std::move(name));
    }
}

std::vector<std::string> getAddOnRequirements(std::string const& name) {
    std::vector<std::string> names;
    if (!isAddOnFolderName(name))
        return names;

    std::vector<fs::path> scripts;
    std::error_code problem;
    fs::recursive_directory_iterator walk(addOnFolder(name), fs::directory_options::skip_permission_denied, problem);
    for (; !problem && walk != fs::recursive_directory_iterator(); walk.increment(problem)) {
        std::error_code statusProblem;
        if (walk->is_regular_file(statusProblem) && lowercase(walk->path().extension().string()) == ".lua")
            scripts.push_back(walk->path());
    }
    // Entry scripts first, wherever they sit; then path order, component by component.
    std::sort(scripts.begin(), scripts.end(), [](fs::path const& a, fs::path const& b) {
        bool aEntry = a.filename() == entryScript;
        bool bEntry = b.filename() == entryScript;
        if (aEntry != bEntry)
            return aEntry;
        return a < b;
    });

    std::vector<unsigned char> bytes;
    for (fs::path const& script : scripts) {
        if (!readRegularFile(script.string(), maxScriptBytes, bytes))
            continue;
        std::string_view text(reinterpret_cast<char const*>(bytes.data()), bytes.size());
        findRequiredNames(withoutLuaComments(text), names);
    }
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
    return names;
}

} // namespace qvl::content
