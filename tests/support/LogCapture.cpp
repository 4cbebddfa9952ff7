/*
 * Swaps the log's function objects for lambdas that store each call and then forward it to the
 * function found at construction. The queries read the stored lines, and the destructor puts the
 * found functions back. Captures that overlap must therefore end in reverse order, or the lambdas
 * of a dead capture are reinstalled.
 */
#include "support/LogCapture.h"

#include "core/Logger.h"

namespace qvl::test {

LogCapture::LogCapture()
    : previousInfo(qvl::info), previousError(qvl::error), previousDebug(qvl::debug), previousAddScope(qvl::addScope),
      previousLeave(qvl::leave) {
    // The lambdas hold `this`, so the object must outlive their installation. Each line is stored
    // with the scope open at that moment.
    qvl::info = [this](std::string const& text) {
        lines.push_back({'i', text, scope()});
        previousInfo(text);
    };
    qvl::error = [this](std::string const& text) {
        lines.push_back({'e', text, scope()});
        previousError(text);
    };
    qvl::debug = [this](std::string const& text) {
        lines.push_back({'d', text, scope()});
        previousDebug(text);
    };
    qvl::addScope = [this](std::string const& name) {
        openScopes.push_back(name);
        previousAddScope(name);
    };
    // A scope opened before the capture began may close during it.
    qvl::leave = [this] {
        // Only the pop is skipped when empty; the log still gets its leave.
        if (!openScopes.empty())
            openScopes.pop_back();
        previousLeave();
    };
}

LogCapture::~LogCapture() {
    qvl::info = previousInfo;
    qvl::error = previousError;
    qvl::debug = previousDebug;
    qvl::addScope = previousAddScope;
    qvl::leave = previousLeave;
}

int LogCapture::count(std::string const& text) const {
    int found = 0;
    for (Line const& line : lines)
        if (line.text == text)
            found++;
    return found;
}

bool LogCapture::contains(std::string const& part) const {
    for (Line const& line : lines)
        if (line.text.find(part) != std::string::npos)
            return true;
    return false;
}

std::vector<std::string> LogCapture::texts(char kind) const {
    std::vector<std::string> found;
    for (Line const& line : lines)
        if (line.kind == kind)
            found.push_back(line.text);
    return found;
}

// An 'e' line with text "x" becomes "e: x"; scopes are left out.
std::string LogCapture::dump() const {
    std::string all;
    for (Line const& line : lines)
        all += std::string(1, line.kind) + ": " + line.text + "\n";
    return all;
}

} // namespace qvl::test
