#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::bot {

class Bot;

// One line of a bot script, parsed.
struct BotCommand {
    enum class Kind : uint8_t {
        join,     // join NAME [PASSWORD]
        chat,     // chat TEXT (the rest of the line, spaces kept)
        plant,    // plant X Y Z WIDTH HEIGHT LENGTH [ANGLE [RED GREEN BLUE ALPHA]]
        undo,     // undo
        paint,    // paint RED GREEN BLUE ALPHA MATERIAL
        move,     // move BITS (repeated every 100 ms until "move 0" or quit)
        click,    // click X Y Z DX DY DZ BUTTON [FLAGS]
        login,    // login PASSWORD (eval console)
        eval,     // eval STATEMENT (the rest of the line; with the latest login's password)
        voice,    // voice FLAGS SEQUENCE [HEX]
        raw,      // raw CHANNEL HEX
        hostile,  // hostile COUNT [SEED]
        wait,     // wait TYPE [MILLISECONDS]: a received packet of that type, after the previous wait's
        sleep,    // sleep MILLISECONDS: keep servicing for that long
        stall,    // stall MILLISECONDS: read nothing for that long, as a client whose frame takes it
        bricks,   // bricks COUNT [MILLISECONDS]: until the bot holds that many bricks (the whole world)
        unrecord, // unrecord TYPE: received packets of that type are handled but not recorded
        quit,     // quit
    };
    Kind kind = Kind::quit;
    int line = 0;                   // 1-based line number in the script
    std::vector<std::string> words; // the arguments: names, texts, hex, as written
    std::vector<double> numbers;    // the numeric arguments, in order
};

// The result of parsing: the commands, or the first problem ("line 3: plant needs 6 numbers").
struct BotScript {
    std::vector<BotCommand> commands;
    std::string problem;
    bool ok() const { return problem.empty(); }
};

// Parses a script: one command a line; blank lines and lines starting with # are skipped.
// Numbers must be whole and in their field's range (a byte for colours, flags and types).
BotScript parseBotScript(std::string_view text);

// Runs the commands on the bot in order. Returns an empty string when all ran, else why it
// stopped (a join refused, a wait that reached its deadline, a lost connection).
std::string runBotScript(Bot& bot, std::vector<BotCommand> const& commands);

} // namespace qvl::bot
