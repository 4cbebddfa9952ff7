/*
 * Copies the server's identity and nonce from the packet into the shared program data.
 */
#include "client/packets/JoinChallengePacket.h"

#include "client/ClientProgramData.h"
#include "core/ByteReader.h"

namespace qvl::client {

bool JoinChallengePacket::applyPacket(ClientProgramData const& programData, Simulation&, ExecutableArguments const&) {
    ByteReader reader(bytes());
    reader.skip(1);
    std::string identity = reader.readShortString();
    std::string nonce = reader.readShortString();
    if (!reader.ok())
        return true;
    // Both strings were read into locals and checked first, so a truncated packet cannot leave a
    // new identity beside an old nonce.
    programData.serverIdentity = std::move(identity);
    programData.joinNonce = std::move(nonce);
    programData.challengeReceived = true;
    return true;
}

} // namespace qvl::client
