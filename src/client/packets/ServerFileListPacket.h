#pragma once

#include "client/packets/HeldServerPacket.h"

namespace qvl::client {

// Packet 49: a part of the content files the server offers, handed to the content store.
// The announced total starts the list; then up to the packet's entry count of offers, stopping at
// the first entry whose path would run past the end.
// Finished with at the first try, in any stage.
class ServerFileListPacket : public HeldServerPacket {
public:
    using HeldServerPacket::HeldServerPacket;
    bool applyPacket(ClientProgramData const& programData, Simulation& simulation,
                     ExecutableArguments const& arguments) override;
};

} // namespace qvl::client
