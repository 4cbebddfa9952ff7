#pragma once
// Reads a shape file's bytes as the game does, keeping the errors it logs.

#include <string>
#include <vector>

#include "graphics/DtsShape.h"
#include "support/LogCapture.h"

namespace qvl::test {

struct DtsReadResult {
    bool ok = false;
    std::vector<std::string> errors;
    graphics::DtsShapeData shape;
};

inline DtsReadResult readDtsBytes(std::string const& bytes) {
    LogCapture log;
    DtsReadResult result;
    result.ok = graphics::readShapeBytes({reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size()}, "x.dts",
                                         result.shape);
    result.errors = log.errors();
    return result;
}

} // namespace qvl::test
