// libFuzzer target: the brick-script datablock extractor on arbitrary bytes, read as two scripts
// one after the other (the second inherits from the first, as later files do in a catalogue load).
// Run it with -timeout and -rss_limit_mb: its cost must follow the size of its input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "bricks/BrickScriptReader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvl::fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    using namespace qvl::bricks;
    std::string raw(reinterpret_cast<char const*>(data), size);
    BrickTypeScan scan;
    BrickScriptReader reader(scan);
    for (int pass = 0; pass < 2; pass++) {
        std::string text = stripScriptComments(raw);
        if (text.size() > raw.size() + 1)
            __builtin_trap();
        for (BrickDatablock const& datablock : reader.parseDatablocks(text)) {
            // Names are trimmed and lower-cased, values bounded, and the digest entry well formed.
            for (char c : datablock.name)
                if (c >= 'A' && c <= 'Z')
                    __builtin_trap();
            for (auto const& value : datablock.fields)
                if (value && value->size() > maxDatablockValueBytes)
                    __builtin_trap();
            std::string entry = BrickScriptReader::digestEntry(datablock);
            if (entry.rfind("\ndatablock fxDTSBrickData(", 0) != 0 || entry.size() < 4 ||
                entry.compare(entry.size() - 3, 3, "};\n") != 0)
                __builtin_trap();
        }
    }
    return 0;
}
