/*
 * Gives scripts string.find, match, gmatch and gsub through a backtracking matcher that counts its
 * work against the script's budget. Each of them prepares a Match once, restarts it before every
 * attempt and calls matchHere at successive positions of the subject. matchHere walks the pattern
 * and leaves repetitions and captures to helpers, which call it back for the rest of the pattern;
 * a null from there makes them try another length or undo their capture. The captures stay in the
 * Match until the next restart, and pushCaptures turns them into Lua values. Malformed patterns
 * raise Lua errors.
 */
#include "lua/StringPatterns.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <new>

#include <lua.hpp>

#include "lua/ScriptLimits.h"

namespace qvl::lua {

namespace {

constexpr int mostCaptures = 32; // as in the library
// How deep the matcher may recurse before a pattern is "too complex", as in the library.
constexpr int mostDepth = 200;
// Markers in place of a length: real lengths are zero or more, so a negative value cannot be
// mistaken for one.
constexpr ptrdiff_t unfinishedCapture = -1;
constexpr ptrdiff_t positionCapture = -2;
constexpr char escapeChar = '%';

// char may be signed, while the cctype functions need 0 to 255 and set ranges compare bytes in
// that order: byte 0xE9 must be 233 and not -23.
unsigned char byteOf(char c) { return static_cast<unsigned char>(c); }

// One match of a pattern against a subject. Plain data: a gmatch iterator keeps one in a
// userdata between its calls.
struct Match {
    char const* subject;    // the subject's first byte
    char const* subjectEnd; // one past its last
    char const* patternEnd;
    lua_State* state;
    int depthLeft;
    int level; // captures opened so far
    BudgetSteps budget{nullptr};
    struct {
        char const* start;
        ptrdiff_t length; // or unfinishedCapture, positionCapture
    } captures[mostCaptures];

    // Sets what stays the same for all attempts on one subject. It leaves level and depthLeft
    // alone, so restart has to run before each attempt with matchHere; a plain search needs only
    // the budget.
    void prepare(lua_State* L, char const* s, size_t sLength, char const* p, size_t pLength) {
        state = L;
        subject = s;
        subjectEnd = s + sLength;
        patternEnd = p + pLength;
        budget = BudgetSteps(L);
    }
    void restart() {
        level = 0;
        depthLeft = mostDepth;
    }
    // Counts `count` steps of work against the script's budget.
    void step(unsigned count = 1) { budget.step(count); }
};

char const* matchHere(Match& m, char const* s, char const* p);

// The position after the single-character class that starts at p.
char const* classEnd(Match& m, char const* p) {
    switch (*p++) {
    case escapeChar:
        if (p == m.patternEnd)
            luaL_error(m.state, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^')
            p++;
        // The body runs before the test for ']', so a ']' straight after '[' or '[^' belongs to
        // the set: []x] ends at its last bracket. A character after '%' is skipped with it, so %]
        // does not end the set either.
        do {
            if (p == m.patternEnd)
                luaL_error(m.state, "malformed pattern (missing ']')");
            if (*(p++) == escapeChar && p < m.patternEnd)
                p++;
        } while (*p != ']');
        return p + 1;
    default:
        return p;
    }
}

// The lower-case letter chooses the class and an upper-case one inverts the answer: for '7', %d is
// true and %D is false.
bool inClass(int c, int classLetter) {
    int yes;
    switch (std::tolower(classLetter)) {
    case 'a':
        yes = std::isalpha(c);
        break;
    case 'c':
        yes = std::iscntrl(c);
        break;
    case 'd':
        yes = std::isdigit(c);
        break;
    case 'g':
        yes = std::isgraph(c);
        break;
    case 'l':
        yes = std::islower(c);
        break;
    case 'p':
        yes = std::ispunct(c);
        break;
    case 's':
        yes = std::isspace(c);
        break;
    case 'u':
        yes = std::isupper(c);
        break;
    case 'w':
        yes = std::isalnum(c);
        break;
    case 'x':
        yes = std::isxdigit(c);
        break;
    case 'z':
        yes = c == 0;
        break; // an old spelling of "\0", which scripts still use
    default:
        // Any other character after '%' stands for itself, which is how %. matches a dot.
        // Returning here keeps an upper-case letter that names no class from being inverted below.
        return classLetter == c;
    }
    if (std::isupper(classLetter))
        yes = !yes;
    return yes != 0;
}

// c against the set [...] from p (at '[') to setEnd (at ']').
bool inSet(int c, char const* p, char const* setEnd) {
    // The answer for a hit, so a leading '^' only has to swap it.
    bool wanted = true;
    if (*(p + 1) == '^') {
        wanted = false;
        p++;
    }
    while (++p < setEnd) {
        if (*p == escapeChar) {
            p++;
            if (inClass(c, byteOf(*p)))
                return wanted;
        } else if (*(p + 1) == '-' && p + 2 < setEnd) {
            // A range needs a character on both sides of the '-'. In [0-9] p moves on to the '9'
            // and p - 2 is the '0'; in [a-] the '-' comes last and is taken literally.
            p += 2;
            if (byteOf(*(p - 2)) <= c && c <= byteOf(*p))
                return wanted;
        } else if (byteOf(*p) == c) {
            return wanted;
        }
    }
    return !wanted;
}

// Tests one subject byte against the single-character item from p to classEnd. At the end of the
// subject nothing matches, not even '.', which also ends the counting loop in longestRepeat.
bool singleMatch(Match const& m, char const* s, char const* p, char const* classEnd) {
    if (s >= m.subjectEnd)
        return false;
    int const c = byteOf(*s);
    switch (*p) {
    case '.':
        return true;
    case escapeChar:
        return inClass(c, byteOf(*(p + 1)));
    case '[':
        return inSet(c, p, classEnd - 1);
    default:
        return byteOf(*p) == c;
    }
}

// Matches %bxy with p at x, counting up at x and down at y until the depth is back to zero. On
// "(a(b)c)" with %b() the depth goes 1, 2, 1, 0, and the result is the position after the last
// bracket.
char const* matchBalance(Match& m, char const* s, char const* p) {
    if (p >= m.patternEnd - 1)
        luaL_error(m.state, "malformed pattern (missing arguments to '%%b')");
    if (s >= m.subjectEnd || *s != *p)
        return nullptr;
    char const open = *p, close = *(p + 1);
    int depth = 1;
    char const* const from = s;
    while (++s < m.subjectEnd) {
        // The closing character is tested first, so when both delimiters are the same the next one
        // found ends the match instead of nesting.
        if (*s == close) {
            if (--depth == 0) {
                // The scan takes no steps while it runs and is charged here, one step per 64 bytes
                // and one more: 130 bytes cost 3.
                m.step(static_cast<unsigned>((s - from) / 64) + 1);
                return s + 1;
            }
        } else if (*s == open) {
            depth++;
        }
    }
    m.step(static_cast<unsigned>((s - from) / 64) + 1);
    return nullptr;
}

// Greedy repetition: takes as many characters as it can, then gives them back one at a time until
// the rest of the pattern matches. For a*a on "aaa" it takes three, the rest fails at the end, and
// with two taken the last a matches. ep is at the repetition sign, so the rest starts at ep + 1.
char const* longestRepeat(Match& m, char const* s, char const* p, char const* ep) {
    ptrdiff_t count = 0;
    while (singleMatch(m, s + count, p, ep)) {
        count++;
        m.step();
    }
    // Zero is tried too, as no character at all is a valid repetition; for '+' the caller has
    // already passed the required first one.
    for (; count >= 0; count--) {
        if (char const* rest = matchHere(m, s + count, ep + 1))
            return rest;
    }
    return nullptr;
}

// Lazy repetition: tries the rest of the pattern first and takes one more character only when that
// fails, so <.-> on "<a><b>" stops after "<a>".
char const* shortestRepeat(Match& m, char const* s, char const* p, char const* ep) {
    for (;;) {
        if (char const* rest = matchHere(m, s, ep + 1))
            return rest;
        if (!singleMatch(m, s, p, ep))
            return nullptr;
        s++;
    }
}

// Opens a capture at s and matches the rest of the pattern within this call, so that a failure can
// be undone here by freeing the slot. A position capture is complete at once, and no ')' will look
// for it.
char const* openCapture(Match& m, char const* s, char const* p, ptrdiff_t what) {
    if (m.level >= mostCaptures)
        luaL_error(m.state, "too many captures");
    int const level = m.level;
    m.captures[level].start = s;
    m.captures[level].length = what;
    m.level = level + 1;
    char const* rest = matchHere(m, s, p);
    if (!rest)
        m.level--;
    return rest;
}

// Closes the innermost open capture. In ((a)b) the first ')' closes the second capture; the second
// ')' skips that one as finished and closes the first.
char const* closeCapture(Match& m, char const* s, char const* p) {
    int level = m.level - 1;
    while (level >= 0 && m.captures[level].length != unfinishedCapture)
        level--;
    if (level < 0)
        luaL_error(m.state, "invalid pattern capture");
    m.captures[level].length = s - m.captures[level].start;
    char const* rest = matchHere(m, s, p);
    // Reopened on failure, so that a repetition trying another length can reach this ')' again and
    // close the capture at a different place.
    if (!rest)
        m.captures[level].length = unfinishedCapture;
    return rest;
}

// Digit '1' is index 0 and '0' gives -1, so %0 is refused in a pattern although a replacement
// string may use it.
char const* matchBackReference(Match& m, char const* s, int digit) {
    int const index = digit - '1';
    if (index < 0 || index >= m.level || m.captures[index].length == unfinishedCapture)
        luaL_error(m.state, "invalid capture index %%%d", index + 1);
    // A position capture's length is negative, which as a size is longer than any subject.
    size_t const length = static_cast<size_t>(m.captures[index].length);
    if (static_cast<size_t>(m.subjectEnd - s) >= length && std::memcmp(m.captures[index].start, s, length) == 0) {
        m.step(static_cast<unsigned>(length / 64) + 1);
        return s + length;
    }
    return nullptr;
}

// The end of the match of pattern p at s, or null.
char const* matchHere(Match& m, char const* s, char const* p) {
    // Each nested call takes one of the 200 levels and gives it back at done. Nested calls start
    // further along the pattern, so the depth grows with the pattern and not with the subject.
    if (m.depthLeft-- == 0)
        luaL_error(m.state, "pattern too complex");
    m.step();
    while (p != m.patternEnd) {
        // Captures and most repetitions hand the rest of the pattern to a helper, whose result is
        // final, hence the jumps to done. Items that leave only one way on stay in this loop.
        switch (*p) {
        case '(':
            s = *(p + 1) == ')' ? openCapture(m, s, p + 2, positionCapture)
                                : openCapture(m, s, p + 1, unfinishedCapture);
            goto done;
        case ')':
            s = closeCapture(m, s, p + 1);
            goto done;
        case '$':
            // '$' is an anchor only as the last character; elsewhere it is matched as itself
            // below.
            if (p + 1 == m.patternEnd) {
                s = s == m.subjectEnd ? s : nullptr;
                goto done;
            }
            break;
        case escapeChar:
            switch (*(p + 1)) {
            case 'b':
                s = matchBalance(m, s, p + 2);
                if (!s)
                    goto done;
                p += 4;
                continue;
            case 'f': {
                p += 2;
                if (*p != '[')
                    luaL_error(m.state, "missing '[' after '%%f' in pattern");
                char const* ep = classEnd(m, p);
                // The frontier takes no characters: the byte before s must be outside the set and
                // the one at s inside it. A zero byte stands in beyond either end, so %f[%a] holds
                // at the start of "cat". When the search starts later in the subject, the byte
                // before that start still counts.
                int const previous = s == m.subject ? 0 : byteOf(*(s - 1));
                int const current = s < m.subjectEnd ? byteOf(*s) : 0;
                if (!inSet(previous, p, ep - 1) && inSet(current, p, ep - 1)) {
                    p = ep;
                    continue;
                }
                s = nullptr;
                goto done;
            }
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                s = matchBackReference(m, s, byteOf(*(p + 1)));
                if (!s)
                    goto done;
                p += 2;
                continue;
            default:
                break;
            }
            break;
        default:
            break;
        }
        // A single-character class, perhaps with a repetition after it.
        char const* ep = classEnd(m, p);
        if (!singleMatch(m, s, p, ep)) {
            // These three allow zero characters, so the item is skipped and s stays where it is.
            // If the pattern ends at ep, *ep is the zero byte Lua keeps after a string, and no
            // repetition is seen.
            if (*ep == '*' || *ep == '?' || *ep == '-') {
                p = ep + 1;
                continue;
            }
            s = nullptr;
            goto done;
        }
        switch (*ep) {
        case '?':
            if (char const* rest = matchHere(m, s + 1, ep + 1)) {
                s = rest;
                goto done;
            }
            p = ep + 1;
            continue;
        case '+':
            // The required first character has just matched, so from the next one on '+' works
            // like '*'.
            s = longestRepeat(m, s + 1, p, ep);
            goto done;
        case '*':
            s = longestRepeat(m, s, p, ep);
            goto done;
        case '-':
            s = shortestRepeat(m, s, p, ep);
            goto done;
        default:
            s++;
            p = ep;
            // Charged for each character, as a long run of plain characters stays in this loop
            // without a new call.
            m.step();
            continue;
        }
    }
done:
    m.depthLeft++;
    return s;
}

// [-0, +(0|1), m] Capture i of the match from s to e; the whole match when the pattern has none.
// Pushes a position capture's number and answers positionCapture.
ptrdiff_t captureOf(Match& m, int i, char const* s, char const* e, char const*& start) {
    // With no captures, index 0 means the whole match, so %1 works in a replacement for a pattern
    // without parentheses.
    if (i >= m.level) {
        if (i != 0)
            luaL_error(m.state, "invalid capture index %%%d", i + 1);
        start = s;
        return e - s;
    }
    ptrdiff_t const length = m.captures[i].length;
    start = m.captures[i].start;
    if (length == unfinishedCapture)
        luaL_error(m.state, "unfinished capture");
    else if (length == positionCapture)
        lua_pushinteger(m.state, (m.captures[i].start - m.subject) + 1);
    return length;
}

void pushCapture(Match& m, int i, char const* s, char const* e) {
    char const* start = nullptr;
    ptrdiff_t const length = captureOf(m, i, s, e, start);
    if (length != positionCapture)
        lua_pushlstring(m.state, start, static_cast<size_t>(length));
}

// Pushes the captures (or, with none and a subject given, the whole match); their count.
int pushCaptures(Match& m, char const* s, char const* e) {
    // find passes a null s because it has pushed the positions itself; a pattern without captures
    // then adds nothing.
    int const count = m.level == 0 && s ? 1 : m.level;
    luaL_checkstack(m.state, count, "too many captures");
    for (int i = 0; i < count; i++)
        pushCapture(m, i, s, e);
    return count;
}

bool hasSpecials(char const* p, size_t length) {
    size_t at = 0;
    do {
        if (std::strpbrk(p + at, "^$*+?.([%-"))
            return true;
        at += std::strlen(p + at) + 1; // past an embedded zero
    } while (at <= length);
    return false;
}

// A plain search for the needle, counted: each candidate costs a comparison of the needle.
char const* findPlain(Match& m, char const* haystack, size_t haystackLength, char const* needle, size_t needleLength) {
    if (needleLength == 0)
        return haystack;
    if (needleLength > haystackLength)
        return nullptr;
    // memchr looks only at possible starts: 10 bytes and a needle of 3 leave 8 of them, so
    // comparing the rest stays inside the haystack.
    size_t const rest = needleLength - 1;
    size_t left = haystackLength - rest;
    // A needle of 129 bytes has a rest of 128 and costs 3 steps per candidate.
    unsigned const costPerCandidate = static_cast<unsigned>(std::min<size_t>(rest / 64 + 1, 1u << 20));
    char const* at = nullptr;
    while (left > 0 && (at = static_cast<char const*>(std::memchr(haystack, *needle, left))) != nullptr) {
        at++;
        m.step(costPerCandidate);
        if (std::memcmp(at, needle + 1, rest) == 0)
            return at - 1;
        left -= static_cast<size_t>(at - haystack);
        haystack = at;
    }
    return nullptr;
}

// A 1-based start position, possibly negative (from the end), as an offset from 0 to length + 1.
size_t startOffset(lua_Integer position, size_t length) {
    // With a length of 5, position 2 gives offset 1 and -2 gives 3, the fourth byte; 0 and -9 both
    // give the start.
    if (position > 0)
        return static_cast<size_t>(position) - 1;
    if (position == 0 || position < -static_cast<lua_Integer>(length))
        return 0;
    return static_cast<size_t>(static_cast<lua_Integer>(length) + position);
}

int findOrMatch(lua_State* L, bool find) {
    size_t sLength = 0, pLength = 0;
    char const* s = luaL_checklstring(L, 1, &sLength);
    char const* p = luaL_checklstring(L, 2, &pLength);
    size_t const start = startOffset(luaL_optinteger(L, 3, 1), sLength);
    Match m;
    if (start > sLength) {
        luaL_pushfail(L);
        return 1;
    }
    if (find && (lua_toboolean(L, 4) || !hasSpecials(p, pLength))) {
        m.prepare(L, s, sLength, p, pLength);
        if (char const* found = findPlain(m, s + start, sLength - start, p, pLength)) {
            lua_pushinteger(L, (found - s) + 1);
            lua_pushinteger(L, static_cast<lua_Integer>((found - s) + pLength));
            return 2;
        }
        luaL_pushfail(L);
        return 1;
    }
    // matchHere would take '^' as a plain character, so it is removed here and the loop below is
    // held to one attempt.
    bool const anchored = *p == '^';
    if (anchored) {
        p++;
        pLength--;
    }
    m.prepare(L, s, sLength, p, pLength);
    char const* from = s + start;
    // The end of the subject is tried too, where an empty match is possible, so 3 bytes get up to
    // 4 attempts.
    do {
        m.restart();
        if (char const* end = matchHere(m, from, p)) {
            if (!find)
                return pushCaptures(m, from, end);
            // Positions count from 1 and include the last byte: l+ in "hello" spans offsets 2 to 4
            // and gives 3 and 4. For an empty match the second number is one below the first.
            lua_pushinteger(L, (from - s) + 1);
            lua_pushinteger(L, end - s);
            return pushCaptures(m, nullptr, nullptr) + 2;
        }
    } while (from++ < m.subjectEnd && !anchored);
    luaL_pushfail(L);
    return 1;
}

// string.find(s, pattern[, init[, plain]])
int patternFind(lua_State* L) { return findOrMatch(L, true); }

// string.match(s, pattern[, init])
int patternMatch(lua_State* L) { return findOrMatch(L, false); }

struct Iteration {
    Match m;
    char const* next;
    char const* pattern;
    char const* lastEnd;
};

int nextMatch(lua_State* L) {
    auto* it = static_cast<Iteration*>(lua_touserdata(L, lua_upvalueindex(3)));
    // The iterator may be called from another coroutine than the one that made it.
    it->m.state = L;
    for (char const* from = it->next; from <= it->m.subjectEnd; from++) {
        it->m.restart();
        char const* end = matchHere(it->m, from, it->pattern);
        // An empty match right where the previous match ended is skipped: %w* on "ab c" gives "ab"
        // and "c", with no empty string between them.
        if (end && end != it->lastEnd) {
            it->next = it->lastEnd = end;
            return pushCaptures(it->m, from, end);
        }
    }
    return 0;
}

// string.gmatch(s, pattern[, init]): an iterator over the matches.
int patternGmatch(lua_State* L) {
    size_t sLength = 0, pLength = 0;
    char const* s = luaL_checklstring(L, 1, &sLength);
    char const* p = luaL_checklstring(L, 2, &pLength);
    size_t start = startOffset(luaL_optinteger(L, 3, 1), sLength);
    // The two strings stay as upvalues, which keeps the pointers into them valid.
    lua_settop(L, 2);
    // The userdata gets no metatable, so no destructor runs when Lua collects it.
    auto* it = new (lua_newuserdatauv(L, sizeof(Iteration), 0)) Iteration{};
    // One past the end fails the loop test of nextMatch at once, so the iterator gives nothing.
    if (start > sLength)
        start = sLength + 1;
    it->m.prepare(L, s, sLength, p, pLength);
    it->next = s + start;
    it->pattern = p;
    it->lastEnd = nullptr;
    // The order of the upvalues matters: subject, pattern, then the userdata, which nextMatch
    // fetches as number 3.
    lua_pushcclosure(L, nextMatch, 3);
    return 1;
}

// Appends the replacement string (argument 3) for the match from s to e, with its % items.
void addReplacementString(Match& m, luaL_Buffer& out, char const* s, char const* e) {
    lua_State* L = m.state;
    size_t length = 0;
    char const* text = lua_tolstring(L, 3, &length);
    m.step(static_cast<unsigned>(std::min<size_t>(length / 64, 1u << 20)));
    char const* at = nullptr;
    while ((at = static_cast<char const*>(std::memchr(text, escapeChar, length))) != nullptr) {
        luaL_addlstring(&out, text, static_cast<size_t>(at - text));
        at++;
        if (*at == escapeChar) {
            luaL_addchar(&out, *at);
        } else if (*at == '0') {
            luaL_addlstring(&out, s, static_cast<size_t>(e - s));
        } else if (std::isdigit(byteOf(*at))) {
            char const* start = nullptr;
            ptrdiff_t const captured = captureOf(m, *at - '1', s, e, start);
            if (captured == positionCapture)
                luaL_addvalue(&out);
            else
                luaL_addlstring(&out, start, static_cast<size_t>(captured));
        } else {
            luaL_error(L, "invalid use of '%c' in replacement string", escapeChar);
        }
        // at is on the character after the '%', and both are dropped: in "a%1b" the length goes
        // from 4 to 1 and text moves to the b.
        length -= static_cast<size_t>(at + 1 - text);
        text = at + 1;
    }
    luaL_addlstring(&out, text, length);
}

// Appends the replacement of the match from s to e; whether it changed the text.
bool addReplacement(Match& m, luaL_Buffer& out, char const* s, char const* e, int kind) {
    lua_State* L = m.state;
    if (kind == LUA_TFUNCTION) {
        lua_pushvalue(L, 3);
        int const count = pushCaptures(m, s, e);
        lua_call(L, count, 1);
    } else if (kind == LUA_TTABLE) {
        pushCapture(m, 0, s, e);
        lua_gettable(L, 3);
    } else {
        addReplacementString(m, out, s, e);
        return true;
    }
    // nil or false keeps the matched text. The value is popped before anything is added, because a
    // luaL_Buffer may keep its own data on the stack and needs the top as it left it.
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        luaL_addlstring(&out, s, static_cast<size_t>(e - s));
        return false;
    }
    if (!lua_isstring(L, -1))
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    luaL_addvalue(&out);
    return true;
}

// string.gsub(s, pattern, replacement[, n])
int patternGsub(lua_State* L) {
    size_t sLength = 0, pLength = 0;
    char const* s = luaL_checklstring(L, 1, &sLength);
    char const* p = luaL_checklstring(L, 2, &pLength);
    int const kind = lua_type(L, 3);
    // The default never cuts the work short: n bytes allow at most n + 1 matches, one before each
    // byte and one at the end.
    lua_Integer const most = luaL_optinteger(L, 4, static_cast<lua_Integer>(sLength) + 1);
    luaL_argexpected(L, kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TFUNCTION || kind == LUA_TTABLE, 3,
                     "string/function/table");
    luaL_Buffer out;
    luaL_buffinit(L, &out);
    bool const anchored = *p == '^';
    if (anchored) {
        p++;
        pLength--;
    }
    Match m;
    m.prepare(L, s, sLength, p, pLength);
    char const* lastEnd = nullptr;
    lua_Integer count = 0;
    bool changed = false;
    while (count < most) {
        m.restart();
        char const* end = matchHere(m, s, p);
        // Refusing a match that ends where the last one did keeps empty matches moving:
        // gsub("abc", "", "-") replaces, then copies one byte, and so on, giving "-a-b-c-" and a
        // count of 4.
        if (end && end != lastEnd) {
            count++;
            changed = addReplacement(m, out, s, end, kind) || changed;
            s = lastEnd = end;
        } else if (s < m.subjectEnd) {
            // The analyzer does not follow luaL_addchar's buffer through Lua's macro.
            luaL_addchar(&out, *s++); // NOLINT(clang-analyzer-core.NullDereference)
        } else {
            break;
        }
        if (anchored)
            break;
    }
    // When nothing matched or every replacement kept its text, the original string is returned and
    // the buffer is left unused.
    if (!changed) {
        lua_pushvalue(L, 1);
    } else {
        // The loop can stop early, at the limit or after an anchored attempt, so the remaining
        // subject still has to be copied.
        luaL_addlstring(&out, s, static_cast<size_t>(m.subjectEnd - s));
        luaL_pushresult(&out);
    }
    lua_pushinteger(L, count);
    return 2;
}

} // namespace

// Replaces four entries of the existing string table, so the standard string library has to be
// opened first; without that table nothing is installed. Its other functions stay as they are.
void StringPatterns::install(lua_State* state) {
    static luaL_Reg const functions[] = {
        {"find", patternFind}, {"match", patternMatch}, {"gmatch", patternGmatch},
        {"gsub", patternGsub}, {nullptr, nullptr},
    };
    if (lua_getglobal(state, LUA_STRLIBNAME) == LUA_TTABLE)
        luaL_setfuncs(state, functions, 0);
    lua_pop(state, 1);
}

} // namespace qvl::lua
