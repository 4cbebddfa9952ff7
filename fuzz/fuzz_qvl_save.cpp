// libFuzzer target: the binary brick save reader on arbitrary bytes, with a small catalogue so
// that special records and print names resolve, and the info-block reader and thumbnail
// replacement on the same bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "bricks/BrickAttachments.h"
#include "bricks/BrickTypes.h"
#include "bricks/PrintTypes.h"
#include "saves/BrickSaveList.h"
#include "saves/BrickSaves.h"

namespace {

qvl::bricks::BrickTypes types;
qvl::bricks::PrintTypes prints;

void addType(std::string const& name, int width, int height, int length) {
    auto type = std::make_unique<qvl::bricks::SpecialBrickType>();
    type->name = name;
    type->width = static_cast<uint8_t>(width);
    type->height = static_cast<uint8_t>(height);
    type->length = static_cast<uint8_t>(length);
    types.specialIndex[name] = static_cast<unsigned>(types.specials.size()); // names come in lower case
    types.specials.push_back(std::move(type));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvl::fuzz::silenceLog();
    addType("2x2 round", 2, 3, 2);
    addType("nope", 1, 1, 1);
    qvl::bricks::PrintType print;
    print.name = "Letters/A";
    prints.printIndex["letters/a"] = 0;
    prints.prints.push_back(print);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string_view bytes(reinterpret_cast<char const*>(data), size);
    qvl::saves::QvlSaveInfo info;
    qvl::saves::QvlReadResult result = qvl::saves::readQvlBricks(
        bytes, &types, &prints,
        [](qvl::bricks::Brick& brick) {
            // Whatever comes out is a brick a store could take.
            if (brick.width == 0 || brick.height == 0 || brick.length == 0 || brick.angle > 3 || brick.material > 10 ||
                std::abs(brick.x) > 40256 || std::abs(brick.z) > 40256)
                std::abort();
            if (brick.attachments() && brick.attachments()->getFlags() == 0 &&
                brick.attachments()->getExtraFlags() == 0)
                std::abort();
        },
        &info);
    if (result.complete && !result.versionKnown)
        std::abort();
    if (info.picture.size() > qvl::saves::maxSavePictureBytes)
        std::abort();
    std::string copy(bytes);
    qvl::saves::setQvlSaveThumbnail(copy, "picture");
    return 0;
}
