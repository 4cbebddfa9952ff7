/*
 * Turns a player's chosen look into the bytes of one request and back. Both directions go through
 * the fields in the same order, so a change to one needs the same change to the other. The writer
 * cuts and clamps what does not fit, while the reader checks the remaining length before it reads
 * and gives up on the whole request if a field is short.
 */
#include "tools/PlayerAppearance.h"

#include <algorithm>
#include <cmath>

#include "core/ByteReader.h"
#include "core/StringFunctions.h"
#include "tools/CustomDecal.h"

namespace qvl::tools {

namespace {

constexpr size_t maxNameBytes = PlayerAppearance::maxNameBytes;
constexpr size_t maxPartColors = PlayerAppearance::maxPartColors;

// Range checks come before the conversion, so the rounded value fits a byte: 0.5 becomes
// lround(127.5) = 128.
uint8_t colourByte(float component) {
    if (!(component > 0.0f)) // also NaN
        return 0;
    if (component > 1.0f)
        return 255;
    return static_cast<uint8_t>(std::lround(component * 255.0f));
}

uint8_t scalePercent(float scale) {
    // NaN passes both comparisons below, so it is caught first and becomes the normal size.
    if (std::isnan(scale))
        return 100;
    if (scale < 0.5f)
        return 50;
    if (scale > 1.5f)
        return 150;
    return static_cast<uint8_t>(std::lround(scale * 100.0f));
}

void writeName(ByteWriter& out, std::string const& name) {
    out.writeShortString(std::string_view(name).substr(0, maxNameBytes));
}

// A name of at most 64 bytes; false when longer or short of bytes.
bool readName(ByteReader& reader, std::string& name) {
    if (!reader.has(1))
        return false;
    // The length is checked against both the limit and the bytes left before any text is read; on
    // failure `name` is left untouched.
    size_t length = reader.readU8();
    if (length > maxNameBytes || !reader.has(length))
        return false;
    name = reader.readString(length);
    return true;
}

// Own images come only from uploads, so a chosen name that looks like one is dropped: it would
// make the player wear another player's image.
void dropCustomName(std::string& name) {
    uint32_t id = 0;
    if (CustomDecal::parseName(name, id))
        name.clear();
}

} // namespace

std::string writeAppearanceChoice(PlayerAppearance const& appearance) {
    ByteWriter out;
    out.writeU8(appearanceRequestType);
    writeName(out, appearance.face);
    writeName(out, appearance.shirt);
    writeName(out, appearance.hat);
    // Only whether alpha is above 0 is sent, so a hat colour with alpha 0.4 comes back with alpha
    // 1.
    out.writeU8(appearance.hatColor.a > 0.0f ? 1 : 0);
    for (int channel = 0; channel < 3; channel++)
        out.writeU8(colourByte(appearance.hatColor[channel]));
    out.writeU8(scalePercent(appearance.hatScale));
    // The count precedes the entries but is known only once empty names are skipped, so the
    // entries are gathered apart and appended last.
    ByteWriter entries;
    size_t count = 0;
    for (auto const& [name, colour] : appearance.partColors) {
        if (name.empty())
            continue;
        // A 65th named entry raises the count to 65 before the loop stops, hence the min() when it
        // is written.
        if (count++ == maxPartColors)
            break;
        writeName(entries, name);
        for (int channel = 0; channel < 3; channel++)
            entries.writeU8(colourByte(colour[channel]));
    }
    out.writeU8(static_cast<uint8_t>(std::min(count, maxPartColors)));
    std::string bytes = out.take();
    return bytes + entries.take();
}

std::optional<PlayerAppearance> readAppearanceChoice(unsigned char const* data, size_t length) {
    if (!data)
        return std::nullopt;
    ByteReader reader(data, length);
    PlayerAppearance appearance;
    // The type byte is skipped without being compared. The six bytes are the colour flag, three
    // colour bytes, the scale and the count.
    if (!reader.skip(1) || !readName(reader, appearance.face) || !readName(reader, appearance.shirt) ||
        !readName(reader, appearance.hat) || !reader.has(6))
        return std::nullopt;
    bool hatColourGiven = reader.readU8() != 0;
    uint8_t rgb[3] = {};
    // The colour bytes are read even when the flag is 0, or the scale and count would be taken
    // from the wrong place.
    reader.readBytes(rgb, 3);
    appearance.hatColor =
        hatColourGiven ? glm::vec4(rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, 1.0f) : glm::vec4(0.0f);
    // A percent byte of 0 gives 0.5 and one of 255 gives 1.5.
    appearance.hatScale = std::clamp(reader.readU8() / 100.0f, 0.5f, 1.5f);
    size_t count = std::min<size_t>(reader.readU8(), maxPartColors);
    for (size_t index = 0; index < count; index++) {
        std::string name;
        if (!readName(reader, name) || !reader.has(3))
            return std::nullopt;
        reader.readBytes(rgb, 3);
        appearance.partColors.emplace_back(lowercase(name),
                                           glm::vec3(rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f));
    }
    dropCustomName(appearance.face);
    dropCustomName(appearance.shirt);
    return appearance;
}

} // namespace qvl::tools
