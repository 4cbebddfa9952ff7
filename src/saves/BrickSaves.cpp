/*
 * Turns bricks into the bytes of a binary save and back again. Writing takes the catalogue names
 * from a SaveNames copy, splits the bricks into basic and special ones, and puts out the info
 * block, the type-name table and then the groups, one record per brick. Reading checks the version
 * word, takes header, names and records in that same order, resolves the names to the numbers of
 * the given catalogues and passes accepted bricks to the callback. Both sides must agree byte for
 * byte: a record carries no length, so one misread field shifts everything after it.
 */
#include "saves/BrickSaves.h"

#include <climits>

#include <cmath>
#include <istream>
#include <memory>
#include <ostream>
#include <unordered_map>

#include "bricks/BrickAttachments.h"
#include "bricks/BrickTypes.h"
#include "bricks/PrintTypes.h"
#include "core/ByteReader.h"

namespace qvl::saves {

using bricks::Brick;
using bricks::BrickAttachments;

namespace {

// The single-precision value of 0.4 taken as a double: what a plate is in the file's centres.
constexpr double brickSavePlateInFile = 0.4000000059604645;
// These two bits are handled here, not by the attachments; the reader's mask 0xF6 leaves both out
// when it decides whether attachment parts follow.
constexpr unsigned char flagColliding = 1;
constexpr unsigned char flagPrintName = 8;

// A null `typeIndex` makes a basic record with its size, otherwise the index takes the same four
// bytes. A null `printName` leaves out both the flag and the text.
void writeRecord(ByteWriter& out, Brick const& brick, uint32_t const* typeIndex, bool omitOwnership,
                 std::string const* printName) {
    out.writeU8(brick.color.r);
    out.writeU8(brick.color.g);
    out.writeU8(brick.color.b);
    out.writeU8(brick.color.a);
    // An odd angle is a quarter turn, which swaps width and length on the ground. Only the centre
    // uses the turned extents; the size bytes below stay unturned, and the reader repeats this
    // swap.
    double xExtent = (brick.angle & 1) ? brick.length : brick.width;
    double zExtent = (brick.angle & 1) ? brick.width : brick.length;
    out.writeF32(static_cast<float>(brick.x + xExtent * 0.5));
    // The brick holds its low corner, the file its centre, with heights scaled from plates. With y
    // 3 and height 3 the centre is 4.5 plates, written as about 1.8.
    out.writeF32(static_cast<float>((brick.y + brick.height * 0.5) * brickSavePlateInFile));
    out.writeF32(static_cast<float>(brick.z + zExtent * 0.5));
    if (typeIndex) {
        out.writeU32(*typeIndex);
    } else {
        out.writeU8(brick.width);
        out.writeU8(brick.height);
        out.writeU8(brick.length);
        out.writeU8(0);
    }
    out.writeU8(brick.angle);
    out.writeU8(brick.material);
    out.writeI32(omitOwnership ? -1 : brick.owner);
    out.writeShortString(brick.name().str());
    unsigned char flags = brick.colliding ? flagColliding : 0;
    unsigned char extraFlags = 0;
    if (brick.attachments()) {
        flags |= brick.attachments()->getFlags();
        extraFlags = brick.attachments()->getExtraFlags();
    }
    if (printName)
        flags |= flagPrintName;
    // Both flag bytes go out ahead of the parts, because the reader needs them to know which parts
    // to expect.
    out.writeU8(flags);
    out.writeU8(extraFlags);
    if (brick.attachments())
        brick.attachments()->writeParts([&out](void const* data, size_t size) { out.writeBytes(data, size); });
    if (printName)
        out.writeShortString(*printName);
}

// The print name a brick is saved with, or null.
// The name a number (a type or print number, 0 for none) takes from the names, or null.
std::string const* nameOfNumber(std::vector<std::string> const& names, unsigned number) {
    // Number 1 is names[0]. A number past the end gives null like 0 does, so such a type is saved
    // as basic and such a print is left out. The pointer lives only as long as the names stay
    // unchanged.
    if (number == 0 || number - 1 >= names.size())
        return nullptr;
    return &names[number - 1];
}

// The limit itself is accepted. At 40000 the height is about 100000 plates after the division by
// 0.4, far inside the 32-bit range.
bool isGoodCentre(float value) {
    return std::isfinite(value) && std::fabs(static_cast<double>(value)) <= maxSaveCoordinate;
}

} // namespace

uint8_t mapOldMaterial(uint8_t material) {
    if (material >= 232 && material <= 241)
        return 1;
    if (material >= 208 && material <= 217)
        return 2;
    // Indexed by material - 2, so 4 becomes 7. Numbers outside the three handled ranges, 0 and 1
    // among them, become 0.
    static constexpr uint8_t lowMaterials[8] = {3, 4, 7, 5, 6, 10, 8, 9};
    if (material >= 2 && material <= 9)
        return lowMaterials[material - 2];
    return 0;
}

void writeInfo(ByteWriter& out, QvlSaveInfo const* info) {
    if (!info) {
        out.writeShortString("");
        out.writeU64(0);
        out.writeU32(0);
        return;
    }
    out.writeShortString(info->name);
    out.writeU64(info->time);
    // The name and time are kept even when the picture is too large. Writing the length anyway
    // would make readInfo refuse the whole block.
    if (info->picture.size() > maxSavePictureBytes) {
        out.writeU32(0);
        return;
    }
    out.writeU32(static_cast<uint32_t>(info->picture.size()));
    out.writeBytes(info->picture.data(), info->picture.size());
}

SaveNames saveNamesOf(bricks::BrickTypes const* types, bricks::PrintTypes const* prints) {
    SaveNames names;
    if (types)
        names.types = types->getSpecialNames();
    if (prints) {
        names.prints.reserve(prints->prints.size());
        // Every print is copied, in order and without gaps, since nameOfNumber finds a name by its
        // position.
        for (auto const& print : prints->prints)
            names.prints.push_back(print.name);
    }
    return names;
}

void writeQvlBricks(ByteWriter& out, std::vector<Brick const*> const& list, bricks::BrickTypes const* types,
                    bricks::PrintTypes const* prints, bool omitOwnership, QvlSaveInfo const* info) {
    writeQvlBricks(out, list, saveNamesOf(types, prints), omitOwnership, info);
}

void writeQvlBricks(ByteWriter& out, std::vector<Brick const*> const& list, SaveNames const& names, bool omitOwnership,
                    QvlSaveInfo const* info) {
    std::vector<Brick const*> basics;
    std::vector<Brick const*> specials;
    std::vector<std::string> typeNames;
    std::unordered_map<uint16_t, uint32_t> typeIndices;
    for (Brick const* brick : list) {
        std::string const* type = nameOfNumber(names.types, brick->type);
        if (!type) {
            basics.push_back(brick);
            continue;
        }
        specials.push_back(brick);
        // emplace succeeds only for a type's first brick, and the index it stores is the position
        // the name is about to take. Types 7, 3, 7 get indices 0, 1, 0 and two names in the table.
        if (typeIndices.emplace(brick->type, static_cast<uint32_t>(typeNames.size())).second)
            typeNames.push_back(type->substr(0, 255));
    }

    out.writeU32(qvlMagicInfo);
    writeInfo(out, info);
    out.writeU32(static_cast<uint32_t>(list.size()));
    out.writeU32(static_cast<uint32_t>(typeNames.size()));
    for (std::string const& name : typeNames)
        out.writeShortString(name);
    out.writeU32(static_cast<uint32_t>(basics.size()));
    for (Brick const* brick : basics)
        writeRecord(out, *brick, nullptr, omitOwnership, nameOfNumber(names.prints, brick->print));
    // The middle group has no bricks, but its zero count must be written, as the reader expects
    // three groups.
    out.writeU32(0);
    out.writeU32(static_cast<uint32_t>(specials.size()));
    // Each type here was entered by the loop above, so the lookup finds its index and adds
    // nothing. Specials follow all basics, so the order of `list` is kept only within a group.
    for (Brick const* brick : specials)
        writeRecord(out, *brick, &typeIndices[brick->type], omitOwnership, nameOfNumber(names.prints, brick->print));
}

bool writeQvlBricks(std::ostream& out, std::vector<Brick const*> const& list, bricks::BrickTypes const* types,
                    bricks::PrintTypes const* prints, bool omitOwnership, QvlSaveInfo const* info) {
    // The whole save is built in memory first and handed to the stream in one write.
    ByteWriter writer;
    writeQvlBricks(writer, list, types, prints, omitOwnership, info);
    out.write(writer.data().data(), static_cast<std::streamsize>(writer.size()));
    return out.good();
}

bool readInfo(ByteReader& in, QvlSaveInfo& info) {
    std::string name = in.readShortString();
    uint64_t time = in.readU64();
    uint32_t pictureLength = in.readU32();
    // The length is checked before the picture is read, so a damaged count cannot ask for a huge
    // string.
    if (!in.ok() || pictureLength > maxSavePictureBytes)
        return false;
    std::string picture = in.readString(pictureLength);
    if (!in.ok())
        return false;
    // The fields are set only after every read succeeded, so a failed block leaves `info` as it
    // was.
    info.name = std::move(name);
    info.time = time;
    info.picture = std::move(picture);
    return true;
}

bool readHeader(ByteReader& in, uint32_t& version, QvlSaveInfo& info) {
    version = in.readU32();
    if (!in.ok() || version < qvlFirstVersionWord || version > qvlMagicInfo)
        return false;
    // Older versions have no info block, so name, time and picture keep what the caller had in
    // them.
    if (version == qvlMagicInfo && !readInfo(in, info))
        return false;
    uint32_t count = in.readU32();
    if (!in.ok())
        return false;
    info.brickCount = count;
    return true;
}

std::string readWholeStream(std::istream& in, size_t limit) {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < limit && in) {
        size_t wanted = std::min(sizeof(buffer), limit - bytes.size());
        in.read(buffer, static_cast<std::streamsize>(wanted));
        // gcount is used because the last read is usually short: it sets the stream's fail state,
        // which ends the loop, yet its bytes still belong to the result.
        bytes.append(buffer, static_cast<size_t>(in.gcount()));
    }
    return bytes;
}

QvlReadResult readQvlBricks(std::istream& in, bricks::BrickTypes const* types, bricks::PrintTypes const* prints,
                            BrickCallback const& callback, QvlSaveInfo* info) {
    std::string bytes = readWholeStream(in);
    return readQvlBricks(bytes, types, prints, callback, info);
}

QvlReadResult readQvlBricks(std::string_view bytes, bricks::BrickTypes const* types, bricks::PrintTypes const* prints,
                            BrickCallback const& callback, QvlSaveInfo* info) {
    QvlReadResult result;
    ByteReader in(bytes);
    uint32_t versionWord = in.readU32();
    if (!in.ok() || versionWord < qvlFirstVersionWord || versionWord > qvlMagicInfo)
        return result;
    // The version word was only peeked at, to tell foreign bytes (versionKnown false) from a
    // damaged save; readHeader reads it again from the start.
    in.seek(0);
    result.versionKnown = true;
    unsigned const version = versionWord - qvlFirstVersionWord;
    // The light part grew by one float in version 3, so readParts has to be told how many to take.
    size_t const lightFloats = version >= 3 ? 16 : 15;

    QvlSaveInfo scratch;
    if (!readHeader(in, versionWord, info ? *info : scratch))
        return result;

    // Resolved special type numbers (index + 1, or 0), grown one name at a time.
    std::vector<uint16_t> typeTable;
    uint32_t nameCount = in.readU32();
    if (!in.ok())
        return result;
    for (uint32_t i = 0; i < nameCount; i++) {
        std::string name = in.readShortString();
        if (!in.ok())
            return result;
        name = bricks::blocklandTextToUtf8(name);
        int found = types ? types->findSpecial(name) : -1;
        // Type numbers are 16-bit and hold index + 1, so 65534 is the last index that fits. An
        // unknown name still pushes a 0, which keeps the later names at the positions the records
        // refer to.
        if (found < 0 || found >= 65535) {
            typeTable.push_back(0);
            result.missingTypeNames.emplace(name, 0);
        } else {
            typeTable.push_back(static_cast<uint16_t>(found + 1));
        }
    }

    auto source = [&in](void* buffer, size_t size) { return in.readBytes(buffer, size); };

    for (int group = 0; group < 3; group++) {
        uint32_t count = in.readU32();
        if (!in.ok())
            return result;
        // Groups 0 and 1 are both read as basic records with a size; only the last one holds type
        // indices.
        bool const special = group == 2;
        for (uint32_t i = 0; i < count; i++) {
            Brick brick;
            uint8_t color[4] = {0, 0, 0, 0};
            in.readBytes(color, 4);
            // Braced initialisers are evaluated from left to right, so the three reads take x, y
            // and z in file order.
            float centre[3] = {in.readF32(), in.readF32(), in.readF32()};
            uint32_t typeIndex = 0;
            uint8_t size[3] = {0, 0, 0};
            if (special) {
                typeIndex = in.readU32();
            } else {
                in.readBytes(size, 3);
                in.skip(1);
            }
            uint8_t angle = in.readU8();
            uint8_t material = in.readU8();
            bool colliding = true;
            std::string name;
            std::string printName;
            unsigned char flags = 0;
            unsigned char extraFlags = 0;
            if (version >= 1) {
                // The saved owner is read only to step over it; a loaded brick keeps the owner
                // that Brick starts with.
                in.readI32();
                name = in.readShortString();
                flags = in.readU8();
                colliding = (flags & flagColliding) != 0;
            }
            // Version 1 has its own layout after the flags: two fixed blocks that are skipped, and
            // a print name preceded by a byte that tells whether it counts. The text is read
            // either way to stay in step.
            if (version == 1) {
                if (flags & 2)
                    in.skip(8);
                if (flags & 4)
                    in.skip(12);
                if (flags & flagPrintName) {
                    uint8_t present = in.readU8();
                    std::string text = in.readShortString();
                    if (present)
                        printName = std::move(text);
                }
            }
            if (version >= 5)
                extraFlags = in.readU8();
            // A short read ends the whole load here with `complete` still false. Bricks already
            // passed to the callback are not taken back.
            if (!in.ok())
                return result;
            if (version >= 2 && ((flags & 0xF6) != 0 || extraFlags != 0)) {
                auto attachments = std::make_shared<BrickAttachments>();
                if (!attachments->readParts(flags, extraFlags, source, lightFloats) || !in.ok())
                    return result;
                attachments->clampValues();
                // The flags are asked again after clamping, so a brick gets attachments only when
                // something is left in them.
                if (attachments->getFlags() != 0 || attachments->getExtraFlags() != 0)
                    brick.attachments() = std::move(attachments);
            }
            if (version >= 4 && (flags & flagPrintName)) {
                printName = in.readShortString();
                if (!in.ok())
                    return result;
            }

            if (special) {
                // An index outside the table counts as a missing type. The skip comes only now,
                // with the record read to its end, so the next record starts at the right byte.
                uint16_t type = typeIndex < typeTable.size() ? typeTable[typeIndex] : 0;
                bricks::SpecialBrickType const* specialType =
                    (type != 0 && types) ? types->getSpecial(type - 1) : nullptr;
                if (!specialType) {
                    result.skippedMissingType++;
                    continue;
                }
                brick.type = type;
                // A special brick takes its size from the catalogue, as its record holds none.
                size[0] = specialType->width;
                size[1] = specialType->height;
                size[2] = specialType->length;
            }
            if (size[0] == 0 || size[1] == 0 || size[2] == 0 || angle > 3 || !isGoodCentre(centre[0]) ||
                !isGoodCentre(centre[1]) || !isGoodCentre(centre[2])) {
                result.skippedInvalid++;
                continue;
            }

            brick.width = size[0];
            brick.height = size[1];
            brick.length = size[2];
            brick.angle = angle;
            brick.color = {color[0], color[1], color[2], color[3]};
            // Versions 0 and 1 use the old numbering; from version 2 on, numbers above 10 fall
            // back to 0.
            brick.material = version <= 1 ? mapOldMaterial(material) : (material > 10 ? 0 : material);
            brick.colliding = colliding;
            brick.name() = std::move(name);
            if (!printName.empty()) {
                printName = bricks::blocklandTextToUtf8(printName);
                int found = prints ? prints->find(printName) : -1;
                // An unknown print does not cost the brick: it is loaded without one and the name
                // is counted.
                if (found >= 0 && found < 65535)
                    brick.print = static_cast<uint16_t>(found + 1);
                else
                    result.missingPrintNames[printName]++;
            }
            double xExtent = (angle & 1) ? brick.length : brick.width;
            double zExtent = (angle & 1) ? brick.width : brick.length;
            brick.x = static_cast<int32_t>(std::lround(static_cast<double>(centre[0]) - xExtent * 0.5));
            // Undoes writeRecord: 1.8 / 0.4 is about 4.5, less half of height 3 gives about 3.
            // Rounding removes the float error, where truncation could land one plate too low.
            brick.y = static_cast<int32_t>(std::lround(static_cast<double>(centre[1] / 0.4f) - brick.height * 0.5));
            brick.z = static_cast<int32_t>(std::lround(static_cast<double>(centre[2]) - zExtent * 0.5));
            if (callback)
                callback(brick);
        }
    }
    // Reached only when all three groups were read in full; bytes after them are not looked at.
    result.complete = true;
    return result;
}

bool offsetBrick(bricks::Brick& brick, int x, int y, int z) {
    // Added in 64 bits, where the sums cannot overflow, and all three are checked before the first
    // is stored. With x at 2147483647, an offset of 1 is refused and y and z stay put as well.
    int64_t moved[3] = {int64_t(brick.x) + x, int64_t(brick.y) + y, int64_t(brick.z) + z};
    for (int64_t value : moved)
        if (value < INT32_MIN || value > INT32_MAX)
            return false;
    brick.x = static_cast<int32_t>(moved[0]);
    brick.y = static_cast<int32_t>(moved[1]);
    brick.z = static_cast<int32_t>(moved[2]);
    return true;
}

} // namespace qvl::saves
