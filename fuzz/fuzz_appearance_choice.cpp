// libFuzzer target: the server's reader of request 13 (a player's appearance) on any bytes. What
// it accepts must stay within the request's limits and read back the same once written again
// with the client's writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/PlayerAppearance.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    using qvl::tools::PlayerAppearance;
    auto appearance = qvl::tools::readAppearanceChoice(data, size);
    if (!appearance)
        return 0;
    if (appearance->face.size() > PlayerAppearance::maxNameBytes ||
        appearance->partColors.size() > PlayerAppearance::maxPartColors || !(appearance->hatScale >= 0.5f) ||
        !(appearance->hatScale <= 1.5f))
        std::abort();
    // The client never sends a part without a name, so those drop out on the way back.
    std::erase_if(appearance->partColors, [](auto const& part) { return part.first.empty(); });
    std::string bytes = qvl::tools::writeAppearanceChoice(*appearance);
    auto again = qvl::tools::readAppearanceChoice(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size());
    if (!again || *again != *appearance)
        std::abort();
    return 0;
}
