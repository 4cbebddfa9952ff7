#include "lua/BoundedStrings.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "core/Logger.h"
#include "core/StringFunctions.h"
#include "lua/BoundedLibrary.h"
#include "lua/ScriptLimits.h"

namespace qvl::lua {

namespace {

// Steps (of a few nanoseconds) for a byte that a library function reads, and for one piece of a
// format handed to the library's function: pieces are looked at one by one.
constexpr unsigned long bytesPerStep = 16;
constexpr unsigned long stepsPerPiece = ScriptLimits::stepsPerLook;

unsigned long stringBytes(lua_State* L, int from) {
    unsigned long bytes = 0;
    for (int i = from; i <= lua_gettop(L); i++)
        if (lua_type(L, i) == LUA_TSTRING)
            bytes += lua_rawlen(L, i);
    return bytes;
}

// The library's function with the bytes of its string arguments counted first.
int chargedByStrings(lua_State* L) {
    BudgetSteps(L).step(stringBytes(L, 1) / bytesPerStep + 1);
    return BoundedLibrary::callAsLibrary(L, lua_gettop(L));
}

// string.pack, string.unpack and string.packsize: a format of 64 KiB at most, then as
// chargedByStrings, the format counted at a step a byte.
int boundedPacking(lua_State* L) {
    size_t const formatBytes = lua_type(L, 1) == LUA_TSTRING ? lua_rawlen(L, 1) : 0;
    luaL_argcheck(L, formatBytes <= BoundedStrings::mostPackFormatBytes, 1,
                  "format longer than the 65536 bytes it may have");
    BudgetSteps(L).step(formatBytes + stringBytes(L, 2) / bytesPerStep + 1);
    return BoundedLibrary::callAsLibrary(L, lua_gettop(L));
}

// The library's "%q" of a string.
void addQuoted(luaL_Buffer* out, char const* s, size_t length, BudgetSteps& budget) {
    luaL_addchar(out, '"');
    for (size_t i = 0; i < length; i++) {
        if (i % 1024 == 0)
            budget.step(1024 / bytesPerStep * 4);
        auto const c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\' || c == '\n') {
            luaL_addchar(out, '\\');
            luaL_addchar(out, static_cast<char>(c));
        } else if (std::iscntrl(c)) {
            // Three digits where a digit follows, which would read as part of the number.
            // A Lua string ends in a zero byte, so the byte after the last one can be read.
            bool const digitNext = std::isdigit(static_cast<unsigned char>(s[i + 1])) != 0;
            char digits[4];
            int count = 0;
            for (unsigned value = c; value > 0 || count == 0; value /= 10)
                digits[count++] = static_cast<char>('0' + value % 10);
            while (digitNext && count < 3)
                digits[count++] = '0';
            luaL_addchar(out, '\\');
            while (count > 0)
                luaL_addchar(out, digits[--count]);
        } else {
            luaL_addchar(out, static_cast<char>(c));
        }
    }
    luaL_addchar(out, '"');
}

// The format's pieces, each given to the library's string.format with its arguments.
class FormatPieces {
public:
    FormatPieces(lua_State* L, luaL_Buffer* out, char const* format, int top)
        : L(L), out(out), format(format), top(top) {}

    // The text from the piece's start to `end`, with the arguments up to `nextArgument`.
    void flush(size_t end) {
        if (end > start || nextArgument > firstArgument) {
            budget.step(stepsPerPiece);
            lua_pushlstring(L, format + start, end - start);
            int count = 1;
            for (int a = firstArgument; a < nextArgument && a <= top; a++, count++)
                lua_pushvalue(L, a);
            BoundedLibrary::callAsLibrary(L, count, firstArgument - 2);
            luaL_addvalue(out);
        }
        start = end;
        firstArgument = nextArgument;
        items = 0;
    }

    lua_State* L;
    luaL_Buffer* out;
    char const* format;
    int top; // the last argument
    BudgetSteps budget{L};
    size_t start = 0;
    int firstArgument = 2;
    int nextArgument = 2;
    int items = 0;
};

// One conversion of a format: from its '%' to past its letter (or the format's end).
struct FormatItem {
    size_t at = 0, end = 0;
    bool bare = false; // without flags, width or precision
    char conversion = '\0';
};

// The next conversion from `from` on, past text and "%%"; false at the format's end.
bool nextFormatItem(char const* format, size_t length, size_t from, FormatItem& item) {
    // The library's span of flags, width and precision, before the conversion's letter.
    auto const flagOrWidth = [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == ' ' || c == '#' || c == '.';
    };
    for (size_t i = from; i < length; i++) {
        auto const* percent = static_cast<char const*>(std::memchr(format + i, '%', length - i));
        if (!percent)
            return false;
        i = static_cast<size_t>(percent - format);
        if (i + 1 < length && format[i + 1] == '%') {
            i++;
            continue;
        }
        size_t letter = i + 1;
        while (letter < length && flagOrWidth(format[letter]))
            letter++;
        item = {i, std::min(letter + 1, length), letter == i + 1 && letter < length,
                letter < length ? format[letter] : '\0'};
        return true;
    }
    return false;
}

// string.format(format, ...)
int boundedFormat(lua_State* L) {
    size_t length = 0;
    char const* format = luaL_checklstring(L, 1, &length);
    int const top = lua_gettop(L);
    constexpr size_t pieceBytes = 4096;
    constexpr int pieceItems = 64;
    // "%q" of a string and "%s" of a value that is no string or number are made here; the rest
    // goes to the library's function, the whole format at once when it is short.
    auto madeHere = [&](FormatItem const& item, int argument) {
        if (argument > top)
            return false;
        int const type = lua_type(L, argument);
        return (item.bare && item.conversion == 'q' && type == LUA_TSTRING) ||
               (item.conversion == 's' && type != LUA_TSTRING && type != LUA_TNUMBER);
    };
    FormatItem item;
    bool whole = length <= pieceBytes;
    int argument = 2;
    for (size_t i = 0; whole && nextFormatItem(format, length, i, item); i = item.end, argument++)
        whole = argument - 2 < pieceItems && !madeHere(item, argument);
    if (whole) {
        BudgetSteps(L).step(length / bytesPerStep + stringBytes(L, 2) / bytesPerStep / 4 + 1);
        return BoundedLibrary::callAsLibrary(L, top);
    }
    luaL_Buffer out;
    luaL_buffinit(L, &out);
    FormatPieces pieces(L, &out, format, top);
    for (size_t i = 0; nextFormatItem(format, length, i, item); i = item.end) {
        if (item.at - pieces.start >= pieceBytes || pieces.items >= pieceItems)
            pieces.flush(item.at);
        int const itemArgument = pieces.nextArgument++;
        if (!madeHere(item, itemArgument)) {
            pieces.items++;
            continue;
        }
        pieces.nextArgument--;
        pieces.flush(item.at);
        pieces.nextArgument++;
        if (item.conversion == 'q') {
            size_t bytes = 0;
            char const* text = lua_tolstring(L, itemArgument, &bytes);
            addQuoted(&out, text, bytes, pieces.budget);
        } else {
            luaL_tolstring(L, itemArgument, nullptr);
            if (item.bare) {
                luaL_addvalue(&out);
            } else {
                // The item with the text in place of the value.
                lua_pushlstring(L, format + item.at, item.end - item.at);
                lua_insert(L, -2);
                BoundedLibrary::callAsLibrary(L, 2, itemArgument - 2);
                luaL_addvalue(&out);
            }
        }
        pieces.firstArgument = pieces.nextArgument;
        pieces.start = item.end;
    }
    pieces.flush(length);
    luaL_pushresult(&out);
    return 1;
}

// tonumber(e[, base]): a string without a base as the library's, counted; the rest by the
// library's own.
int boundedTonumber(lua_State* L) {
    if (lua_isnoneornil(L, 2) && lua_type(L, 1) == LUA_TSTRING) {
        size_t length = 0;
        char const* text = lua_tolstring(L, 1, &length);
        BudgetSteps(L).step(length / bytesPerStep + 1);
        if (lua_stringtonumber(L, text) == length + 1)
            return 1;
        luaL_pushfail(L);
        return 1;
    }
    if (lua_isnoneornil(L, 2) && lua_type(L, 1) == LUA_TNUMBER) {
        lua_settop(L, 1);
        return 1;
    }
    return chargedByStrings(L);
}

// os.date([format[, time]])
int boundedDate(lua_State* L) {
    size_t length = 0;
    char const* format = luaL_optlstring(L, 1, "%c", &length);
    constexpr size_t pieceBytes = 4096;
    constexpr int pieceConversions = 256;
    size_t const begin = format[0] == '!' ? 1 : 0;
    if (length <= pieceBytes || std::strcmp(format + begin, "*t") == 0)
        return BoundedLibrary::callAsLibrary(L, lua_gettop(L));
    // One time for every piece, as the library takes it once.
    lua_settop(L, 2);
    if (lua_isnil(L, 2)) {
        lua_pushinteger(L, static_cast<lua_Integer>(std::time(nullptr)));
        lua_replace(L, 2);
    }
    BudgetSteps budget(L);
    luaL_Buffer out;
    luaL_buffinit(L, &out);
    std::string const prefix(format, begin);
    for (size_t start = begin; start < length;) {
        // A piece that starts with '!' or is "*t" would be read as such: such a character is
        // plain text here, as the library has it.
        if (format[start] == '!' || format[start] == '*') {
            luaL_addchar(&out, format[start++]);
            continue;
        }
        size_t end = start;
        for (int conversions = 0; end < length && end - start < pieceBytes && conversions < pieceConversions;) {
            if (format[end] != '%') {
                end++;
                continue;
            }
            conversions++;
            end += end + 1 < length && (format[end + 1] == 'E' || format[end + 1] == 'O') ? 3 : 2;
        }
        end = std::min(end, length);
        budget.step(stepsPerPiece);
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_pushlstring(L, (prefix + std::string(format + start, end - start)).c_str(), prefix.size() + end - start);
        lua_pushvalue(L, 2);
        if (lua_pcall(L, 2, 1, 0) != LUA_OK) {
            // The library's message names the rest of the whole format: the rest from this piece
            // on fails at the same conversion, within this piece.
            lua_pop(L, 1);
            lua_pushlstring(L, (prefix + std::string(format + start, length - start)).c_str(),
                            prefix.size() + length - start);
            lua_pushvalue(L, 2);
            BoundedLibrary::callAsLibrary(L, 2);
            luaL_addvalue(&out);
            break;
        }
        luaL_addvalue(&out);
        start = end;
    }
    luaL_pushresult(&out);
    return 1;
}

// string.byte(s[, i[, j]]): as the library's, a step for every few values.
int boundedByte(lua_State* L) {
    size_t length = 0;
    char const* s = luaL_checklstring(L, 1, &length);
    lua_Integer const first = luaL_optinteger(L, 2, 1);
    lua_Integer const last = luaL_optinteger(L, 3, first);
    auto const signedLength = static_cast<lua_Integer>(length);
    size_t const from = first > 0                             ? static_cast<size_t>(first)
                        : first == 0 || first < -signedLength ? 1
                                                              : length + static_cast<size_t>(first) + 1;
    size_t const to = last > signedLength    ? length
                      : last >= 0            ? static_cast<size_t>(last)
                      : last < -signedLength ? 0
                                             : length + static_cast<size_t>(last) + 1;
    if (from > to)
        return 0;
    if (to - from >= static_cast<size_t>(INT_MAX))
        return luaL_error(L, "string slice too long");
    int const count = static_cast<int>(to - from) + 1;
    luaL_checkstack(L, count, "string slice too long");
    BudgetSteps budget(L);
    for (int i = 0; i < count; i++) {
        if (i % 64 == 63)
            budget.step(64);
        lua_pushinteger(L, static_cast<unsigned char>(s[from + static_cast<size_t>(i) - 1]));
    }
    return count;
}

// print(...): as the library's (each value as tostring gives it), but into the log as one info
// line, a step for every few bytes read: on a server standard output is read by no one, while the
// log reaches the file and the admins' consoles, where a console statement's output belongs.
// Values are separated by a space, since the log shows a tab as its escape, and one line keeps
// at most printedBytes.
constexpr size_t printedBytes = 65536;
int boundedPrint(lua_State* L) {
    LogScope scope("LUA_print");
    int const count = lua_gettop(L);
    BudgetSteps budget(L);
    std::string line;
    for (int i = 1; i <= count; i++) {
        size_t length = 0;
        char const* text = luaL_tolstring(L, i, &length);
        budget.step(length / bytesPerStep + 1);
        if (i > 1 && line.size() < printedBytes)
            line += ' ';
        line.append(text, std::min(length, printedBytes + 1 - std::min(line.size(), printedBytes + 1)));
        lua_pop(L, 1);
    }
    info(escapeForLog(line, printedBytes));
    return 0;
}

// The strings' arithmetic metamethods (__add and the others, with the library's own as upvalue 1
// and the operator as upvalue 2): as the library's, which turn numerical strings into numbers,
// each string counted first.
bool toNumber(lua_State* L, int arg) {
    if (lua_type(L, arg) == LUA_TNUMBER) {
        lua_pushvalue(L, arg);
        return true;
    }
    size_t length = 0;
    char const* text = lua_tolstring(L, arg, &length);
    return text && lua_stringtonumber(L, text) == length + 1;
}

int boundedArithmetic(lua_State* L) {
    BudgetSteps(L).step(stringBytes(L, 1) / bytesPerStep + 1);
    lua_settop(L, 2);
    if (toNumber(L, 1) && toNumber(L, 2)) {
        lua_arith(L, static_cast<int>(lua_tointeger(L, lua_upvalueindex(2))));
        return 1;
    }
    // The other operand's own metamethod, called as the library calls it, or the library's error.
    lua_settop(L, 2);
    char const* name = lua_tostring(L, lua_upvalueindex(3));
    if (lua_type(L, 2) != LUA_TSTRING && luaL_getmetafield(L, 2, name) != LUA_TNIL) {
        lua_insert(L, -3);
        lua_call(L, 2, 1);
        return 1;
    }
    return BoundedLibrary::callAsLibrary(L, 2);
}

// utf8.codes(s[, lax]): the library's, with its iterator counted as chargedByStrings (a step of
// it skips the continuation bytes it finds, as many as the string holds).
int boundedCodes(lua_State* L) {
    int const results = BoundedLibrary::callAsLibrary(L, lua_gettop(L));
    int const iterator = lua_gettop(L) - results + 1;
    if (results > 0 && lua_isfunction(L, iterator)) {
        lua_pushvalue(L, iterator);
        lua_pushcclosure(L, chargedByStrings, 1);
        lua_replace(L, iterator);
    }
    return results;
}

void replaceIn(lua_State* L, int table, char const* name, lua_CFunction function) {
    if (lua_getfield(L, table, name) != LUA_TFUNCTION) {
        lua_pop(L, 1);
        return;
    }
    lua_pushcclosure(L, function, 1);
    lua_setfield(L, table, name);
}

} // namespace

void BoundedStrings::install(lua_State* state) {
    int const top = lua_gettop(state);
    lua_getfield(state, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    int const loaded = lua_gettop(state);
    if (lua_getfield(state, loaded, LUA_STRLIBNAME) == LUA_TTABLE) {
        int const strings = lua_gettop(state);
        replaceIn(state, strings, "format", boundedFormat);
        for (char const* name : {"pack", "unpack", "packsize"})
            replaceIn(state, strings, name, boundedPacking);
        lua_pushcfunction(state, boundedByte);
        lua_setfield(state, strings, "byte");
    }
    if (lua_getfield(state, loaded, LUA_UTF8LIBNAME) == LUA_TTABLE) {
        for (char const* name : {"len", "offset", "codepoint"})
            replaceIn(state, lua_gettop(state), name, chargedByStrings);
        replaceIn(state, lua_gettop(state), "codes", boundedCodes);
    }
    if (lua_getfield(state, loaded, LUA_OSLIBNAME) == LUA_TTABLE)
        replaceIn(state, lua_gettop(state), "date", boundedDate);
    if (lua_getfield(state, loaded, LUA_IOLIBNAME) == LUA_TTABLE)
        replaceIn(state, lua_gettop(state), "write", chargedByStrings);
    if (luaL_getmetatable(state, LUA_FILEHANDLE) == LUA_TTABLE && lua_getfield(state, -1, "__index") == LUA_TTABLE)
        replaceIn(state, lua_gettop(state), "write", chargedByStrings);
    lua_pushliteral(state, "");
    if (lua_getmetatable(state, -1)) {
        struct Operator {
            char const* name;
            int op;
        };
        static Operator const operators[] = {
            {"__add", LUA_OPADD}, {"__sub", LUA_OPSUB}, {"__mul", LUA_OPMUL},   {"__mod", LUA_OPMOD},
            {"__pow", LUA_OPPOW}, {"__div", LUA_OPDIV}, {"__idiv", LUA_OPIDIV}, {"__unm", LUA_OPUNM},
        };
        for (Operator const& op : operators) {
            if (lua_getfield(state, -1, op.name) != LUA_TFUNCTION) {
                lua_pop(state, 1);
                continue;
            }
            lua_pushinteger(state, op.op);
            lua_pushstring(state, op.name);
            lua_pushcclosure(state, boundedArithmetic, 3);
            lua_setfield(state, -2, op.name);
        }
    }
    lua_pushglobaltable(state);
    replaceIn(state, lua_gettop(state), "tonumber", boundedTonumber);
    replaceIn(state, lua_gettop(state), "warn", chargedByStrings);
    lua_pushcfunction(state, boundedPrint);
    lua_setfield(state, -2, "print");
    lua_settop(state, top);
}

} // namespace qvl::lua
