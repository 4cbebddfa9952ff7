#pragma once

struct lua_State;

namespace qvl::lua {

// The string library's functions that do much work for little memory, with Lua's own arguments,
// results and messages, their work counted against the script's time budget (BudgetSteps):
// - string.format, handed to the library's own a few KiB or a few dozen items of the format at a
//   time, with "%q" of a string and "%s" of a value with __tostring made here as the library
//   makes them;
// - os.date, likewise handed a few hundred conversions at a time, all at the one time given
//   (or the time of the call);
// - string.pack, string.unpack and string.packsize, whose formats cost some nanoseconds a byte,
//   take a format of 64 KiB at most;
// - string.byte, utf8.len, utf8.offset, utf8.codepoint, tonumber, warn, print, the writes of io
//   (io.write and file:write) and the strings' arithmetic ("10" + 1, which reads the number)
//   count the bytes of the strings they are given.
// The library's own functions run inside one C call, where the count hook never fires: an 80 MB
// os.date format of "%%" held the server for 14 s, and a thousand calls over long strings
// between two looks of the hook add up to seconds.
class BoundedStrings {
public:
    // The longest format string.pack, string.unpack and string.packsize take.
    static constexpr unsigned long mostPackFormatBytes = 65536;

    // Replaces the functions in their tables (the string table is also the strings' metatable's
    // __index, so that s:format(...) takes them too). After the standard library is opened.
    static void install(lua_State* state);
};

} // namespace qvl::lua
