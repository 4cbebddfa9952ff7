// libFuzzer target: the master server's answers as the worker reads them, for every request
// kind, and the staging list as the updater reads it at start-up. The first byte picks the
// reader (0 to 19 a request kind, anything else the staging list); the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "online/MasterServer.h"
#include "online/Updater.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0)
        return 0;
    std::string text(reinterpret_cast<char const*>(data) + 1, size - 1);
    unsigned const pick = data[0] % 21;
    if (pick == 20) {
        qvl::online::StagingList list;
        std::string error;
        bool const read = qvl::online::readStagingList(text, list, error);
        // A list is read without an error, or refused with one.
        if (read != error.empty())
            std::abort();
        return 0;
    }
    qvl::online::MasterServer::Request request;
    request.kind = static_cast<qvl::online::MasterResult::Kind>(pick);
    request.bearerToken = "token";
    qvl::online::MasterResult result;
    result.kind = request.kind;
    qvl::online::readMasterAnswer(request, text, result);
    // A reader either succeeds or says why, never both or neither.
    if (result.ok != result.error.empty())
        std::abort();
    return 0;
}
