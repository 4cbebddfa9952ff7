#include "server/EvalConsole.h"

#include <memory>

#include <enet/enet.h>

#include "core/ByteReader.h"
#include "core/Crypto.h"
#include "core/Logger.h"
#include "core/ProtocolIds.h"
#include "core/SettingManager.h"
#include "core/StringFunctions.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "server/ClientData.h"
#include "server/ScriptEvents.h"
#include "server/ServerProgramData.h"

namespace qvl::server {

namespace {

constexpr unsigned char loggedIn = 255;
constexpr unsigned char wrongEvalPassword = 0;
constexpr unsigned char weakServerPassword = 1;
// A statement is as long as its 16-bit length says; its echo keeps all of it.
constexpr size_t longestStatement = 65535;

void sendLoginAnswer(network::JoinedClient const& client, unsigned char result) {
    char const bytes[2] = {static_cast<char>(wireId(ServerPacketId::evalLoginResponse)), static_cast<char>(result)};
    client.send(bytes, sizeof(bytes), network::PacketChannel::events);
}

void refuseLogin(network::JoinedClient& client, ServerProgramData const& pd) {
    info(escapeForLog(client.name) + " failed to log into the eval console");
    sendLoginAnswer(client, wrongEvalPassword);
    size_t failures = pd.evalLoginFailures.recordFailure(client.address);
    if (failures >= PasswordFailures::limit) {
        info("Client " + client.address + " (" + escapeForLog(client.name) + ") failed to log into the eval console " +
             std::to_string(failures) + " times, kicking.");
        client.kick(network::KickReason::joinRefused);
    }
}

void acceptLogin(network::JoinedClient& client, network::Server const* server, ServerProgramData const& pd) {
    pd.evalLoginFailures.forget(client.address);
    client.admin = true;
    if (client.clientData) {
        ClientData::of(client.clientData)->freeCameraAllowed = true;
        ClientData::of(client.clientData)->sendAbilities();
    }
    pd.playerListDirty = true;
    std::string announcement = client.name + " has logged into the eval console";
    if (server)
        server->broadcastChat(announcement);
    info(escapeForLog(announcement));
    sendLoginAnswer(client, loggedIn);
    if (pd.lua && pd.scripts && client.self)
        pd.scripts->raise("ClientAdminLogin", ScriptValue::player(client.self));
}

} // namespace

char const* const weakEvalPasswordMessage =
    "Eval password protection is enabled, but the password is still the default 'plumtree' (or empty). Set a "
    "real password in Settings, under Hosting, then restart the server. Eval console logins are refused until then.";

void applyEvalConsoleSettings(ServerProgramData& pd, bool useEvalPassword, std::string const& password) {
    pd.evalEnabled = useEvalPassword;
    pd.evalPassword = password;
    pd.evalPasswordWeak = false;
    if (pd.evalEnabled && (password.empty() || password == " " || password == "plumtree")) {
        error(weakEvalPasswordMessage);
        pd.evalEnabled = false;
        pd.evalPasswordWeak = true;
    }
}

void applyEvalConsoleSettings(ServerProgramData& pd, SettingManager const& settings) {
    applyEvalConsoleSettings(pd, settings.getBool("hosting/useevalpassword"),
                             settings.getString("hosting/evalpassword"));
}

void attemptEvalLogin(network::JoinedClient* client, network::Server const* server, ENetPacket const* packet,
                      ServerProgramData const* pd) {
    // Only accepted players may try: a connection still joining has no name to answer for.
    if (!client || !client->clientData || !pd)
        return;
    // A console that the host switched on with the default password tells the player why it
    // refuses, or he would take the server for one that never answers; the password is not read.
    if (!pd->evalEnabled) {
        if (pd->evalPasswordWeak)
            sendLoginAnswer(*client, weakServerPassword);
        return;
    }
    if (packet->dataLength <= 2)
        return;
    ByteReader reader(packet->data, packet->dataLength);
    reader.skip(1);
    std::string password = reader.readShortString();
    if (!reader.ok())
        return;

    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> keepData = ClientData::of(client->clientData)->self;
    if (pd->evalLoginFailures.exhausted(client->address)) {
        // The password is not even compared: a kicked guesser gains nothing by coming back.
        info("Client " + client->address + " (" + escapeForLog(client->name) +
             ") tried to log into the eval console after too many failures, kicking.");
        sendLoginAnswer(*client, wrongEvalPassword);
        client->kick(network::KickReason::joinRefused);
        return;
    }
    if (equalInConstantTime(password, pd->evalPassword))
        acceptLogin(*client, server, *pd);
    else
        refuseLogin(*client, *pd);
}

void parseEvalCommand(network::JoinedClient* client, network::Server const*, ENetPacket const* packet,
                      ServerProgramData const* pd) {
    if (!client || !client->clientData || !pd || packet->dataLength <= 3)
        return;
    // Only the hosting client's own connection on a server that makes it administrator.
    bool trusted = pd->localAdmin && client->isLocal;
    if (!trusted && !pd->evalEnabled)
        return;
    if (!client->admin) {
        error("Client " + escapeForLog(client->name) +
              " tried to do an eval statement without being logged in somehow.");
        return;
    }
    ByteReader reader(packet->data, packet->dataLength);
    reader.skip(1);
    uint16_t statementLength = reader.readU16();
    std::string statement = reader.readString(statementLength);
    std::string password = reader.readShortString();
    if (!reader.ok())
        return;
    if (!trusted && !equalInConstantTime(password, pd->evalPassword)) {
        error("Client " + escapeForLog(client->name) + " tried to do an eval statement with the wrong password.");
        return;
    }
    std::shared_ptr<network::JoinedClient> keep = client->self;
    std::shared_ptr<ClientData> keepData = ClientData::of(client->clientData)->self;
    std::string runs(statement.c_str()); // a zero byte ends what runs, and so what is echoed
    info("INPUT " + escapeForLog(runs, longestStatement));
    // Text only, like every script: a precompiled chunk could corrupt the state.
    if (pd->lua && pd->scripts)
        pd->scripts->runConsoleStatement(runs, longestStatement);
}

} // namespace qvl::server
