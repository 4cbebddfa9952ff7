/*
 * Reads a bot script into commands and then carries them out on a bot. Parsing looks each command
 * word up in a table of shapes and checks counts, ranges and hex there, before anything runs. The
 * runner relies on those checks: it indexes numbers and words and narrows values without testing
 * them again, so commands built by other means must keep to the same shapes. Both halves report
 * trouble as text starting with the script line, and both stop at the first problem.
 */
#include "BotScript.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <thread>

#include "Bot.h"
#include "core/Logger.h"

namespace qvl::bot {

namespace {

using Kind = BotCommand::Kind;

// A whole number in [low, high], or a finite real when `real` is set.
struct Field {
    // Both bounds are inclusive, and they are compared after the word has been parsed.
    double low;
    double high;
    bool real = false;
};

// Used for the values the runner narrows to uint8_t, so that cast cannot change them.
constexpr Field byteField{0, 255};
constexpr Field coordinate{-32768, 32767};
// The bounds lie well inside the range of a float, about 3.4e38, so an accepted value stays finite
// when narrowed to one.
constexpr Field realField{-1e30, 1e30, true};

// What follows a command word: numeric fields (the first `required` of them needed), then
// optionally words or the rest of the line.
struct Shape {
    // Numbers are matched to `fields` by position, so an optional one can be given only if all
    // before it are. With `restOfLine` set, the parser looks at neither the fields nor the word
    // limits.
    Kind kind;
    std::vector<Field> fields;
    size_t required = 0;
    size_t minWords = 0; // words after the numbers
    size_t maxWords = 0;
    bool restOfLine = false; // one word: everything after the command word
};

// Built once, on the first call. The keys are views of string literals, which last as long as the
// program. A new command needs an entry here and a case in runBotScript that reads its numbers in
// the same order.
std::map<std::string_view, Shape> const& shapes() {
    static std::map<std::string_view, Shape> const table = {
        {"join", {Kind::join, {}, 0, 1, 2}},
        {"chat", {Kind::chat, {}, 0, 0, 1, true}},
        {"plant",
         {Kind::plant,
          {coordinate,
           {0, 65535},
           coordinate,
           {1, 255},
           {1, 255},
           {1, 255},
           {0, 3},
           byteField,
           byteField,
           byteField,
           byteField},
          6}},
        {"undo", {Kind::undo, {}, 0}},
        {"paint", {Kind::paint, {byteField, byteField, byteField, byteField, byteField}, 5}},
        {"move", {Kind::move, {byteField}, 1}},
        {"click",
         {Kind::click, {realField, realField, realField, realField, realField, realField, byteField, byteField}, 7}},
        {"login", {Kind::login, {}, 0, 0, 1}},
        {"eval", {Kind::eval, {}, 0, 0, 1, true}},
        {"voice", {Kind::voice, {byteField, {0, 65535}}, 2, 0, 1}},
        {"raw", {Kind::raw, {{0, 5}}, 1, 0, 1}},
        {"hostile", {Kind::hostile, {{0, 1000000}, {0, 4294967295.0}}, 1}},
        {"wait", {Kind::wait, {byteField, {1, 600000}}, 1}},
        {"sleep", {Kind::sleep, {{0, 600000}}, 1}},
        {"stall", {Kind::stall, {{0, 600000}}, 1}},
        {"bricks", {Kind::bricks, {{0, double(Bot::mostBrickIds)}, {1, 600000}}, 1}},
        {"unrecord", {Kind::unrecord, {byteField}, 1}},
        {"quit", {Kind::quit, {}, 0}},
    };
    return table;
}

// The words are views into `line`, so they are valid only while the script text is. Runs of blanks
// and tabs count as one separator.
std::vector<std::string_view> splitWords(std::string_view line) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            at++;
        size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t')
            at++;
        // Blanks at the end of a line leave start equal to at, and no empty word is added for
        // them.
        if (at > start)
            words.push_back(line.substr(start, at - start));
    }
    return words;
}

// Accepts a word only if the number uses all of it: "12x" is refused, and so is "1.5" for a whole
// number, where parsing stops at the point. A leading plus sign is refused too, as from_chars does
// not take one.
std::optional<double> parseNumber(std::string_view word, Field const& field) {
    double value = 0;
    if (field.real) {
        auto [end, problem] = std::from_chars(word.data(), word.data() + word.size(), value);
        // from_chars also reads "inf" and "nan". NaN has to be caught here, because both range
        // comparisons below are false for it and would let it through.
        if (problem != std::errc() || end != word.data() + word.size() || !std::isfinite(value))
            return std::nullopt;
    } else {
        long long whole = 0;
        auto [end, problem] = std::from_chars(word.data(), word.data() + word.size(), whole);
        if (problem != std::errc() || end != word.data() + word.size())
            return std::nullopt;
        value = static_cast<double>(whole);
    }
    if (value < field.low || value > field.high)
        return std::nullopt;
    return value;
}

// Fills `command` from one line and returns an empty string, or a problem without its line number,
// which the caller adds. The line must hold at least one word, since words[0] is read at once.
// After a failure the command may be half filled and has to be dropped.
std::string parseLine(std::string_view line, int number, BotCommand& command) {
    auto words = splitWords(line);
    auto found = shapes().find(words[0]);
    if (found == shapes().end())
        return "unknown command " + std::string(words[0]);
    Shape const& shape = found->second;
    command.kind = shape.kind;
    command.line = number;
    if (shape.restOfLine) {
        // Only blanks can come before the command word, so the first match is the word itself.
        // Further blanks are part of the text: "chat", two spaces and "hi" gives " hi". A bare
        // "chat" gives an empty text, so words[0] exists in either case.
        size_t start = line.find(words[0]) + words[0].size();
        if (start < line.size())
            start++; // the one blank after the command word
        command.words.emplace_back(line.substr(start));
        return {};
    }
    size_t next = 1;
    // Numeric positions are filled first, and a word there that is no number is an error rather
    // than a text argument. "voice 0 7 ff" gives the numbers 0 and 7 and leaves "ff" as a word.
    for (size_t i = 0; i < shape.fields.size() && next < words.size(); i++, next++) {
        auto value = parseNumber(words[next], shape.fields[i]);
        if (!value)
            return std::string(words[0]) + ": bad number " + std::string(words[next]);
        command.numbers.push_back(*value);
    }
    if (command.numbers.size() < shape.required)
        return std::string(words[0]) + " needs " + std::to_string(shape.required) + " numbers";
    // The table can only say that the last five numbers of a plant are optional. This adds that
    // the colour comes whole: 6, 7 or 11 numbers pass, 8 to 10 do not.
    if (shape.kind == Kind::plant && command.numbers.size() > 7 && command.numbers.size() < 11)
        return "plant: a colour needs red, green, blue and alpha";
    // What the numbers did not take. Surplus arguments are caught here: "move 1 2" leaves one word
    // where none is allowed.
    size_t wordCount = words.size() - next;
    if (wordCount < shape.minWords || wordCount > shape.maxWords)
        return std::string(words[0]) + ": wrong number of arguments";
    for (; next < words.size(); next++)
        command.words.emplace_back(words[next]);
    // Checked now so that the runner can dereference the result of fromHex without a test. A
    // missing word is allowed and stands for no bytes.
    if ((shape.kind == Kind::voice || shape.kind == Kind::raw) && !command.words.empty()) {
        if (!fromHex(command.words[0]))
            return std::string(words[0]) + ": bad hex bytes";
    }
    return {};
}

} // namespace

BotScript parseBotScript(std::string_view text) {
    BotScript script;
    int number = 0;
    size_t at = 0;
    // The comparison includes the end so that a last line without a newline is read. After a final
    // newline this gives one more empty line, which is skipped; the loop ends once `at` is past
    // the size.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // Counted before blank lines and comments are skipped, so the number matches the line in
        // the script.
        number++;
        // splitWords does not treat a carriage return as a blank, so one left here would stick to
        // the last word of the line.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        auto words = splitWords(line);
        // The first character of the first word decides, so an indented # also starts a comment,
        // while a # after a command is an ordinary argument.
        if (words.empty() || words[0][0] == '#')
            continue;
        BotCommand command;
        std::string problem = parseLine(line, number, command);
        if (!problem.empty()) {
            script.problem = "line " + std::to_string(number) + ": " + problem;
            // Commands parsed before the problem are dropped, so a script with an error does not
            // run in part.
            script.commands.clear();
            return script;
        }
        script.commands.push_back(std::move(command));
    }
    return script;
}

std::string runBotScript(Bot& bot, std::vector<BotCommand> const& commands) {
    for (BotCommand const& command : commands) {
        std::string where = "line " + std::to_string(command.line) + ": ";
        // Tested between commands only; a command already under way is left to end by itself.
        if (Bot::stopRequested())
            return where + "stopped";
        auto const& n = command.numbers;
        auto byte = [&n](size_t i) { return static_cast<uint8_t>(n[i]); };
        // A join needs an open connection as well, so the bot must be connected before the script
        // starts. The exceptions are commands that wait, pause, quit or change what is recorded.
        bool needsConnection = command.kind != Kind::wait && command.kind != Kind::sleep &&
                               command.kind != Kind::stall && command.kind != Kind::quit &&
                               command.kind != Kind::bricks && command.kind != Kind::unrecord;
        if (needsConnection && !bot.connected())
            return where + "not connected";
        switch (command.kind) {
        case Kind::join: {
            JoinOptions options;
            if (command.words.size() > 1)
                options.password = command.words[1];
            JoinResult result = bot.join(command.words[0], options);
            // The refusal code and the deadline note are added only when they apply, so the
            // message may name the stage alone.
            if (!result.loaded())
                return where + "join ended at stage " + std::to_string(static_cast<int>(result.stage)) +
                       (result.refusal ? ", refused with code " + std::to_string(result.refusal) : "") +
                       (result.timedOut ? ", deadline reached" : "");
            break;
        }
        case Kind::chat:
            bot.chat(command.words[0]);
            break;
        case Kind::plant: {
            bricks::Brick brick;
            brick.x = static_cast<int32_t>(n[0]);
            brick.y = static_cast<int32_t>(n[1]);
            brick.z = static_cast<int32_t>(n[2]);
            brick.width = byte(3);
            brick.height = byte(4);
            brick.length = byte(5);
            brick.angle = n.size() > 6 ? byte(6) : 0;
            // Without a colour the brick keeps the one it was constructed with. The parser has
            // ruled out a partial colour, so this one test is enough.
            if (n.size() > 10)
                brick.color = {byte(7), byte(8), byte(9), byte(10)};
            bot.plant(brick);
            break;
        }
        case Kind::undo:
            bot.undo();
            break;
        case Kind::paint:
            bot.paint(byte(0), byte(1), byte(2), byte(3), byte(4));
            break;
        case Kind::move:
            // Zero bits end the repeated movement through stopMoving rather than being passed to
            // move.
            if (n[0] == 0)
                bot.stopMoving();
            else
                bot.move(byte(0));
            break;
        case Kind::click:
            // Flags left out of the script become 0, not an empty optional, so a script cannot ask
            // for the form of the request without the flags byte.
            bot.click({n[0], n[1], n[2]}, {n[3], n[4], n[5]}, byte(6),
                      n.size() > 7 ? std::optional<uint8_t>(byte(7)) : std::optional<uint8_t>(0));
            break;
        case Kind::login:
            bot.evalLogin(command.words.empty() ? std::string() : command.words[0]);
            break;
        case Kind::eval:
            bot.eval(command.words[0]);
            break;
        case Kind::voice:
            bot.voice(byte(0), static_cast<uint16_t>(n[1]),
                      command.words.empty() ? std::string() : *fromHex(command.words[0]));
            break;
        case Kind::raw:
            // The script gives the channel first and the bytes second; sendRaw takes them the
            // other way round.
            bot.sendRaw(command.words.empty() ? std::string() : *fromHex(command.words[0]), byte(0));
            break;
        case Kind::hostile:
            // The seed is 1 when the script names none.
            bot.hostile(static_cast<unsigned>(n[0]), n.size() > 1 ? static_cast<uint32_t>(n[1]) : 1);
            break;
        case Kind::wait: {
            auto deadline = n.size() > 1 ? Bot::Deadline(static_cast<long>(n[1])) : Bot::defaultDeadline;
            if (!bot.waitFor(static_cast<int>(n[0]), {}, deadline))
                return where + "no packet " + std::to_string(static_cast<int>(n[0])) + " arrived" +
                       (bot.disconnectCode() ? " before the disconnection" : "");
            break;
        }
        case Kind::sleep:
            Bot::pumpFor(Bot::Deadline(static_cast<long>(n[0])));
            break;
        case Kind::stall:
            // Blocks this thread outright, whereas sleep above keeps pumping for its whole time.
            std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(n[0])));
            break;
        case Kind::bricks: {
            auto deadline = n.size() > 1 ? Bot::Deadline(static_cast<long>(n[1])) : Bot::defaultDeadline;
            auto const wanted = static_cast<size_t>(n[0]);
            // A lost connection also ends the wait, so it does not use up the whole deadline. The
            // count is therefore tested again: enough bricks is a success even if the connection
            // has gone, too few is a failure.
            if (!Bot::waitUntil([&] { return bot.bricksHeld() >= wanted || !bot.connected(); }, deadline) ||
                bot.bricksHeld() < wanted)
                return where + "holds " + std::to_string(bot.bricksHeld()) + " of " + std::to_string(wanted) +
                       " bricks" + (bot.disconnectCode() ? " at the disconnection" : "");
            // For runs that time a join: when the whole world was there.
            info(bot.name() + " holds " + std::to_string(bot.bricksHeld()) + " bricks, the last came at " +
                 std::to_string(bot.lastBrickMs()) + " ms, " + std::to_string(bot.bytesReceived()) + " bytes received");
            break;
        }
        case Kind::unrecord:
            bot.leaveOutOfRecord(byte(0));
            break;
        case Kind::quit:
            // The loop goes on after a quit. Later commands that need no connection still run, and
            // the others are subject to the connection test above.
            bot.quit();
            break;
        }
    }
    return {};
}

} // namespace qvl::bot
