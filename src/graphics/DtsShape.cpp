/*
 * Reads a DTS shape from disk or memory into DtsShapeData. readShape loads the file and
 * readShapeBytes does the parsing: it checks the header, reads the buffer area through a
 * DtsStream, then the sequences and materials through a Tail. The buffer area is split into runs
 * of 32-, 16- and 8-bit values, each with its own cursor, so the order of reads within a run must
 * match the file exactly. Guard values between the blocks show when the cursors have drifted. A
 * DtsStream failure is sticky: later reads give 0 and the first message is kept, so whole blocks
 * are read before the failure is looked at.
 */
#include "graphics/DtsShape.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/ContentPath.h"
#include "core/Logger.h"

namespace qvl::graphics {

namespace {

char const* const ranOff = "ran off the end of the file";

// Replaces infinities and NaN with 0 and counts them, so that readShapeBytes can mention them in
// one debug line.
float finiteOrZero(float value, uint64_t& nonFinite) {
    if (std::isfinite(value))
        return value;
    nonFinite++;
    return 0;
}

} // namespace

// The offsets count 32-bit words and need start16 <= start8 <= words, or the subtractions wrap;
// readShapeBytes checks this first. With 60, 90 and 100 words the areas are 240, 120 and 40 bytes
// long.
DtsStream::DtsStream(unsigned char const* data, uint64_t words, uint64_t start16, uint64_t start8)
    : area32(data, start16 * 4), area16(data + start16 * 4, (start8 - start16) * 4),
      area8(data + start8 * 4, (words - start8) * 4) {}

void DtsStream::fail(std::string const& text) {
    // Only the first failure is told; what follows is usually its consequence.
    if (!hasFailed)
        message = text;
    hasFailed = true;
}

// Gives 0 once the stream has failed, so callers can read a run of fields and ask failed()
// afterwards. The 16- and 8-bit readers work the same way.
int32_t DtsStream::get32() {
    if (hasFailed)
        return 0;
    int32_t value = area32.readI32();
    if (!area32.ok()) {
        fail(ranOff);
        return 0;
    }
    return value;
}

float DtsStream::getF32() {
    if (hasFailed)
        return 0;
    float value = area32.readF32();
    if (!area32.ok()) {
        fail(ranOff);
        return 0;
    }
    return finiteOrZero(value, nonFinite);
}

DtsPoint DtsStream::getPoint() {
    DtsPoint point;
    // Separate statements fix the order of the reads as x, y, z.
    point.x = getF32();
    point.y = getF32();
    point.z = getF32();
    return point;
}

uint16_t DtsStream::get16() {
    if (hasFailed)
        return 0;
    uint16_t value = area16.readU16();
    if (!area16.ok()) {
        fail(ranOff);
        return 0;
    }
    return value;
}

uint8_t DtsStream::get8() {
    if (hasFailed)
        return 0;
    uint8_t value = area8.readU8();
    if (!area8.ok()) {
        fail(ranOff);
        return 0;
    }
    return value;
}

DtsQuat DtsStream::getQuat() {
    // The file keeps the inverse rotation: negating x, y and z turns it around.
    DtsQuat quat;
    // The stored half word is signed, with 32767 standing for 1. A raw x of 16384 gives about
    // -0.5, and w keeps its sign. -32768 lands just outside the range of -1 to 1, and the result
    // is not normalized.
    quat.x = -static_cast<float>(static_cast<int16_t>(get16())) / 32767.0f;
    quat.y = -static_cast<float>(static_cast<int16_t>(get16())) / 32767.0f;
    quat.z = -static_cast<float>(static_cast<int16_t>(get16())) / 32767.0f;
    quat.w = static_cast<float>(static_cast<int16_t>(get16())) / 32767.0f;
    return quat;
}

// The ending zero byte is consumed but not kept. If the area ends before one is found, the result
// is empty rather than a partial name.
std::string DtsStream::getString() {
    std::string text;
    while (!hasFailed) {
        uint8_t byte = get8();
        if (hasFailed || byte == 0)
            break;
        text.push_back(static_cast<char>(byte));
    }
    return hasFailed ? std::string() : text;
}

// Consumes nothing. Asked before a vector is resized, it keeps a count in the file from claiming
// more memory than the data behind it justifies.
bool DtsStream::fits(ByteReader const& area, uint64_t count, uint64_t itemBytes) {
    if (hasFailed)
        return false;
    if (!area.canHold(count, itemBytes)) {
        fail(ranOff);
        return false;
    }
    return true;
}

void DtsStream::skip(ByteReader& area, uint64_t count, uint64_t itemBytes) {
    // The product is formed only after the check, and nothing is skipped when the items are not
    // all there.
    if (fits(area, count, itemBytes))
        area.skip(count * itemBytes);
}

bool DtsStream::fits32(uint64_t count, uint64_t itemBytes) { return fits(area32, count, itemBytes); }
bool DtsStream::fits16(uint64_t count, uint64_t itemBytes) { return fits(area16, count, itemBytes); }
bool DtsStream::fits8(uint64_t count, uint64_t itemBytes) { return fits(area8, count, itemBytes); }
void DtsStream::skip32(uint64_t count) { skip(area32, count, 4); }
void DtsStream::skip16(uint64_t count) { skip(area16, count, 2); }
void DtsStream::skip8(uint64_t count) { skip(area8, count, 1); }

// Takes one value from each area and compares all three with a running number. Calls must
// therefore come at exactly the file's guard positions: one too many or too few puts all three
// cursors off.
void DtsStream::checkGuard(char const* where) {
    if (hasFailed)
        return;
    int32_t word = get32();
    uint16_t half = get16();
    uint8_t byte = get8();
    // Running off the end has already set its own message, which says more than a layout error
    // would.
    if (hasFailed)
        return;
    // The narrow areas hold the counter cut to their width, so compare it wrapped.
    bool holds =
        word == guardCount && half == static_cast<uint16_t>(guardCount) && byte == static_cast<uint8_t>(guardCount);
    if (!holds)
        fail(std::string("file is not laid out the way a version 24 shape should be, at ") + where);
    guardCount++;
}

bool DtsStream::sane(int32_t count, uint32_t limit, char const* what) {
    if (hasFailed)
        return false;
    // The cast turns a negative count into a huge one, so one comparison refuses both: -1 becomes
    // 4294967295. The message still prints the signed value.
    if (static_cast<uint32_t>(count) > limit) {
        fail(std::string("a nonsense number of ") + what + " (" + std::to_string(count) + ")");
        return false;
    }
    return true;
}

// The reference points into names or to a shared empty string, so it must not be used after names
// changes.
std::string const& DtsShapeData::nameOf(int32_t index) const {
    static std::string const nothing;
    if (index < 0 || static_cast<size_t>(index) >= names.size())
        return nothing;
    return names[index];
}

namespace {

// The 17 counts at the start of the buffer area, in file order.
struct ShapeCounts {
    // Signed as read. Once saneCounts has passed, none is negative and the casts to unsigned below
    // keep their values.
    int32_t nodes, objects, decals, subShapes, animatedMaterials, rotationKeys, translationKeys;
    int32_t scaleKeys1, scaleKeys2, scaleKeys3, groundFrames, objectStates, decalStates, triggers;
    int32_t details, meshes, names;
};

bool saneCounts(DtsStream& stream, ShapeCounts const& c) {
    // Stops at the first bad count, whose message stays in the stream. If the stream ran off the
    // end while reading the counts, the first call already returns false.
    return stream.sane(c.nodes, 65536, "nodes") && stream.sane(c.objects, 65536, "objects") &&
           stream.sane(c.subShapes, 4096, "sub shapes") && stream.sane(c.details, 4096, "detail levels") &&
           stream.sane(c.meshes, 65536, "meshes") && stream.sane(c.names, 65536, "names") &&
           stream.sane(c.decals, 65536, "decals") && stream.sane(c.animatedMaterials, 65536, "animated materials") &&
           stream.sane(c.rotationKeys, 4194304, "rotation keys") &&
           stream.sane(c.translationKeys, 4194304, "translation keys") &&
           stream.sane(c.objectStates, 1048576, "object states") &&
           stream.sane(c.decalStates, 1048576, "decal states") && stream.sane(c.triggers, 65536, "triggers") &&
           stream.sane(c.groundFrames, 1048576, "ground frames") && stream.sane(c.scaleKeys1, 1048576, "scale keys") &&
           stream.sane(c.scaleKeys2, 1048576, "scale keys") && stream.sane(c.scaleKeys3, 1048576, "scale keys");
}

// Reads `count` 32-bit words into a fresh vector (empty when they are not all there).
std::vector<int32_t> readWords(DtsStream& stream, int32_t count) {
    std::vector<int32_t> words;
    // An empty result for a nonzero count means the stream has failed, so callers need no check of
    // their own.
    if (!stream.fits32(static_cast<uint32_t>(count), 4))
        return words;
    words.resize(static_cast<uint32_t>(count));
    for (int32_t& word : words)
        word = stream.get32();
    return words;
}

// Rows 2 to 15 of the buffer area: everything between the counts and the meshes.
void readNodesToDetails(DtsStream& stream, ShapeCounts const& c, DtsShapeData& out) {
    // Skipped fields still have to be stepped over, or the guard after them would be read from the
    // wrong place.
    stream.skip32(11);
    stream.checkGuard("the shape's bounds");

    // 20 bytes are five words: name, parent and three skipped. The check size and the words taken
    // in the loop must be changed together.
    if (stream.fits32(static_cast<uint32_t>(c.nodes), 20)) {
        out.nodes.resize(static_cast<uint32_t>(c.nodes));
        for (DtsNode& node : out.nodes) {
            node.name = stream.get32();
            node.parent = stream.get32();
            stream.skip32(3);
        }
    }
    stream.checkGuard("the nodes");

    // Six words per object, four kept and two skipped, which makes the 24 bytes.
    if (stream.fits32(static_cast<uint32_t>(c.objects), 24)) {
        out.objects.resize(static_cast<uint32_t>(c.objects));
        for (DtsObject& object : out.objects) {
            object.name = stream.get32();
            object.numMeshes = stream.get32();
            object.firstMesh = stream.get32();
            object.node = stream.get32();
            stream.skip32(2);
        }
    }
    stream.checkGuard("the objects");

    // Widened to 64 bits before multiplying, as are the other skips with a factor.
    stream.skip32(uint64_t(uint32_t(c.decals)) * 5);
    stream.checkGuard("the decals");
    stream.skip32(uint64_t(uint32_t(c.animatedMaterials)) * 5);
    stream.checkGuard("the animated materials");

    // The table is stored array by array, not sub shape by sub shape: the first nodes, the first
    // objects, then a third array that is skipped. The sizes below follow the same pattern.
    out.subShapeFirstNode = readWords(stream, c.subShapes);
    out.subShapeFirstObject = readWords(stream, c.subShapes);
    stream.skip32(uint32_t(c.subShapes));
    stream.checkGuard("where each sub shape starts");
    out.subShapeNumNodes = readWords(stream, c.subShapes);
    out.subShapeNumObjects = readWords(stream, c.subShapes);
    stream.skip32(uint32_t(c.subShapes));
    stream.checkGuard("how big each sub shape is");

    // Rotations come from the 16-bit area and translations from the 32-bit one, so those two kinds
    // do not disturb each other's cursor. Within each area the rest pose of the nodes must be read
    // before the keyframe pool.
    if (stream.fits16(out.nodes.size(), 8))
        for (DtsNode& node : out.nodes)
            node.rotation = stream.getQuat();
    if (stream.fits16(static_cast<uint32_t>(c.rotationKeys), 8)) {
        out.nodeRotations.resize(static_cast<uint32_t>(c.rotationKeys));
        for (DtsQuat& rotation : out.nodeRotations)
            rotation = stream.getQuat();
    }
    if (stream.fits32(out.nodes.size(), 12))
        for (DtsNode& node : out.nodes)
            node.translation = stream.getPoint();
    // This pool is shared by all sequences; each one points into it with firstTranslation, and
    // into nodeRotations with firstRotation.
    if (stream.fits32(static_cast<uint32_t>(c.translationKeys), 12)) {
        out.nodeTranslations.resize(static_cast<uint32_t>(c.translationKeys));
        for (DtsPoint& translation : out.nodeTranslations)
            translation = stream.getPoint();
    }
    stream.checkGuard("the keyframes");

    // The three kinds of scale key differ in size: one word, three words, and three words plus
    // four half words. The last kind therefore moves two cursors, as the ground frames do.
    stream.skip32(uint32_t(c.scaleKeys1));
    stream.skip32(uint64_t(uint32_t(c.scaleKeys2)) * 3);
    stream.skip32(uint64_t(uint32_t(c.scaleKeys3)) * 3);
    stream.skip16(uint64_t(uint32_t(c.scaleKeys3)) * 4);
    stream.checkGuard("the scale keyframes");
    stream.skip32(uint64_t(uint32_t(c.groundFrames)) * 3);
    stream.skip16(uint64_t(uint32_t(c.groundFrames)) * 4);
    stream.checkGuard("the ground frames");
    stream.skip32(uint64_t(uint32_t(c.objectStates)) * 3);
    stream.checkGuard("the object states");
    stream.skip32(uint32_t(c.decalStates));
    stream.checkGuard("the decal states");
    stream.skip32(uint64_t(uint32_t(c.triggers)) * 2);
    stream.checkGuard("the triggers");

    // Seven words per level: four are kept and three skipped.
    if (stream.fits32(static_cast<uint32_t>(c.details), 28)) {
        out.details.resize(static_cast<uint32_t>(c.details));
        for (DtsDetail& detail : out.details) {
            detail.name = stream.get32();
            detail.subShape = stream.get32();
            detail.objectDetail = stream.get32();
            detail.size = stream.getF32();
            stream.skip32(3);
        }
    }
    stream.checkGuard("the detail levels");
}

// The plain cursor over the bytes after the buffer area.
class Tail {
public:
    // Unlike DtsStream this has one cursor for values of all widths and keeps no message, so
    // callers test ok() and report the error themselves.
    explicit Tail(ByteReader reader) : in(reader) {}
    bool ok() const { return in.ok(); }
    bool atEnd() const { return in.atEnd(); }
    int32_t get32() { return in.readI32(); }
    float getF32() { return finiteOrZero(in.readF32(), nonFinite); }
    void skip(size_t bytes) { in.skip(bytes); }
    uint8_t get8() { return in.readU8(); }
    std::string getString(size_t count) { return in.readString(count); }
    uint64_t nonFinite = 0;

private:
    ByteReader in;
};

// A membership set over the nodes: a word not used, a word count, then the bit words.
bool readSet(Tail& tail, size_t nodeCount, DtsNodeSet* set) {
    tail.skip(4);
    uint32_t words = static_cast<uint32_t>(tail.get32());
    // The count is checked before the loop, which could otherwise run for billions of rounds.
    if (!tail.ok() || words > 65536)
        return false;
    if (set)
        set->reset(nodeCount);
    for (uint32_t k = 0; k < words; k++) {
        uint32_t bits = static_cast<uint32_t>(tail.get32());
        if (!tail.ok())
            return false;
        // Without a set the words are still read, because the next field starts only after them.
        if (!set)
            continue;
        // Bit j of word k stands for node k * 32 + j: bit 3 of word 1 is node 35.
        for (uint32_t j = 0; j < 32; j++)
            if (bits >> j & 1u)
                set->insert(uint64_t(k) * 32 + j);
    }
    return true;
}

bool readSequence(Tail& tail, size_t nodeCount, DtsSequenceData& sequence) {
    sequence.name = tail.get32();
    tail.skip(4); // flags
    sequence.numKeyframes = tail.get32();
    sequence.duration = tail.getF32();
    tail.skip(3 * 4);
    sequence.firstRotation = tail.get32();
    sequence.firstTranslation = tail.get32();
    tail.skip(6 * 4);
    if (!tail.ok())
        return false;
    // The two sets that are kept come first, rotations before translations.
    if (!readSet(tail, nodeCount, &sequence.rotationMatters) || !readSet(tail, nodeCount, &sequence.translationMatters))
        return false;
    // Each set has its own length, so the six unused ones must be read through to find where the
    // next sequence begins.
    for (int dropped = 0; dropped < 6; dropped++)
        if (!readSet(tail, nodeCount, nullptr))
            return false;
    // The unsigned comparison refuses negative counts too. Zero is accepted here; the animation
    // code passes over such sequences.
    return static_cast<uint32_t>(sequence.numKeyframes) <= 1048576;
}

// Steps 6 to 8: the sequences and the material list after the buffer area.
bool readTail(Tail& tail, std::string const& path, DtsShapeData& out) {
    // Read as unsigned, so a negative count also fails the limit.
    uint32_t sequenceCount = static_cast<uint32_t>(tail.get32());
    if (!tail.ok() || sequenceCount > 4096) {
        error(path + " has a nonsense number of sequences");
        return false;
    }
    for (uint32_t i = 0; i < sequenceCount; i++) {
        DtsSequenceData sequence;
        if (!readSequence(tail, out.nodes.size(), sequence)) {
            error(path + " has a sequence that could not be read");
            return false;
        }
        out.sequences.push_back(std::move(sequence));
    }

    // Tested separately so that a file ending right after its sequences gets a clearer message
    // than a bad material count.
    if (tail.atEnd()) {
        error(path + " is missing its material list");
        return false;
    }
    tail.skip(1);
    uint32_t materialCount = static_cast<uint32_t>(tail.get32());
    if (!tail.ok() || materialCount > 4096) {
        error(path + " has a nonsense number of materials");
        return false;
    }
    for (uint32_t i = 0; i < materialCount; i++) {
        // A name has its length in one byte in front, so it is at most 255 bytes long and has no
        // ending zero.
        uint8_t length = tail.get8();
        std::string name = tail.getString(length);
        if (!tail.ok()) {
            error(path + " ends in the middle of its material names");
            return false;
        }
        // Order matters: primitives refer to materials by their place in this list.
        out.materials.push_back(std::move(name));
    }
    return true;
}

} // namespace

// Fills out as it goes, so after false it may hold part of a shape and should be thrown away. Each
// way of failing logs an error that names the path.
bool readShapeBytes(std::span<unsigned char const> bytes, std::string const& path, DtsShapeData& out) {
    // The header is four 32-bit words: the version and three sizes.
    if (bytes.size() < 16) {
        error(path + " is too short to be a DTS shape");
        return false;
    }
    ByteReader header(bytes);
    // Only the low byte is the version, so 0x118 counts as version 24.
    uint32_t version = header.readU32() & 0xff;
    uint64_t words = header.readU32();
    uint64_t start16 = header.readU32();
    uint64_t start8 = header.readU32();
    if (version != 24) {
        error(path + " is a version " + std::to_string(version) + " DTS shape, only version " + std::to_string(24) +
              " can be read");
        return false;
    }
    // All in 64 bits: 4·T of a 32-bit T cannot wrap.
    if (start16 > start8 || start8 > words || 16 + 4 * words > bytes.size()) {
        error(path + " has a DTS header that points outside of the file");
        return false;
    }

    // The sizes are checked by now, which the subtractions in the constructor depend on.
    DtsStream stream(bytes.data() + 16, words, start16, start8);
    ShapeCounts c{};
    // This list sets the order in which the counts are read, so its entries must stay in file
    // order.
    int32_t* fields[] = {&c.nodes,
                         &c.objects,
                         &c.decals,
                         &c.subShapes,
                         &c.animatedMaterials,
                         &c.rotationKeys,
                         &c.translationKeys,
                         &c.scaleKeys1,
                         &c.scaleKeys2,
                         &c.scaleKeys3,
                         &c.groundFrames,
                         &c.objectStates,
                         &c.decalStates,
                         &c.triggers,
                         &c.details,
                         &c.meshes,
                         &c.names};
    for (int32_t* field : fields)
        *field = stream.get32();
    // Two words after the counts are read only to move past them. A float that is not finite is
    // still counted here.
    stream.getF32();
    stream.get32();
    // Has to come before anything is sized or skipped by these counts.
    if (!saneCounts(stream, c)) {
        error(path + ": " + stream.error());
        return false;
    }
    stream.checkGuard("the counts at the start");

    // Returns nothing; a failure inside stays in the stream and is reported further down.
    readNodesToDetails(stream, c, out);

    // Every mesh block starts with at least its type word.
    if (stream.fits32(static_cast<uint32_t>(c.meshes), 4)) {
        out.meshes.resize(static_cast<uint32_t>(c.meshes));
        for (DtsMesh& mesh : out.meshes) {
            readMesh(stream, mesh);
            // Checked after each mesh, so a broken one ends the loop at once instead of running
            // through the remaining thousands.
            if (stream.failed()) {
                error(path + ": " + stream.error());
                return false;
            }
        }
    }
    stream.checkGuard("the meshes");

    // A name takes at least its ending zero byte, so there cannot be more names than bytes left.
    if (stream.fits8(static_cast<uint32_t>(c.names), 1)) {
        out.names.resize(static_cast<uint32_t>(c.names));
        for (std::string& name : out.names)
            name = stream.getString();
    }
    stream.checkGuard("the names");
    // Catches whatever went wrong since the counts, guards included, because the failure is
    // sticky.
    if (stream.failed()) {
        error(path + ": " + stream.error());
        return false;
    }

    // The rest starts after the 16 header bytes and the buffer area: with 100 words, at byte 416.
    // The header check guarantees that the length does not go below zero; it may be zero, which
    // readTail then refuses.
    Tail tail(ByteReader(bytes.data() + 16 + 4 * words, bytes.size() - 16 - 4 * words));
    if (!readTail(tail, path, out))
        return false;
    uint64_t nonFinite = stream.nonFiniteCount() + tail.nonFinite;
    if (nonFinite > 0)
        debug(path + " had " + std::to_string(nonFinite) + " numbers that were not finite, read as 0");
    return true;
}

bool readShape(std::string const& path, DtsShapeData& out) {
    std::string file = contentPath(path);
    // Only regular files: a device or a folder given a shape's name could be read forever.
    std::error_code ec;
    // The overloads with an error code report trouble through ec instead of throwing, and a failed
    // size query keeps the file from being opened.
    bool regular = std::filesystem::is_regular_file(file, ec);
    uintmax_t size = regular ? std::filesystem::file_size(file, ec) : 0;
    std::ifstream in;
    if (regular && !ec)
        in.open(file, std::ios::binary);
    if (!in.is_open()) {
        error("Could not open DTS file " + path);
        return false;
    }
    // Comes before the buffer is made, so an oversized file costs no memory.
    if (size > maxDtsFileBytes) {
        error(path + " is too large to be a DTS shape");
        return false;
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // The file may have become shorter since its size was taken; only the bytes really read are
    // parsed. An empty file fails the length check in readShapeBytes.
    bytes.resize(static_cast<size_t>(in.gcount()));
    in.close();
    return readShapeBytes({reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size()}, path, out);
}

} // namespace qvl::graphics
