// The content step of the client frame: answers the server's offer of content files, hands the
// player's choice to the transfer, asks for what the TCP stream did not deliver and for more
// pieces, reloads the catalogues once the downloads are done, and leaves when the player would
// rather not download.
#include "client/LoopClient.h"

#include <enet/enet.h>

#include "bricks/BrickTypes.h"
#include "bricks/PrintTypes.h"
#include "client/CatalogueMaps.h"
#include "client/Client.h"
#include "client/ServerFileRequest.h"
#include "content/ContentFiles.h"
#include "core/Logger.h"
#include "render/InstancedBrickRenderer.h"
#include "ui/ContentDownloadWindow.h"
#include "ui/MainMenu.h"

namespace qvl::client {

namespace {

void requestFiles(Client& client, std::vector<uint16_t> const& ids) {
    client.send(makeServerFileRequest(ids), network::PacketChannel::handshake);
}

// The server as the connection's peer names it: numeric address and port.
std::string serverAddressText(Client const& client, uint16_t& port) {
    port = 0;
    if (!client.serverPeer)
        return {};
    char host[64] = {};
    if (enet_address_get_host_ip(&client.serverAddress, host, sizeof(host)) != 0)
        return {};
    port = client.serverAddress.port;
    return host;
}

} // namespace

void LoopClient::runContentStep(ExecutableArguments& arguments, SettingManager const& settings) {
    content::ContentFiles& files = content::contentFiles();
    ui::ContentDownloadWindow* window = data.contentDownloadWindow.get();

    // 1. The whole offer is in: what is missing is asked about, or nothing is asked for.
    if (own.client && files.listComplete()) {
        bool missing = files.checkList();
        if (missing && !data.inMenuDemo && window) {
            uint16_t port = 0;
            std::string host = serverAddressText(*own.client, port);
            window->show(host + ":" + std::to_string(port), files.missing);
        } else {
            if (missing)
                info("Not downloading the menu demo's files, it's only the picture behind the menu");
            requestFiles(*own.client, {});
        }
    }

    // 2. The player's choice: over the TCP side channel, or over ENet when that cannot start.
    std::vector<unsigned short> chosen;
    if (window && window->takeChoice(chosen) && own.client) {
        std::vector<uint16_t> ids(chosen.begin(), chosen.end());
        files.beginDownload(ids);
        bool streaming = !ids.empty() && own.client->serverPeer && files.startStream(own.client->serverAddress);
        if (!streaming)
            requestFiles(*own.client, ids);
    }

    // 3. What the stream did not deliver comes over ENet.
    std::vector<uint16_t> undelivered;
    if (files.pollStream(undelivered) && own.client)
        requestFiles(*own.client, undelivered);

    // 4. The server may send the next batch of pieces.
    if (files.takeWantsMore() && own.client)
        own.client->send(makeServerFileResume(), network::PacketChannel::handshake);

    // 5. The downloaded types, prints and images take part from now on.
    if (files.takeDownloadsFinished()) {
        data.printTypes.load("Assets/brick/prints", "Add-ons");
        loadDecalArray(settings);
        data.brickTypes.load("Assets/brick/types", "Add-ons");
        if (data.brickRenderer)
            data.brickRenderer->uploadSpecialMeshes();
        CatalogueMaps::remap(simulation, data.brickTypes, data.printTypes);
    }

    // 6. Rather than download, the player leaves.
    if (window && window->takeCancel()) {
        info("Left rather than downloading the server's add-on files");
        leaveServer(arguments);
        if (data.mainMenu)
            data.mainMenu->setConnectionNote("Didn't download the server's files");
    }
}

} // namespace qvl::client
