#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/Logger.h"

namespace qvl::test {

// Collects the info, error and debug lines that a catalogue or shape load logs while it lives,
// and puts the log functions back after.
class CatalogueLog {
public:
    CatalogueLog() : savedInfo(info), savedError(error), savedDebug(debug) {
        info = [this](std::string const& text) { infos.push_back(text); };
        error = [this](std::string const& text) { errors.push_back(text); };
        debug = [this](std::string const& text) { debugs.push_back(text); };
    }
    ~CatalogueLog() {
        info = savedInfo;
        error = savedError;
        debug = savedDebug;
    }
    CatalogueLog(CatalogueLog const&) = delete;
    CatalogueLog& operator=(CatalogueLog const&) = delete;

    std::vector<std::string> infos, errors, debugs;

private:
    std::function<void(std::string const&)> savedInfo, savedError, savedDebug;
};

} // namespace qvl::test
