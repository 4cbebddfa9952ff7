// The desktop entry that makes a browser's "qvl://" link start this copy of the game.
#include "online/ServerLinks.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/AtomicFile.h"
#include "core/Logger.h"
#include "core/StringFunctions.h"

// Builds a desktop entry from the program's path and the current folder, writes it to the user's
// applications folder, then has xdg-mime make it the handler for the scheme. Registration goes on
// to the desktop tools only when the entry on disk differs from the new text, so a repeated start
// from the same place ends after one file read. Both paths pass through the Exec quoting before
// they enter the entry. The executable's path comes from a replaceable reader, which registration
// and the test setter share.
extern char** environ;

namespace fs = std::filesystem;

namespace qvl::online {

namespace {

// Leaves `path` untouched on failure.
bool readProcSelfExe(std::string& path) {
    std::error_code problem;
    fs::path self = fs::read_symlink("/proc/self/exe", problem);
    if (problem || self.empty())
        return false;
    path = self.string();
    return true;
}

// Returned by reference so that the setter can replace the one reader that registration calls.
ExecutablePathReader& pathReader() {
    static ExecutablePathReader reader = readProcSelfExe;
    return reader;
}

// The user's applications folder, "" when neither variable holds an absolute path.
std::string applicationsFolder() {
    char const* data = std::getenv("XDG_DATA_HOME");
    // A relative or empty value is passed over for HOME: with HOME "/h" the result is
    // "/h/.local/share/applications".
    if (data && data[0] == '/')
        return (fs::path(data) / "applications").string();
    char const* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return (fs::path(home) / ".local" / "share" / "applications").string();
    return {};
}

bool holdsLineBreak(std::string const& text) { return text.find_first_of("\r\n") != std::string::npos; }

// The entry's whole content, or "" when it cannot be read.
std::string readEntry(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

void setExecutablePathReaderForTests(ExecutablePathReader reader) {
    // An empty reader brings back the /proc one.
    pathReader() = reader ? std::move(reader) : ExecutablePathReader(readProcSelfExe);
}

std::string desktopExecArgument(std::string const& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '$' || c == '\\' || c == '`')
            quoted += '\\';
        // A lone % would start a field code such as %u, so "50%" is written as "50%%".
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The entry's string escapes are undone before the Exec quoting is read.
    std::string doubled;
    // Each backslash doubles again here: a$b becomes "a\$b" above and "a\\$b" now, and one
    // backslash in the text ends up as four.
    for (char c : quoted) {
        if (c == '\\')
            doubled += '\\';
        doubled += c;
    }
    return doubled;
}

// True only when the program started and exited by itself with status 0; blocks until it ends.
bool runQuietly(std::vector<std::string> const& arguments) {
    if (arguments.empty())
        return false;
    std::vector<char*> vector;
    // The pointers borrow from `arguments`, which outlives the spawn; the list must end in a null
    // pointer.
    for (std::string const& argument : arguments)
        vector.push_back(const_cast<char*>(argument.c_str()));
    vector.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int started = posix_spawnp(&child, vector[0], &actions, nullptr, vector.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return false;
    int status = 0;
    pid_t waited;
    // A signal can interrupt the wait before the child has ended, so only EINTR repeats it.
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void registerServerLinkHandler() {
    std::string program;
    if (!pathReader()(program)) {
        error("Couldn't find where the game is to open qvl:// links with it");
        return;
    }
    std::error_code problem;
    fs::path launcher = fs::path(program).parent_path() / "Quorvale.sh";
    // The link itself is checked, not its target, so a dangling Quorvale.sh counts as present too.
    if (fs::exists(fs::symlink_status(launcher, problem)))
        program = launcher.string();
    std::string folder = fs::current_path(problem).string();
    // `problem` now tells of current_path alone. A line break in either path would cut the Exec
    // line in two.
    if (problem || holdsLineBreak(folder) || holdsLineBreak(program)) {
        error("Couldn't register the game to open qvl:// links from where it is");
        return;
    }
    std::string applications = applicationsFolder();
    if (applications.empty())
        return;
    std::string const entry = (fs::path(applications) / "quorvale-links.desktop").string();
    std::string const content = "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=Quorvale\n"
                                "Comment=Joins the Quorvale server a qvl:// link points to\n"
                                "Exec=" +
                                desktopExecArgument(program) + " -folder " + desktopExecArgument(folder) +
                                " %u\n"
                                "Terminal=false\n"
                                "NoDisplay=true\n"
                                "MimeType=x-scheme-handler/qvl;\n";
    if (readEntry(entry) == content)
        return;
    if (!writeFileAtomic(entry, content)) {
        error("Couldn't write " + escapeForLog(entry) + " to open qvl:// links with the game");
        return;
    }
    if (!runQuietly({"xdg-mime", "default", "quorvale-links.desktop", "x-scheme-handler/qvl"})) {
        error("Wrote " + escapeForLog(entry) + " but xdg-mime couldn't make it what opens qvl:// links");
        return;
    }
    // The outcome is ignored: xdg-mime has already set the handler.
    runQuietly({"update-desktop-database", applications});
    info("qvl:// links from the browser open this copy of the game now");
}

} // namespace qvl::online
