#include "lua/BoundedLibrary.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <string>
#include <string_view>

#include <fcntl.h>
#include <lua.hpp>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "lua/BoundedStrings.h"
#include "lua/ScriptLimits.h"

namespace qvl::lua {

namespace {

// What a table argument must offer when it is not a table: reading, writing, a length.
enum BoundedTableUse { boundedReadUse = 1, boundedWriteUse = 2, boundedLengthUse = 4 };

bool hasBoundedMetafield(lua_State* L, char const* key, int metatable) {
    lua_pushstring(L, key);
    return lua_rawget(L, metatable) != LUA_TNIL;
}

// A table, or a value whose metatable gives what `uses` asks for; the library's type error
// otherwise.
void checkBoundedTable(lua_State* L, int arg, int uses) {
    if (lua_type(L, arg) == LUA_TTABLE)
        return;
    int const top = lua_gettop(L);
    bool const fits = lua_getmetatable(L, arg) &&
                      (!(uses & boundedReadUse) || hasBoundedMetafield(L, "__index", top + 1)) &&
                      (!(uses & boundedWriteUse) || hasBoundedMetafield(L, "__newindex", top + 1)) &&
                      (!(uses & boundedLengthUse) || hasBoundedMetafield(L, "__len", top + 1));
    lua_settop(L, top);
    if (!fits)
        luaL_checktype(L, arg, LUA_TTABLE);
}

lua_Integer boundedLengthOf(lua_State* L, int arg, int uses) {
    checkBoundedTable(L, arg, uses | boundedLengthUse);
    return luaL_len(L, arg);
}

// The longest string that string.rep makes, as the library's.
constexpr size_t mostRepBytes = sizeof(size_t) < sizeof(int) ? ~size_t(0) : static_cast<size_t>(INT_MAX);

// string.rep(s, n[, sep]). The copies double from what is written, a megabyte at most at a time.
int boundedRep(lua_State* L) {
    size_t length = 0, sepLength = 0;
    char const* s = luaL_checklstring(L, 1, &length);
    lua_Integer const n = luaL_checkinteger(L, 2);
    char const* sep = luaL_optlstring(L, 3, "", &sepLength);
    size_t const unit = length + sepLength;
    // Empty copies make an empty string at once, however many of them are asked for.
    if (n <= 0 || unit == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    if (unit < length || unit > mostRepBytes / static_cast<size_t>(n))
        return luaL_error(L, "resulting string too large");
    size_t const total = static_cast<size_t>(n) * unit - sepLength;
    BudgetSteps budget(L);
    luaL_Buffer buffer;
    char* out = luaL_buffinitsize(L, &buffer, total);
    std::memcpy(out, s, std::min(length, total));
    if (total > length)
        std::memcpy(out + length, sep, std::min(sepLength, total - length));
    size_t written = std::min(unit, total);
    constexpr size_t mostPerCopy = size_t(1) << 20;
    while (written < total) {
        // `written` is a whole number of units, so the text repeats from its start.
        size_t const piece = std::min({written, total - written, mostPerCopy});
        std::memcpy(out + written, out, piece);
        written += piece;
        budget.step(static_cast<unsigned>(piece / 1024) + 1);
    }
    luaL_pushresultsize(&buffer, total);
    return 1;
}

// table.insert(t, [pos,] value)
int boundedInsert(lua_State* L) {
    lua_Integer const firstEmpty = luaL_intop(+, boundedLengthOf(L, 1, boundedReadUse | boundedWriteUse), 1);
    lua_Integer position = firstEmpty;
    switch (lua_gettop(L)) {
    case 2:
        break;
    case 3: {
        position = luaL_checkinteger(L, 2);
        // The unsigned comparison takes a position below 1 as out of bounds too.
        luaL_argcheck(L, static_cast<lua_Unsigned>(position) - 1u < static_cast<lua_Unsigned>(firstEmpty), 2,
                      "position out of bounds");
        BudgetSteps budget(L);
        for (lua_Integer i = firstEmpty; i > position; i--) {
            budget.step();
            lua_geti(L, 1, i - 1);
            lua_seti(L, 1, i);
        }
        break;
    }
    default:
        return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_seti(L, 1, position);
    return 0;
}

// table.remove(t[, pos])
int boundedRemove(lua_State* L) {
    lua_Integer const size = boundedLengthOf(L, 1, boundedReadUse | boundedWriteUse);
    lua_Integer position = luaL_optinteger(L, 2, size);
    if (position != size)
        luaL_argcheck(L, static_cast<lua_Unsigned>(position) - 1u <= static_cast<lua_Unsigned>(size), 1,
                      "position out of bounds");
    lua_geti(L, 1, position);
    BudgetSteps budget(L);
    for (; position < size; position++) {
        budget.step();
        lua_geti(L, 1, position + 1);
        lua_seti(L, 1, position);
    }
    lua_pushnil(L);
    lua_seti(L, 1, position);
    return 1;
}

// table.move(a1, f, e, t[, a2])
int boundedMove(lua_State* L) {
    lua_Integer const first = luaL_checkinteger(L, 2);
    lua_Integer const last = luaL_checkinteger(L, 3);
    lua_Integer const to = luaL_checkinteger(L, 4);
    int const target = lua_isnoneornil(L, 5) ? 1 : 5;
    checkBoundedTable(L, 1, boundedReadUse);
    checkBoundedTable(L, target, boundedWriteUse);
    if (last >= first) {
        luaL_argcheck(L, first > 0 || last < LUA_MAXINTEGER + first, 3, "too many elements to move");
        lua_Integer const count = last - first + 1;
        luaL_argcheck(L, to <= LUA_MAXINTEGER - count + 1, 4, "destination wrap around");
        BudgetSteps budget(L);
        // Backwards when the ranges overlap in the one table with the destination after the source.
        bool const forwards = to > last || to <= first || (target != 1 && !lua_compare(L, 1, target, LUA_OPEQ));
        for (lua_Integer k = 0; k < count; k++) {
            budget.step();
            lua_Integer const i = forwards ? k : count - 1 - k;
            lua_geti(L, 1, first + i);
            lua_seti(L, target, to + i);
        }
    }
    lua_pushvalue(L, target);
    return 1;
}

// table.concat(list[, sep[, i[, j]]])
int boundedConcat(lua_State* L) {
    lua_Integer last = boundedLengthOf(L, 1, boundedReadUse);
    size_t sepLength = 0;
    char const* sep = luaL_optlstring(L, 2, "", &sepLength);
    lua_Integer i = luaL_optinteger(L, 3, 1);
    last = luaL_optinteger(L, 4, last);
    BudgetSteps budget(L);
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    auto addField = [&](lua_Integer at) {
        lua_geti(L, 1, at);
        if (!lua_isstring(L, -1))
            luaL_error(L, "invalid value (%s) at index %I in table for 'concat'", luaL_typename(L, -1),
                       static_cast<LUAI_UACINT>(at));
        size_t bytes = 0;
        lua_tolstring(L, -1, &bytes);
        budget.step(static_cast<unsigned>(std::min<size_t>(bytes / 1024, 1u << 20)) + 1);
        luaL_addvalue(&buffer);
    };
    for (; i < last; i++) {
        addField(i);
        luaL_addlstring(&buffer, sep, sepLength);
    }
    if (i == last)
        addField(i);
    luaL_pushresult(&buffer);
    return 1;
}

// table.unpack(list[, i[, j]])
int boundedUnpack(lua_State* L) {
    lua_Integer i = luaL_optinteger(L, 2, 1);
    lua_Integer const last = lua_isnoneornil(L, 3) ? luaL_len(L, 1) : luaL_checkinteger(L, 3);
    if (i > last)
        return 0;
    lua_Unsigned count = static_cast<lua_Unsigned>(last) - static_cast<lua_Unsigned>(i);
    if (count >= static_cast<unsigned>(INT_MAX) || !lua_checkstack(L, static_cast<int>(++count)))
        return luaL_error(L, "too many results to unpack");
    BudgetSteps budget(L);
    for (; i < last; i++) {
        budget.step();
        lua_geti(L, 1, i);
    }
    lua_geti(L, 1, last);
    return static_cast<int>(count);
}

// table.sort(list[, comp]): the library's own quicksort, step for step, so that it makes the
// same comparisons in the same order and gives the same order and the same errors, an
// inconsistent comparator's included: the median of three as the pivot, a randomized pivot for
// a long range once a partition came out badly unbalanced.
class BoundedSorter {
public:
    using Index = unsigned int;
    explicit BoundedSorter(lua_State* L) : L(L), budget(L) {}

    void sort(Index low, Index high, unsigned int random) {
        // The library randomizes pivots of ranges of this length and more.
        constexpr Index randomizedRange = 100;
        while (low < high) {
            lua_geti(L, 1, low);
            lua_geti(L, 1, high);
            if (less(-1, -2))
                set2(low, high);
            else
                lua_pop(L, 2);
            if (high - low == 1)
                break;
            Index pivot =
                high - low < randomizedRange || random == 0 ? (low + high) / 2 : choosePivot(low, high, random);
            lua_geti(L, 1, pivot);
            lua_geti(L, 1, low);
            if (less(-2, -1)) {
                set2(pivot, low);
            } else {
                lua_pop(L, 1);
                lua_geti(L, 1, high);
                if (less(-1, -2))
                    set2(pivot, high);
                else
                    lua_pop(L, 2);
            }
            if (high - low == 2)
                break;
            lua_geti(L, 1, pivot);
            lua_pushvalue(L, -1);
            lua_geti(L, 1, high - 1);
            set2(pivot, high - 1);
            pivot = partition(low, high);
            Index smaller = 0;
            if (pivot - low < high - pivot) {
                sort(low, pivot - 1, random);
                smaller = pivot - low;
                low = pivot + 1;
            } else {
                sort(pivot + 1, high, random);
                smaller = high - pivot;
                high = pivot - 1;
            }
            if ((high - low) / 128 > smaller)
                random = randomPivotSeed();
        }
    }

private:
    // The library's seed for a randomized pivot: the processor clock and the time, summed.
    static unsigned int randomPivotSeed() {
        clock_t const processor = std::clock();
        time_t const now = std::time(nullptr);
        unsigned int words[sizeof processor / sizeof(unsigned int) + sizeof now / sizeof(unsigned int)];
        std::memcpy(words, &processor, sizeof processor / sizeof(unsigned int) * sizeof(unsigned int));
        std::memcpy(words + sizeof processor / sizeof(unsigned int), &now,
                    sizeof now / sizeof(unsigned int) * sizeof(unsigned int));
        unsigned int sum = 0;
        for (unsigned int const word : words)
            sum += word;
        return sum;
    }

    static Index choosePivot(Index low, Index high, unsigned int random) {
        Index const quarter = (high - low) / 4;
        return random % (quarter * 2) + (low + quarter);
    }

    [[noreturn]] void invalidOrder() {
        luaL_error(L, "invalid order function for sorting");
        std::abort(); // luaL_error does not return
    }

    // Whether the value at stack index a (relative to the top) sorts before the one at b.
    bool less(int a, int b) {
        budget.step();
        if (lua_isnil(L, 2))
            return lua_compare(L, a, b, LUA_OPLT) != 0;
        lua_pushvalue(L, 2);
        lua_pushvalue(L, a - 1);
        lua_pushvalue(L, b - 2);
        lua_call(L, 2, 1);
        bool const result = lua_toboolean(L, -1);
        lua_pop(L, 1);
        return result;
    }

    // list[i] = the value on top, list[j] = the one below it.
    void set2(Index i, Index j) {
        lua_seti(L, 1, i);
        lua_seti(L, 1, j);
    }

    // The pivot, list[high - 1], stands on top of the stack.
    Index partition(Index low, Index high) {
        Index i = low;
        Index j = high - 1;
        for (;;) {
            while (lua_geti(L, 1, ++i), less(-1, -2)) {
                if (i == high - 1)
                    invalidOrder();
                lua_pop(L, 1);
            }
            while (lua_geti(L, 1, --j), less(-3, -1)) {
                if (j < i)
                    invalidOrder();
                lua_pop(L, 1);
            }
            if (j < i) {
                lua_pop(L, 1);
                set2(high - 1, i);
                return i;
            }
            set2(i, j);
        }
    }

    lua_State* L;
    BudgetSteps budget;
};

int boundedSort(lua_State* L) {
    lua_Integer const count = boundedLengthOf(L, 1, boundedReadUse | boundedWriteUse);
    if (count > 1) {
        luaL_argcheck(L, count < INT_MAX, 1, "array too big");
        if (!lua_isnoneornil(L, 2))
            luaL_checktype(L, 2, LUA_TFUNCTION);
        lua_settop(L, 2);
        BoundedSorter(L).sort(1, static_cast<BoundedSorter::Index>(count), 0);
    }
    return 0;
}

// collectgarbage([option[, ...]]): a collection, or a step as long as one, costs about what the
// state holds, counted first; the collector's settings stay where one step of it, which any
// allocation may take, is a small part of a cycle: a pause of 100 % at least, a step size of
// 8 KiB at most (as Lua has it), a major collection not before the memory grew by 100 %.
int boundedCollectgarbage(lua_State* L) {
    std::string_view const option = luaL_optstring(L, 1, "collect");
    auto atLeast = [&](int arg, lua_Integer least) {
        if (lua_isinteger(L, arg) && lua_tointeger(L, arg) != 0 && lua_tointeger(L, arg) < least) {
            lua_pushinteger(L, least);
            lua_replace(L, arg);
        }
    };
    if (option == "collect" || option == "step") {
        if (ScriptLimits* limits = ScriptLimits::of(L))
            BudgetSteps(L).step(limits->memoryInUse() / 64 + 1);
    } else if (option == "incremental" && lua_gettop(L) >= 4) {
        constexpr lua_Integer mostStepSize = 13; // Lua's own: 2^13 bytes
        atLeast(2, 100);
        if (lua_isinteger(L, 4) && lua_tointeger(L, 4) > mostStepSize) {
            lua_pushinteger(L, mostStepSize);
            lua_replace(L, 4);
        }
    } else if (option == "incremental" || option == "setpause") {
        atLeast(2, 100);
    } else if (option == "generational") {
        atLeast(3, 100);
    }
    return BoundedLibrary::callAsLibrary(L, lua_gettop(L));
}

// The most output of one command that io.popen keeps.
constexpr size_t mostCapturedBytes = size_t(16) << 20;

struct OwnedDescriptor {
    int fd = -1;
    ~OwnedDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Runs `command` by the shell, as the library has it run, in a process group of its own, with
// its standard input from `input` and its standard output appended to `capture` where these are
// not -1, and waits for the shell to end, looking at the budget every millisecond: a call stopped
// by the budget or a stop signal, or by output past `mostCapturedBytes` ("io.popen" names the
// call in that error), kills the group on the way out. Output still in the pipe when the shell
// ended is kept; what the command left running in the background may write on, unread. The wait
// status; -1, with errno set, when the shell could not be started.
int runCommand(lua_State* L, char const* command, int input, int capture) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    OwnedDescriptor output, outputEnd;
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    if (capture >= 0) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
        output.fd = ends[0];
        outputEnd.fd = ends[1];
        ::fcntl(output.fd, F_SETFL, O_NONBLOCK);
        posix_spawn_file_actions_adddup2(&actions, outputEnd.fd, STDOUT_FILENO);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    char shell[] = "sh", flag[] = "-c";
    char* arguments[] = {shell, flag, const_cast<char*>(command), nullptr};
    pid_t child = 0;
    int const spawned = posix_spawn(&child, "/bin/sh", &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        errno = spawned;
        return -1;
    }
    ::close(outputEnd.fd);
    outputEnd.fd = -1;
    struct Reaper {
        pid_t group;
        bool reaped = false;
        ~Reaper() {
            if (reaped)
                return;
            ::kill(-group, SIGKILL);
            ::waitpid(group, nullptr, 0);
        }
    } reaper{child};
    BudgetSteps budget(L);
    size_t captured = 0;
    // What the pipe holds now, into `capture`; false once the pipe is at its end.
    auto takeOutput = [&]() {
        char chunk[1 << 16];
        for (;;) {
            ssize_t const got = ::read(output.fd, chunk, sizeof chunk);
            if (got == 0)
                return false;
            if (got < 0)
                return errno == EINTR || errno == EAGAIN;
            captured += static_cast<size_t>(got);
            if (captured > mostCapturedBytes)
                luaL_error(L, "io.popen: the command gave more than the %d MiB of output it may give",
                           static_cast<int>(mostCapturedBytes >> 20));
            for (ssize_t written = 0; written < got;) {
                ssize_t const put = ::write(capture, chunk + written, static_cast<size_t>(got - written));
                if (put < 0 && errno != EINTR)
                    luaL_error(L, "io.popen: the command's output could not be kept: %s", std::strerror(errno));
                written += std::max<ssize_t>(put, 0);
            }
        }
    };
    int status = 0;
    for (;;) {
        pid_t const ended = ::waitpid(child, &status, WNOHANG);
        if (ended < 0 && errno != EINTR) {
            int const failure = errno;
            reaper.reaped = true;
            errno = failure;
            return -1;
        }
        if (output.fd >= 0) {
            pollfd ready{output.fd, POLLIN, 0};
            ::poll(&ready, 1, ended == child ? 0 : 1);
            if (!takeOutput()) {
                ::close(output.fd);
                output.fd = -1;
            }
        } else if (ended != child) {
            ::usleep(1000);
        }
        if (ended == child)
            break;
        budget.step(1u << 12);
    }
    reaper.reaped = true;
    errno = 0;
    return status;
}

// os.execute([command]), with the command run as above.
int boundedExecute(lua_State* L) {
    char const* command = luaL_optstring(L, 1, nullptr);
    if (!command) {
        lua_pushboolean(L, std::system(nullptr));
        return 1;
    }
    return luaL_execresult(L, runCommand(L, command, -1, -1));
}

// A file handle of io.popen: the library's stream over a scratch file, and the command's end.
struct PopenStream {
    luaL_Stream stream;
    int status;
};

// [-0, +3] What file:close gives for a command's wait status.
int commandResult(lua_State* L, FILE* file, int status) {
    int const failure = errno;
    std::fclose(file);
    if (status == -1) {
        errno = failure;
        return luaL_fileresult(L, 0, nullptr);
    }
    errno = 0;
    return luaL_execresult(L, status);
}

// The close of a handle of io.popen(command, "r"): the command ran at the call.
int closeReadHandle(lua_State* L) {
    auto* handle = static_cast<PopenStream*>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
    return commandResult(L, handle->stream.f, handle->status);
}

// The close of a handle of io.popen(command, "w"): the command runs now, with what was written
// as its standard input. A handle collected while no script runs (at the server's stop) runs
// nothing, where no budget could stop it.
int closeWriteHandle(lua_State* L) {
    auto* handle = static_cast<PopenStream*>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
    FILE* written = handle->stream.f;
    lua_getiuservalue(L, 1, 1);
    std::string const command = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
    ScriptLimits* limits = ScriptLimits::of(L);
    if (limits && !limits->running()) {
        std::fclose(written);
        error("io.popen: \"" + escapeForLog(command) + "\" was not run: its handle was left open until no script ran");
        return 0;
    }
    struct Closer {
        FILE* file;
        ~Closer() {
            if (file)
                std::fclose(file);
        }
    } closer{written};
    std::fflush(written);
    int const fd = ::fileno(written);
    ::lseek(fd, 0, SEEK_SET);
    int const status = runCommand(L, command.c_str(), fd, -1);
    closer.file = nullptr;
    return commandResult(L, written, status);
}

// io.popen(command[, mode]). The command runs to its end (or the budget's) at the call for "r",
// whose handle then reads what it wrote, and at the handle's close for "w", with what the handle
// was given as its standard input; the close gives what a popen'd file's does.
int boundedPopen(lua_State* L) {
    char const* command = luaL_checkstring(L, 1);
    char const* mode = luaL_optstring(L, 2, "r");
    luaL_argcheck(L, (mode[0] == 'r' || mode[0] == 'w') && mode[1] == '\0', 2, "invalid mode");
    auto* handle = static_cast<PopenStream*>(lua_newuserdatauv(L, sizeof(PopenStream), 1));
    handle->stream.f = nullptr;
    handle->stream.closef = nullptr; // closed until it is made
    handle->status = 0;
    luaL_setmetatable(L, LUA_FILEHANDLE);
    OwnedDescriptor scratch;
    scratch.fd = ::open(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (scratch.fd < 0)
        return luaL_fileresult(L, 0, command);
    if (mode[0] == 'r') {
        int const status = runCommand(L, command, -1, scratch.fd);
        if (status == -1)
            return luaL_fileresult(L, 0, command);
        ::lseek(scratch.fd, 0, SEEK_SET);
        handle->status = status;
    } else {
        lua_pushvalue(L, 1);
        lua_setiuservalue(L, -2, 1);
    }
    handle->stream.f = ::fdopen(scratch.fd, mode);
    if (!handle->stream.f)
        return luaL_fileresult(L, 0, command);
    scratch.fd = -1;
    handle->stream.closef = mode[0] == 'r' ? closeReadHandle : closeWriteHandle;
    return 1;
}

// Standard input for scripts: each read from the descriptor waits for input in slices, looking at
// the budget and the stop signal between them. Out of time (or with nothing there while no script
// runs) it ends as at the end of the input, and the read's caller raises the budget's error.
ssize_t readStandardInput(void* cookie, char* buffer, size_t size) {
    auto* limits = static_cast<ScriptLimits*>(cookie);
    for (;;) {
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        int const found = ::poll(&ready, 1, 5);
        if (found > 0) {
            ssize_t const got = ::read(STDIN_FILENO, buffer, size);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            return got;
        }
        if (found < 0 && errno != EINTR)
            return -1;
        if (!limits->running() || limits->outOfTime())
            return 0;
    }
}

constexpr char const* boundedInputName = "Quorvale_boundedStandardInput";

// __gc of the holder of the bounded standard input, at the state's close.
int closeBoundedInput(lua_State* L) {
    if (FILE** file = static_cast<FILE**>(lua_touserdata(L, 1)); file && *file)
        std::fclose(*file);
    return 0;
}

// Puts the bounded standard input under io.stdin (and so the default input). Its holder in the
// registry closes it with the state; io.stdin itself never closes.
void boundStandardInput(lua_State* L, int ioTable, ScriptLimits* limits) {
    if (lua_getfield(L, ioTable, "stdin") != LUA_TUSERDATA) {
        lua_pop(L, 1);
        return;
    }
    auto* stream = static_cast<luaL_Stream*>(luaL_testudata(L, -1, LUA_FILEHANDLE));
    lua_pop(L, 1);
    if (!stream || stream->f != stdin)
        return;
    cookie_io_functions_t const functions{readStandardInput, nullptr, nullptr, nullptr};
    FILE* bounded = ::fopencookie(limits, "r", functions);
    if (!bounded)
        return;
    auto* holder = static_cast<FILE**>(lua_newuserdatauv(L, sizeof(FILE*), 0));
    *holder = bounded;
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, closeBoundedInput);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_setfield(L, LUA_REGISTRYINDEX, boundedInputName);
    stream->f = bounded;
}

// Raises the budget's error after a read whose wait for input the budget or a stop signal ended.
void raiseWhenOutOfTime(lua_State* L) {
    if (ScriptLimits* limits = ScriptLimits::of(L); limits && limits->outOfTime())
        limits->checkpoint(L);
}

// The library's own function (upvalue 1) with the arguments given.
int callOriginal(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// io.open(path[, mode]) through the library's own, except for a named pipe. It gives what a
// failed open gives: nil, a message and an error number.
int boundedOpen(lua_State* L) {
    luaL_checkstring(L, 1);
    if (BoundedLibrary::refusesNamedPipe(L, 1)) {
        luaL_pushfail(L);
        lua_insert(L, -2);
        lua_pushinteger(L, EINVAL);
        return 3;
    }
    return callOriginal(L);
}

// io.lines, io.input and io.output through the library's own, except for a file name that names
// a named pipe: an error, as a file that cannot be opened gives.
int raisingOnNamedPipe(lua_State* L) {
    if (BoundedLibrary::refusesNamedPipe(L, 1))
        return lua_error(L);
    return callOriginal(L);
}

// io.read and file:read through the library's own, then the budget's error if the wait for input
// ran out of time.
int readingBounded(lua_State* L) {
    int const results = callOriginal(L);
    raiseWhenOutOfTime(L);
    return results;
}

// Whether the handle at `index` (none: the default input) reads the bounded standard input.
bool readsBoundedInput(lua_State* L, int index) {
    if (lua_isnoneornil(L, index))
        lua_getfield(L, LUA_REGISTRYINDEX, "_IO_input");
    else
        lua_pushvalue(L, index);
    auto* stream = static_cast<luaL_Stream*>(luaL_testudata(L, -1, LUA_FILEHANDLE));
    lua_getfield(L, LUA_REGISTRYINDEX, boundedInputName);
    auto* holder = static_cast<FILE**>(lua_touserdata(L, -1));
    lua_pop(L, 2);
    return stream && holder && stream->f == *holder;
}

// The iterator of io.lines or file:lines over the bounded standard input (upvalue 1).
int boundedLineIterator(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    raiseWhenOutOfTime(L);
    return lua_gettop(L);
}

// io.lines and file:lines: as raisingOnNamedPipe, with the iterator over the bounded standard
// input raising the budget's error after a wait that ran out of time.
int boundedLines(lua_State* L) {
    bool const boundedInput = readsBoundedInput(L, 1);
    int const results = raisingOnNamedPipe(L);
    if (boundedInput && results > 0 && lua_isfunction(L, 1)) {
        lua_pushvalue(L, 1);
        lua_pushcclosure(L, boundedLineIterator, 1);
        lua_replace(L, 1);
    }
    return results;
}

// Puts `function` in place of the library's `name` in the table on top, with the library's own
// as its upvalue.
void wrapField(lua_State* L, char const* name, lua_CFunction function) {
    if (lua_getfield(L, -1, name) != LUA_TFUNCTION) {
        lua_pop(L, 1);
        return;
    }
    lua_pushcclosure(L, function, 1);
    lua_setfield(L, -2, name);
}

void replaceBoundedIn(lua_State* L, char const* library, luaL_Reg const* functions) {
    lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    if (lua_getfield(L, -1, library) == LUA_TTABLE)
        luaL_setfuncs(L, functions, 0);
    lua_pop(L, 2);
}

enum class SearchEnd { file, namedPipe, nothing };

// [-0, +1] The search of package.searchpath(name, path, separator, replacement) as the
// library's, whose test of each file for reading opens it: the first readable file's name; the
// refusal, where a named pipe comes first; or the library's account of the files tried.
SearchEnd searchFiles(lua_State* L, char const* name, char const* path, char const* separator,
                      char const* replacement) {
    int const base = lua_gettop(L);
    if (*separator != '\0' && std::strchr(name, *separator))
        name = luaL_gsub(L, name, separator, replacement);
    std::string const files = luaL_gsub(L, path, LUA_PATH_MARK, name);
    SearchEnd end = SearchEnd::nothing;
    for (size_t start = 0; start <= files.size() && end == SearchEnd::nothing;) {
        size_t const last = std::min(files.find(*LUA_PATH_SEP, start), files.size());
        std::string const file = files.substr(start, last - start);
        start = last + 1;
        if (file.empty())
            continue;
        lua_pushlstring(L, file.data(), file.size());
        if (BoundedLibrary::refusesNamedPipe(L, -1)) {
            end = SearchEnd::namedPipe;
        } else if (FILE* readable = std::fopen(file.c_str(), "r")) {
            std::fclose(readable);
            end = SearchEnd::file;
        } else {
            lua_pop(L, 1);
        }
    }
    if (end == SearchEnd::nothing) {
        std::string const paths = luaL_gsub(L, files.c_str(), LUA_PATH_SEP, "'\n\tno file '");
        lua_pushfstring(L, "no file '%s'", paths.c_str());
    }
    lua_replace(L, base + 1);
    lua_settop(L, base + 1);
    return end;
}

// package.searchpath(name, path[, sep[, rep]])
int boundedSearchpath(lua_State* L) {
    char const* name = luaL_checkstring(L, 1);
    char const* path = luaL_checkstring(L, 2);
    if (searchFiles(L, name, path, luaL_optstring(L, 3, "."), luaL_optstring(L, 4, LUA_DIRSEP)) == SearchEnd::file)
        return 1;
    luaL_pushfail(L);
    lua_insert(L, -2);
    return 2;
}

// require's searchers of C libraries (upvalue 1, the library's own) open the files on
// package.cpath in their search as searchpath does: the name and its root part are looked for
// first, and a named pipe that comes first is refused, as the searcher's account.
int searchingCLibraries(lua_State* L) {
    char const* name = luaL_checkstring(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_getfield(L, -1, LUA_LOADLIBNAME);
    char const* cpath =
        lua_istable(L, -1) && lua_getfield(L, -1, "cpath") == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
    if (cpath) {
        std::string const root(name, std::strcspn(name, "."));
        for (std::string const& searched : {std::string(name), root})
            if (searchFiles(L, searched.c_str(), cpath, ".", LUA_DIRSEP) == SearchEnd::namedPipe)
                return 1;
    }
    lua_settop(L, 1);
    return callOriginal(L);
}

// The most text the parser is handed between two looks at the budget: a few KiB of the costliest
// code (labels, each compared with the others of its function) take some milliseconds.
constexpr size_t loadSlice = 4096;

void lookBetweenSlices(lua_State* L, bool& first) {
    if (!first)
        if (ScriptLimits* limits = ScriptLimits::of(L))
            limits->checkpoint(L);
    first = false;
}

struct TextSlices {
    char const* text;
    size_t left;
    bool first = true;
};

char const* readTextSlice(lua_State* L, void* data, size_t* size) {
    auto* slices = static_cast<TextSlices*>(data);
    if (slices->left == 0)
        return nullptr;
    lookBetweenSlices(L, slices->first);
    *size = std::min(slices->left, loadSlice);
    char const* slice = slices->text;
    slices->text += *size;
    slices->left -= *size;
    return slice;
}

// The stack slot where load's reader keeps the piece it gave last, as the library's does.
constexpr int readerSlot = 5;

struct ReaderSlices {
    int reader;
    TextSlices piece{nullptr, 0};
};

// Load's reader function: what it gives, in slices.
char const* readReaderSlice(lua_State* L, void* data, size_t* size) {
    auto* slices = static_cast<ReaderSlices*>(data);
    if (slices->piece.left == 0) {
        luaL_checkstack(L, 2, "too many nested functions");
        lua_pushvalue(L, slices->reader);
        lua_call(L, 0, 1);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            *size = 0;
            return nullptr;
        }
        if (!lua_isstring(L, -1))
            luaL_error(L, "reader function must return a string");
        lua_replace(L, readerSlot);
        slices->piece.text = lua_tolstring(L, readerSlot, &slices->piece.left);
        if (slices->piece.left == 0) {
            *size = 0;
            return slices->piece.text;
        }
    }
    return readTextSlice(L, &slices->piece, size);
}

struct FileSlices {
    FILE* file = nullptr;
    size_t pending = 0; // read ahead of the parser: a first character, a newline for a skipped line
    bool first = true;
    char buffer[loadSlice];
    ~FileSlices() {
        if (file)
            std::fclose(file);
    }
};

char const* readFileSlice(lua_State* L, void* data, size_t* size) {
    auto* slices = static_cast<FileSlices*>(data);
    if (slices->pending > 0) {
        *size = slices->pending;
        slices->pending = 0;
        return slices->buffer;
    }
    // A read after the end could wait, on a terminal.
    if (std::feof(slices->file))
        return nullptr;
    lookBetweenSlices(L, slices->first);
    *size = std::fread(slices->buffer, 1, sizeof slices->buffer, slices->file);
    return slices->buffer;
}

// As the library's: past a UTF-8 byte-order mark, and a first line that starts with '#' (which
// leaves its newline for the line numbers); the first character after them.
int skipFilePrefix(lua_State* L, FileSlices& slices, bool& skippedLine) {
    static unsigned char const mark[] = {0xEF, 0xBB, 0xBF};
    int c = 0;
    slices.pending = 0;
    for (unsigned char const expected : mark) {
        c = std::getc(slices.file);
        if (c == EOF || c != expected)
            break;
        slices.buffer[slices.pending++] = static_cast<char>(c);
        if (slices.pending == sizeof mark) {
            slices.pending = 0;
            c = std::getc(slices.file);
        }
    }
    skippedLine = c == '#';
    if (!skippedLine)
        return c;
    BudgetSteps budget(L);
    do {
        budget.step();
        c = std::getc(slices.file);
    } while (c != EOF && c != '\n');
    return std::getc(slices.file);
}

// [-1, +0] Raises the error on top, which the library's own function (called from here) raised,
// as if this function had raised it: an error about an argument names this call's function and
// the argument as numbered here (shifted by `shift`), and any other message takes the place of
// this call in the script, as the library's messages do. The library's own functions here call
// no script, so every message of theirs is one of these two kinds.
[[noreturn]] void raiseAsOwn(lua_State* L, int status, int shift) {
    if (status == LUA_ERRMEM || lua_type(L, -1) != LUA_TSTRING) {
        lua_error(L);
        std::abort(); // lua_error does not return
    }
    size_t length = 0;
    char const* message = lua_tolstring(L, -1, &length);
    std::string_view const text(message, length);
    constexpr std::string_view badArgument = "bad argument #";
    constexpr std::string_view unnamed = " to '?' (";
    if (text.starts_with(badArgument) && text.ends_with(")")) {
        size_t const digits = text.find_first_not_of("0123456789", badArgument.size());
        if (digits != std::string_view::npos && digits > badArgument.size() &&
            text.substr(digits, unnamed.size()) == unnamed) {
            int const argument = std::stoi(std::string(text.substr(badArgument.size(), digits - badArgument.size())));
            std::string const reason(text.substr(digits + unnamed.size(), text.size() - digits - unnamed.size() - 1));
            luaL_argerror(L, argument + shift, reason.c_str());
        }
    }
    luaL_where(L, 1);
    lua_insert(L, -2);
    lua_concat(L, 2);
    lua_error(L);
    std::abort();
}

} // namespace

int BoundedLibrary::callAsLibrary(lua_State* L, int arguments, int shift) {
    int const base = lua_gettop(L) - arguments;
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, base + 1);
    int const status = lua_pcall(L, arguments, LUA_MULTRET, 0);
    if (status != LUA_OK)
        raiseAsOwn(L, status, shift);
    return lua_gettop(L) - base;
}

int BoundedLibrary::loadText(lua_State* state, char const* text, size_t length, char const* name) {
    TextSlices slices{text, length};
    return lua_load(state, readTextSlice, &slices, name, "t");
}

int BoundedLibrary::loadFromReader(lua_State* state, int reader, char const* name) {
    lua_settop(state, std::max(lua_gettop(state), readerSlot));
    ReaderSlices slices{reader};
    return lua_load(state, readReaderSlice, &slices, name, "t");
}

int BoundedLibrary::loadTextFile(lua_State* state, char const* path) {
    int const nameIndex = lua_gettop(state) + 1;
    lua_pushfstring(state, "@%s", path);
    auto failed = [&](char const* what) {
        lua_pushfstring(state, "cannot %s %s: %s", what, lua_tostring(state, nameIndex) + 1, std::strerror(errno));
        lua_remove(state, nameIndex);
        return LUA_ERRFILE;
    };
    FileSlices slices;
    slices.file = std::fopen(path, "r");
    if (!slices.file)
        return failed("open");
    bool skippedLine = false;
    int c = skipFilePrefix(state, slices, skippedLine);
    if (skippedLine)
        slices.buffer[slices.pending++] = '\n';
    // What looks like a precompiled chunk is read again from the start, as the library reopens
    // it, and the text mode refuses it with the library's message.
    if (c == LUA_SIGNATURE[0]) {
        std::rewind(slices.file);
        c = skipFilePrefix(state, slices, skippedLine);
    }
    if (c != EOF)
        slices.buffer[slices.pending++] = static_cast<char>(c);
    int const status = lua_load(state, readFileSlice, &slices, lua_tostring(state, -1), "t");
    if (std::ferror(slices.file)) {
        lua_settop(state, nameIndex);
        return failed("read");
    }
    lua_remove(state, nameIndex);
    return status;
}

void BoundedLibrary::install(lua_State* state) {
    static luaL_Reg const stringFunctions[] = {{"rep", boundedRep}, {nullptr, nullptr}};
    static luaL_Reg const tableFunctions[] = {
        {"insert", boundedInsert}, {"remove", boundedRemove}, {"move", boundedMove}, {"concat", boundedConcat},
        {"sort", boundedSort},     {"unpack", boundedUnpack}, {nullptr, nullptr},
    };
    replaceBoundedIn(state, LUA_STRLIBNAME, stringFunctions);
    BoundedStrings::install(state);
    lua_pushglobaltable(state);
    wrapField(state, "collectgarbage", boundedCollectgarbage);
    lua_pop(state, 1);
    replaceBoundedIn(state, LUA_TABLIBNAME, tableFunctions);
    static luaL_Reg const osFunctions[] = {{"execute", boundedExecute}, {nullptr, nullptr}};
    replaceBoundedIn(state, LUA_OSLIBNAME, osFunctions);
    lua_getfield(state, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    if (lua_getfield(state, -1, LUA_IOLIBNAME) == LUA_TTABLE) {
        wrapField(state, "open", boundedOpen);
        for (char const* name : {"input", "output"})
            wrapField(state, name, raisingOnNamedPipe);
        if (ScriptLimits* limits = ScriptLimits::of(state)) {
            lua_pushcfunction(state, boundedPopen);
            lua_setfield(state, -2, "popen");
            boundStandardInput(state, lua_gettop(state), limits);
            wrapField(state, "read", readingBounded);
            wrapField(state, "lines", boundedLines);
            // The handles' methods: read and lines of io.stdin wait in slices too.
            int const ioTop = lua_gettop(state);
            if (luaL_getmetatable(state, LUA_FILEHANDLE) == LUA_TTABLE &&
                lua_getfield(state, -1, "__index") == LUA_TTABLE) {
                wrapField(state, "read", readingBounded);
                wrapField(state, "lines", boundedLines);
            }
            lua_settop(state, ioTop);
        } else {
            wrapField(state, "lines", raisingOnNamedPipe);
        }
    }
    lua_pop(state, 2);
    // package.searchpath, which require's searcher asks too.
    static luaL_Reg const packageFunctions[] = {{"searchpath", boundedSearchpath}, {nullptr, nullptr}};
    replaceBoundedIn(state, LUA_LOADLIBNAME, packageFunctions);
    int const top = lua_gettop(state);
    lua_getfield(state, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    if (lua_getfield(state, -1, LUA_LOADLIBNAME) == LUA_TTABLE && lua_getfield(state, -1, "searchers") == LUA_TTABLE) {
        for (int searcher : {3, 4}) {
            if (lua_rawgeti(state, -1, searcher) == LUA_TFUNCTION) {
                lua_pushcclosure(state, searchingCLibraries, 1);
                lua_rawseti(state, -2, searcher);
            } else {
                lua_pop(state, 1);
            }
        }
    }
    lua_settop(state, top);
}

bool BoundedLibrary::refusesNamedPipe(lua_State* state, int arg) {
    struct stat status {};
    char const* path = lua_type(state, arg) == LUA_TSTRING ? lua_tostring(state, arg) : nullptr;
    if (!path || ::stat(path, &status) != 0 || !S_ISFIFO(status.st_mode))
        return false;
    lua_pushfstring(state, "%s: is a named pipe, which would hold the server until something writes to it", path);
    return true;
}

} // namespace qvl::lua
