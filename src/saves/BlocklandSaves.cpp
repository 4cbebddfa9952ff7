#include "saves/BlocklandSaves.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "bricks/BrickAttachments.h"
#include "bricks/BrickHolder.h"
#include "bricks/BrickTypes.h"
#include "bricks/PrintTypes.h"
#include "core/GlobalStartup.h"
#include "core/Logger.h"
#include "saves/BlocklandLineReader.h"

namespace qvl::saves {

using bricks::Brick;
using bricks::BrickAttachments;

namespace {

constexpr double plateInFile = 0.4000000059604645;
constexpr int paletteSize = 64;

uint8_t paletteByte(double value) {
    // Infinities follow the range rules (below 0 gives 0, above 1 gives 255); only a value that
    // is no number at all keeps the default of a missing one.
    if (std::isnan(value))
        value = 1.0;
    if (value < 0)
        value = 0;
    if (value > 1)
        return 255;
    return static_cast<uint8_t>(value * 255 + 0.5);
}

// The space-separated fields of the text, into `fields` (reused from line to line).
void splitFields(std::string_view text, std::vector<std::string_view>& fields) {
    fields.clear();
    size_t start = 0;
    while (true) {
        size_t space = text.find(' ', start);
        if (space == std::string_view::npos) {
            fields.push_back(text.substr(start));
            return;
        }
        fields.push_back(text.substr(start, space - start));
        start = space + 1;
    }
}

// What a brick line's type name stands for. Real saves name the same type line after line, so
// the last answer is kept and the name is looked up again only when it changes.
struct TypeAnswer {
    std::string rawName; // as in the file
    std::string name;    // as text of ours
    bool looked = false;
    bool known = false;
    uint16_t type = 0; // 0 basic, else special index + 1
    int width = 0, height = 0, length = 0;
};

void lookUpType(bricks::BrickTypes const& types, std::string_view rawName, TypeAnswer& answer) {
    if (answer.looked && answer.rawName == rawName)
        return;
    answer = TypeAnswer();
    answer.looked = true;
    answer.rawName = rawName;
    answer.name = bricks::blocklandTextToUtf8(answer.rawName);
    if (types.getBasicSize(answer.name, answer.width, answer.height, answer.length)) {
        answer.known = true;
        return;
    }
    int index = types.findSpecial(answer.name);
    bricks::SpecialBrickType const* special = types.getSpecial(index);
    if (!special || index >= 65535)
        return;
    answer.known = true;
    answer.type = static_cast<uint16_t>(index + 1);
    answer.width = special->width;
    answer.height = special->height;
    answer.length = special->length;
}

bool centreInRange(double value) { return std::isfinite(value) && std::fabs(value) <= maxSaveCoordinate; }

// The save's lines, each cut to maxBlocklandLineBytes (`overlong` then set).
struct SaveLines {
    explicit SaveLines(std::istream& in) : reader(in) {}
    bool next() { return reader.next(line, overlong, maxBlocklandLineBytes); }
    BlocklandLineReader reader;
    std::string line;
    bool overlong = false;
};

// Everything before the first brick line: the description (its line count first), the palette
// and the line after it, which may state the brick count. False when the save ended before its
// palette did.
bool readHeader(SaveLines& lines, glm::u8vec4 (&palette)[paletteSize], std::function<void(size_t)> const& statedCount) {
    std::string const& line = lines.line;
    // Two lines read, not one test twice.
    if (!lines.next() || !lines.next()) // NOLINT(misc-redundant-expression)
        return false;
    for (int skip = leadingInteger(line); skip > 0; skip--)
        if (!lines.next())
            return false;

    for (auto& color : palette) {
        if (!lines.next())
            return false;
        double values[4] = {1.0, 1.0, 1.0, 1.0};
        char const* cursor = line.c_str();
        for (double& value : values) {
            char* end = nullptr;
            double parsed = std::strtod(cursor, &end);
            if (end == cursor)
                break;
            value = parsed;
            cursor = end;
        }
        color = {paletteByte(values[0]), paletteByte(values[1]), paletteByte(values[2]), paletteByte(values[3])};
    }
    if (lines.next() && statedCount && line.compare(0, 10, "Linecount ") == 0) {
        // Never more than the rest of the stream can hold: a brick line has at least a type
        // letter, its quote and eleven fields after it, each behind a space.
        int stated = leadingInteger(std::string_view(line).substr(10));
        long long left = lines.reader.remainingBytes();
        if (stated > 0 && left > 0)
            statedCount(static_cast<size_t>(std::min<long long>(stated, left / 14)));
    }
    return true;
}

// The brick's place from the position fields (in the file's units, its centre) and its angle
// field, `height` its type's; false when the place is no finite number or lies beyond what the
// binary format keeps.
bool placeBrick(std::vector<std::string_view> const& fields, int height, Brick& brick) {
    long long angle = leadingInteger(fields[3]);
    brick.angle = static_cast<uint8_t>(((-angle) % 4 + 4) % 4);

    double X = 2 * parseDecimal(fields[0]);
    double Y = 2 * parseDecimal(fields[1]);
    double Z = 2 * parseDecimal(fields[2]);
    double d = brick.xExtent();
    double dz = brick.zExtent();
    double rawX = X + d * 0.5, rawY = Z / plateInFile - height * 0.5, rawZ = Y - dz * 0.5;
    if (!centreInRange(rawX) || !centreInRange(rawY * plateInFile) || !centreInRange(rawZ))
        return false;
    brick.x = -static_cast<int32_t>(std::lround(rawX));
    brick.y = static_cast<int32_t>(std::lround(rawY));
    brick.z = static_cast<int32_t>(std::lround(rawZ));
    // The binary format must be able to keep what we import.
    return centreInRange(brick.x + d * 0.5) && centreInRange((brick.y + height * 0.5) * plateInFile) &&
           centreInRange(brick.z + dz * 0.5);
}

// The brick's print, colour, collision, visibility and material from its fields, with what
// could not be kept counted.
void applyLooks(std::vector<std::string_view> const& fields, bricks::PrintTypes const* prints,
                glm::u8vec4 const (&palette)[paletteSize], Brick& brick, BlocklandReadResult& result) {
    std::string_view print = fields[6];
    if (!print.empty() && print != "0") {
        std::string printName = bricks::blocklandTextToUtf8(std::string(print));
        int found = prints ? prints->find(printName) : -1;
        if (found >= 0 && found < 65535)
            brick.print = static_cast<uint16_t>(found + 1);
        else
            result.unknownPrints[printName]++;
    }

    int colorIndex = leadingInteger(fields[5]);
    colorIndex = colorIndex < 0 ? 0 : (colorIndex > paletteSize - 1 ? paletteSize - 1 : colorIndex);
    brick.color = palette[colorIndex];
    brick.colliding = fields[10] != "0";
    if (fields.size() >= 12 && fields[11] == "0") {
        brick.color.a = 0;
        result.hiddenBricks++;
    }

    int colorFx = leadingInteger(fields[7]);
    int shapeFx = leadingInteger(fields[8]);
    bool colorFxKnown = colorFx >= 0 && colorFx <= 6;
    if (shapeFx == 1)
        brick.material = bricks::materialUndulo;
    else if (colorFxKnown)
        brick.material = colorFxMaterials[colorFx];
    if ((shapeFx != 0 && shapeFx != 1) ||
        (colorFx != 0 && (colorFx < 1 || colorFx > 6 || colorFxMaterials[colorFx] != brick.material)))
        result.lostEffects++;
}

BrickAttachments& attachmentsOf(Brick& brick) {
    if (!brick.attachments())
        brick.attachments() = std::make_shared<BrickAttachments>();
    return *brick.attachments();
}

// One attachment line ("+-" first) of the brick before it: its name, light, emitter or music,
// with what is unknown counted. `name` and `value` are scratch.
void readAttachment(std::string const& line, Brick& brick, BlocklandAttachmentLookup const& lookup,
                    BlocklandReadResult& result, std::string& name, std::string& value) {
    static std::string const namePrefix = "+-NTOBJECTNAME ";
    if (line.compare(0, namePrefix.size(), namePrefix) == 0 && line.size() > namePrefix.size()) {
        brick.name() = line.substr(namePrefix.size());
    } else if (readAttachmentLine(line, "LIGHT", name, value)) {
        if (value == "0")
            return;
        if (!lookup.setLight || !lookup.setLight(name, attachmentsOf(brick)))
            result.unknownLights[name]++;
    } else if (readAttachmentLine(line, "EMITTER", name, value)) {
        std::string emitter = lookup.findEmitter ? lookup.findEmitter(name) : std::string();
        if (emitter.empty()) {
            result.unknownEmitters[name]++;
        } else {
            attachmentsOf(brick).emitterType = emitter;
            if (leadingInteger(value) != 0)
                result.sidewaysEmitters++;
        }
    } else if (readAttachmentLine(line, "AUDIOEMITTER", name, value)) {
        std::string music = lookup.findMusic ? lookup.findMusic(name) : std::string();
        if (music.empty())
            result.unknownMusic[name]++;
        else
            attachmentsOf(brick).musicSound = music;
    }
}

} // namespace

int leadingInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        i++;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<int>(value);
}

double parseDecimal(std::string_view text) {
    text = text.substr(0, 256);
    // Plain decimals (all of a real save's numbers) are read in place: from_chars rounds as
    // strtod does and takes the same longest prefix of these characters. Blanks, a leading plus,
    // hexadecimal, infinities and anything out of range take strtod's own path.
    bool plain = !text.empty() && text[0] != '+';
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) {
            plain = false;
            break;
        }
    if (plain) {
        double value = 0;
        auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (problem == std::errc())
            return value;
    }
    // strtod needs a terminator; fields of real saves are a few bytes long.
    std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
}

bool readAttachmentLine(std::string const& line, std::string const& kind, std::string& name, std::string& value) {
    std::string prefix = "+-" + kind + " ";
    if (line.compare(0, prefix.size(), prefix) != 0)
        return false;
    size_t quote = line.rfind('"');
    if (quote == std::string::npos || quote < prefix.size())
        return false;
    name = bricks::blocklandTextToUtf8(line.substr(prefix.size(), quote - prefix.size()));
    value = quote + 2 <= line.size() ? line.substr(quote + 2) : std::string();
    return true;
}

std::string listCounts(std::map<std::string, int> const& counts, int& total) {
    std::string list;
    total = 0;
    for (auto const& [name, count] : counts) {
        if (!list.empty())
            list += ", ";
        list += name + " (" + std::to_string(count) + ")";
        total += count;
    }
    return list;
}

BlocklandReadResult readBlocklandBricks(std::istream& in, bricks::BrickTypes const& types,
                                        bricks::PrintTypes const* prints, BlocklandAttachmentLookup const& lookup,
                                        BrickCallback const& callback, std::function<void(size_t)> const& statedCount) {
    BlocklandReadResult result;
    SaveLines lines(in);
    std::string const& line = lines.line;
    glm::u8vec4 palette[paletteSize];
    if (!readHeader(lines, palette, statedCount))
        return result;
    result.paletteComplete = true;

    // The brick of the last brick line, held until its attachment lines are read.
    std::optional<Brick> pending;
    auto handOver = [&]() {
        if (!pending)
            return;
        if (auto const& attachments = pending->attachments()) {
            if (attachments->hasLight)
                result.lights++;
            if (!attachments->emitterType.empty())
                result.emitters++;
            if (!attachments->musicSound.empty())
                result.musicLoops++;
        }
        if (callback)
            callback(*pending);
        pending.reset();
    };

    std::string name, value;
    std::vector<std::string_view> fields;
    TypeAnswer typeAnswer;
    while (lines.next()) {
        if (line.empty())
            continue;
        bool attachmentLine = line.compare(0, 2, "+-") == 0;
        if (lines.overlong) {
            // Cut off, the line cannot be trusted: a brick line ends its brick, others are dropped.
            if (!attachmentLine) {
                handOver();
                result.skippedInvalid++;
            }
            continue;
        }
        if (attachmentLine) {
            if (pending)
                readAttachment(line, *pending, lookup, result, name, value);
            continue;
        }

        size_t quote = line.find('"');
        if (quote == std::string::npos || quote + 1 >= line.size())
            continue;
        handOver();
        std::string_view rest = quote + 2 <= line.size() ? std::string_view(line).substr(quote + 2) : "";
        splitFields(rest, fields);
        if (fields.size() < 11)
            continue;

        lookUpType(types, std::string_view(line).substr(0, quote), typeAnswer);
        if (!typeAnswer.known) {
            result.unknownTypes[typeAnswer.name]++;
            continue;
        }
        // Built where it is held (the brick before it was handed over above), dropped if refused.
        Brick& brick = pending.emplace();
        brick.type = typeAnswer.type;
        brick.width = static_cast<uint8_t>(typeAnswer.width);
        brick.height = static_cast<uint8_t>(typeAnswer.height);
        brick.length = static_cast<uint8_t>(typeAnswer.length);
        // Position, refused before anything else is counted for the brick.
        if (!placeBrick(fields, typeAnswer.height, brick)) {
            pending.reset();
            result.skippedInvalid++;
            continue;
        }
        applyLooks(fields, prints, palette, brick, result);
    }
    handOver();
    return result;
}

int loadBlocklandBricks(bricks::BrickHolder& holder, bricks::BrickTypes const& types, bricks::PrintTypes const* prints,
                        std::istream& in, std::string const& name, BlocklandAttachmentLookup const& lookup, int x,
                        int y, int z) {
    if (holder.locked) {
        error("Can't load bricks while they're locked, see setBricksLocked");
        return 0;
    }
    double started = getTicksMS();
    int loaded = 0, refused = 0, lights = 0, emitters = 0, music = 0;
    std::optional<bricks::BrickHolder::BulkLoad> bulk(std::in_place, holder, 0);
    // Room for the bricks the save states (capped by its size), made before the first one.
    std::optional<bricks::BrickHolder::BulkLoad> sized;
    auto stated = [&](size_t count) { sized.emplace(holder, count); };
    BlocklandReadResult result = readBlocklandBricks(
        in, types, prints, lookup,
        [&](Brick& brick) {
            if (!offsetBrick(brick, x, y, z)) {
                refused++;
                return;
            }
            if (!holder.add(brick)) {
                refused++;
                return;
            }
            loaded++;
            if (brick.attachments()) {
                lights += brick.attachments()->hasLight ? 1 : 0;
                emitters += brick.attachments()->emitterType.empty() ? 0 : 1;
                music += brick.attachments()->musicSound.empty() ? 0 : 1;
            }
        },
        stated);
    sized.reset();
    bulk.reset(); // the bodies' broadphase is built here, inside the time reported
    if (!result.paletteComplete) {
        error(name + " ended before its color palette did");
        return -1;
    }
    auto elapsed = static_cast<long long>(getTicksMS() - started);
    info("Loaded " + std::to_string(loaded) + " bricks from " + name + " in " + std::to_string(elapsed) + "ms");
    if (refused > 0)
        info(std::to_string(refused) + " bricks overlapped existing bricks or were out of bounds");
    if (lights + emitters + music > 0)
        info("Its bricks have " + std::to_string(lights) + " lights, " + std::to_string(emitters) + " emitters, and " +
             std::to_string(music) + " music loops");
    int total = 0;
    auto report = [&](std::map<std::string, int> const& counts, std::string const& text) {
        if (counts.empty())
            return;
        std::string list = listCounts(counts, total);
        info(std::to_string(total) + text + list);
    };
    report(result.unknownTypes, " bricks of unknown types skipped: ");
    report(result.unknownLights, " lights skipped, addBlocklandLight wasn't given their names: ");
    report(result.unknownEmitters, " emitters skipped, no emitter type has their uiName: ");
    report(result.unknownMusic, " music loops skipped, no music sound type has their name: ");
    report(result.unknownPrints, " bricks wear prints we don't have, they loaded plain: ");
    if (result.sidewaysEmitters > 0)
        info(std::to_string(result.sidewaysEmitters) +
             " emitters pointed sideways or down in Blockland, emitters on bricks here always point up");
    if (result.lostEffects > 0)
        info(std::to_string(result.lostEffects) +
             " bricks lost a color or shape effect: water has no material here, and undulo replaces a color effect "
             "on the same brick");
    if (result.hiddenBricks > 0)
        info(std::to_string(result.hiddenBricks) +
             " bricks weren't being drawn in Blockland, they loaded fully transparent");
    if (result.skippedInvalid > 0)
        error(std::to_string(result.skippedInvalid) +
              " bricks had positions that aren't numbers or are too far out, they were skipped");
    return loaded;
}

int loadBlocklandBuild(bricks::BrickHolder& holder, bricks::BrickTypes const& types, bricks::PrintTypes const* prints,
                       std::string const& path, BlocklandAttachmentLookup const& lookup, int x, int y, int z) {
    LogScope scope("loadBlocklandBuild");
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error("Could not open " + path);
        return -1;
    }
    return loadBlocklandBricks(holder, types, prints, file, path, lookup, x, y, z);
}

} // namespace qvl::saves
