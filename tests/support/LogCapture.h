#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qvl::test {

// Records every info, error and debug line (debug lines whether or not the log is verbose)
// while it lives, with the innermost log scope opened while it lives, and still passes them on
// to the log. Restores the log functions when it goes.
class LogCapture {
public:
    struct Line {
        char kind; // 'i' info, 'e' error, 'd' debug
        std::string text;
        std::string scope = {}; // empty outside every scope opened since the capture began
    };

    LogCapture();
    ~LogCapture();
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    // Lines of any kind equal to `text`.
    int count(std::string const& text) const;
    bool has(std::string const& text) const { return count(text) > 0; }
    bool contains(std::string const& part) const;
    // The texts of one kind, in order.
    std::vector<std::string> texts(char kind) const;
    std::vector<std::string> errors() const { return texts('e'); }
    // Everything, one line each, for failure messages.
    std::string dump() const;
    void clear() { lines.clear(); }

    std::vector<Line> lines;

private:
    std::string scope() const { return openScopes.empty() ? std::string() : openScopes.back(); }

    std::function<void(std::string const&)> previousInfo, previousError, previousDebug, previousAddScope;
    std::function<void()> previousLeave;
    std::vector<std::string> openScopes;
};

} // namespace qvl::test
