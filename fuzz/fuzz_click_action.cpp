// libFuzzer target: the client's reader of packet 41 (a click action) on any bytes. What it
// accepts keeps to its limits and reads back the same once written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/ClickAction.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    using qvl::tools::ClickAction;
    using qvl::tools::ClickActionStep;
    ClickAction action;
    if (!action.readFrom(data, static_cast<unsigned>(size)))
        return 0;
    if (action.steps.size() > ClickAction::maxSteps || action.packedSize() > size)
        std::abort();
    for (ClickActionStep const& step : action.steps)
        if (step.kind > ClickActionStep::light ||
            (step.kind == ClickActionStep::emitter && !(step.scale >= 0.2f && step.scale <= 5.0f)))
            std::abort();
    std::string bytes(action.packedSize(), '\0');
    if (action.writeTo(reinterpret_cast<unsigned char*>(bytes.data())) != bytes.size())
        std::abort();
    // Written again, it reads back as a valid record that writes the very same bytes.
    ClickAction again;
    if (!again.readFrom(reinterpret_cast<unsigned char const*>(bytes.data()), static_cast<unsigned>(bytes.size())) ||
        again.steps.size() != action.steps.size())
        std::abort();
    std::string second(again.packedSize(), '\0');
    again.writeTo(reinterpret_cast<unsigned char*>(second.data()));
    if (second != bytes)
        std::abort();
    return 0;
}
