#include "client/LoopClient.h"

#include "client/Client.h"
#include "core/Logger.h"
#include "core/ProtocolIds.h"
#include "tools/AppearanceEditor.h"
#include "tools/CustomDecal.h"
#include "tools/CustomDecalStore.h"

namespace qvl::client {

namespace {

// The upload payload of one slot: width, height and the compressed pixels; empty for none or
// when the image could not be read or packed (logged).
std::vector<unsigned char> customDecalPayload(SettingManager const& settings, int slot) {
    std::string name = tools::AppearanceEditor::loadCustomChoice(settings, slot);
    if (name.empty())
        return {};
    std::string path = tools::CustomDecal::folder(static_cast<tools::CustomDecal::Slot>(slot)) + name;
    uint32_t width = 0, height = 0;
    std::vector<unsigned char> pixels;
    std::string reason;
    if (!tools::CustomDecal::loadImage(path, width, height, pixels, reason)) {
        error("Couldn't load " + path + " to send: " + reason);
        return {};
    }
    std::vector<unsigned char> compressed;
    if (!tools::CustomDecal::compress(pixels, compressed)) {
        error("Couldn't compress " + path + " to send");
        return {};
    }
    std::vector<unsigned char> payload{static_cast<unsigned char>(width), static_cast<unsigned char>(height)};
    payload.insert(payload.end(), compressed.begin(), compressed.end());
    return payload;
}

} // namespace

void LoopClient::sendCustomDecals(SettingManager const& settings) {
    if (!own.client || !own.client->connected || !data.customDecalStore || !data.customDecalStore->allowed)
        return;
    for (int slot : {tools::CustomDecal::face, tools::CustomDecal::shirt}) {
        std::vector<unsigned char> payload = customDecalPayload(settings, slot);
        auto& lastSent = own.lastSentCustomDecals[static_cast<size_t>(slot)];
        if (payload == lastSent)
            continue;
        lastSent = payload;
        // Request 33 (customDecalUpload; bytes in core/ProtocolIds.h), a width and height of 0 for
        // none.
        std::vector<unsigned char> request{wireId(RequestId::customDecalUpload), static_cast<unsigned char>(slot)};
        if (payload.empty())
            request.insert(request.end(), {0, 0});
        else
            request.insert(request.end(), payload.begin(), payload.end());
        own.client->send(reinterpret_cast<char const*>(request.data()), static_cast<unsigned>(request.size()),
                         network::PacketChannel::events);
    }
}

void LoopClient::resendCustomDecalsWhenAllowedAgain(SettingManager const& settings) {
    if (!own.client || !data.customDecalStore || data.customDecalStore->allowedChangeCount == own.lastDecalAllowedCount)
        return;
    own.lastDecalAllowedCount = data.customDecalStore->allowedChangeCount;
    // A server that turned them on again has none of them: every chosen image goes again.
    for (auto& lastSent : own.lastSentCustomDecals)
        lastSent.clear();
    sendCustomDecals(settings);
}

} // namespace qvl::client
