// libFuzzer target: the Blockland ".bls" reader on arbitrary text, with a catalogue of one
// special type and lookups that know one light, emitter and music name.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "bricks/BrickAttachments.h"
#include "bricks/BrickTypes.h"
#include "saves/BlocklandSaves.h"

namespace {

qvl::bricks::BrickTypes types;
qvl::saves::BlocklandAttachmentLookup lookup;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvl::fuzz::silenceLog();
    auto type = std::make_unique<qvl::bricks::SpecialBrickType>();
    type->name = "2x2 Round";
    type->width = 2;
    type->height = 3;
    type->length = 2;
    types.specialIndex["2x2 round"] = 0;
    types.specials.push_back(std::move(type));
    lookup.setLight = [](std::string const& name, qvl::bricks::BrickAttachments& attachments) {
        attachments.hasLight = name == "Lamp";
        return attachments.hasLight;
    };
    lookup.findEmitter = [](std::string const& name) { return name == "Fire" ? std::string("fire") : std::string(); };
    lookup.findMusic = [](std::string const& name) { return name == "Song" ? std::string("song") : std::string(); };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<char const*>(data), size));
    int handed = 0;
    qvl::saves::BlocklandReadResult result =
        qvl::saves::readBlocklandBricks(in, types, nullptr, lookup, [&handed](qvl::bricks::Brick& brick) {
            handed++;
            // Every imported brick fits the binary format's coordinate limit.
            if (brick.width == 0 || brick.angle > 3 || std::abs(brick.x) > 40256 || std::abs(brick.z) > 40256 ||
                std::abs(brick.y) > 100256)
                std::abort();
        });
    if (!result.paletteComplete && handed != 0)
        std::abort();
    return 0;
}
