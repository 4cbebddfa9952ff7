#pragma once

struct lua_State;

namespace qvl::lua {

// string.rep, the table library's insert, remove, move, concat, sort (the library's own
// algorithm, step for step) and unpack, collectgarbage and os.execute, with Lua's own arguments,
// results and messages, on loops that count their steps against the script's time budget
// (BudgetSteps); a command that outlasts the budget is killed. The library's versions run inside
// one C call, where the count hook never fires: string.rep("", 1e15), table.move({}, 1,
// math.maxinteger - 1, 1, {}) or an insert into a table whose __len says math.maxinteger spin for
// ever, and a sort of ten million numbers takes seconds, and os.execute("sleep 4") four, all with
// the server's tick and its stop signal waiting. These are stopped with the budget's usual message,
// as a Lua loop is.
//
// io.open, io.lines, io.input, io.output, package.searchpath and require's searchers refuse a named
// pipe, whose opening would wait inside the call for the other end, past the budget and the stop
// signal (loadfile and dofile, replaced by the script limits, ask refusesNamedPipe too).
//
// In a state with limits, io.popen runs its command as os.execute does: for "r" at the call,
// its standard output (16 MiB at most) kept in a scratch file that the returned handle reads, for
// "w" at the handle's close, with what was written to the handle as its standard input. The
// handle is the library's own kind of file, and its close gives what a popen'd file's gives.
// io.stdin (the default input) reads the standard input in slices of a few milliseconds that look
// at the budget, so that io.read, io.lines and io.stdin's read and lines end with the budget's
// error when no input comes, where the library's would wait for good.
//
// In a state without limits they behave as the library's do, without the looks.
class BoundedLibrary {
public:
    // Replaces the functions in the string, table and os tables (the string table is also the
    // strings' metatable's __index, so that s:rep(n) takes it too). After the standard library
    // is opened.
    static void install(lua_State* state);
    // [-0, +(0|1)] True, with the reason pushed, when the argument is a string that names a named
    // pipe.
    static bool refusesNamedPipe(lua_State* state, int arg);

    // [-arguments, +results] For a function in place of one of the library's (its upvalue 1):
    // that one with the `arguments` values on top of the stack, its results, and its errors as
    // if this function had raised them: an error about an argument names this call's function
    // and the argument as numbered here (the library's number shifted by `shift`), any other
    // message takes this call's place in the script, as the library's own messages do. Only for
    // library functions that call no script, whose every message is of one of these kinds.
    static int callAsLibrary(lua_State* state, int arguments, int shift = 0);

    // [-0, +1] Text loaded as Lua's loaders do (luaL_loadbufferx, lua_load with load's reader
    // function at `reader`, luaL_loadfilex), in text mode, with their results and messages: the
    // function, or the error and its status. The parser is handed the text in slices of a few
    // KiB, and between two the budget's checkpoint ends a load that ran out of time: a file or a
    // reader gives text without end, and some code costs the parser more than its length.
    static int loadText(lua_State* state, char const* text, size_t length, char const* name);
    static int loadFromReader(lua_State* state, int reader, char const* name);
    static int loadTextFile(lua_State* state, char const* path);
};

} // namespace qvl::lua
