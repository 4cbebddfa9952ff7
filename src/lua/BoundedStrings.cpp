#include "lua/BoundedStrings.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include <lua.hpp>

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

// string.format(format, ...)
int boundedFormat(lua_State* L) {
    size_t length = 0;
    char const* format = luaL_checklstring(L, 1, &length);
    int const top = lua_gettop(L);
    constexpr size_t pieceBytes = 4096;
    constexpr int pieceItems = 64;
    luaL_Buffer out;
    luaL_buffinit(L, &out);
    FormatPieces pieces(L, &out, format, top);
    // The library's span of flags, width and precision, before the conversion's letter.
    constexpr char const* specification = "-+ #0123456789.";
    size_t i = 0;
    while (i < length) {
        if (i - pieces.start >= pieceBytes || pieces.items >= pieceItems)
            pieces.flush(i);
        if (format[i] != '%') {
            i++;
            continue;
        }
        if (i + 1 < length && format[i + 1] == '%') {
            i += 2;
            continue;
        }
        size_t letter = i + 1;
        while (letter < length && format[letter] != '\0' && std::strchr(specification, format[letter]))
            letter++;
        size_t const end = std::min(letter + 1, length);
        int const argument = pieces.nextArgument;
        bool const bare = letter == i + 1 && letter < length;
        bool const present = argument <= top;
        char const conversion = letter < length ? format[letter] : '\0';
        bool const quotedString = bare && conversion == 'q' && present && lua_type(L, argument) == LUA_TSTRING;
        // A value that is not a string or a number becomes its text by its __tostring, a script.
        bool const converted = conversion == 's' && present && lua_type(L, argument) != LUA_TSTRING &&
                               lua_type(L, argument) != LUA_TNUMBER;
        if (!quotedString && !converted) {
            pieces.items++;
            pieces.nextArgument++;
            i = end;
            continue;
        }
        pieces.flush(i);
        if (quotedString) {
            size_t bytes = 0;
            char const* text = lua_tolstring(L, argument, &bytes);
            addQuoted(&out, text, bytes, pieces.budget);
        } else {
            luaL_tolstring(L, argument, nullptr);
            if (bare) {
                luaL_addvalue(&out);
            } else {
                // The item with the text in place of the value.
                lua_pushlstring(L, format + i, end - i);
                lua_insert(L, -2);
                BoundedLibrary::callAsLibrary(L, 2, argument - 2);
                luaL_addvalue(&out);
            }
        }
        pieces.nextArgument++;
        pieces.firstArgument = pieces.nextArgument;
        pieces.start = i = end;
    }
    pieces.flush(length);
    luaL_pushresult(&out);
    return 1;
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
    if (lua_getfield(state, loaded, LUA_UTF8LIBNAME) == LUA_TTABLE)
        for (char const* name : {"len", "offset", "codepoint"})
            replaceIn(state, lua_gettop(state), name, chargedByStrings);
    if (lua_getfield(state, loaded, LUA_OSLIBNAME) == LUA_TTABLE)
        replaceIn(state, lua_gettop(state), "date", boundedDate);
    if (lua_getfield(state, loaded, LUA_IOLIBNAME) == LUA_TTABLE)
        replaceIn(state, lua_gettop(state), "write", chargedByStrings);
    if (luaL_getmetatable(state, LUA_FILEHANDLE) == LUA_TTABLE && lua_getfield(state, -1, "__index") == LUA_TTABLE)
        replaceIn(state, lua_gettop(state), "write", chargedByStrings);
    lua_pushglobaltable(state);
    replaceIn(state, lua_gettop(state), "tonumber", chargedByStrings);
    lua_settop(state, top);
}

} // namespace qvl::lua
