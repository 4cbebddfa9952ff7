#pragma once

#include <string>

#include "core/Logger.h"

namespace qvl::fuzz {

// Readers log every refusal; a fuzzer feeding millions of bad inputs would spend its time
// writing them, so the log functions are replaced by ones that drop the text.
inline void silenceLog() {
    qvl::error = [](std::string const&) {};
    qvl::info = [](std::string const&) {};
    qvl::debug = [](std::string const&) {};
    qvl::addScope = [](std::string const&) {};
    qvl::leave = []() {};
}

} // namespace qvl::fuzz
