/*
 * Runs the Lua functions that expose connected players against a real ENet server and two clients,
 * all on one thread. Each test runs script text in the host, then checks the logged errors, the
 * shared server state or the packets that tick() moved from the sockets into a per-player inbox.
 * Nothing passes between the two sides unless a test ticks, directly or through drain() and
 * receive(). Comparing inbox 0 with inbox 1 tells whom a call reaches. SetUp ends by emptying
 * inboxes and log, which lets the tests match exact error lists.
 */
#include "lua/ClientLua.h"

#include <chrono>
#include <optional>
#include <thread>

#include <enet/enet.h>
#include <gtest/gtest.h>
#include <lua.hpp>

#include "client/Client.h"
#include "core/ByteReader.h"
#include "core/ProtocolIds.h"
#include "lua/ScriptHost.h"
#include "network/JoinedClient.h"
#include "network/Server.h"
#include "server/ChatRelay.h"
#include "server/ClientData.h"
#include "server/RequestHandlers.h"
#include "server/ServerProgramData.h"
#include "support/LogCapture.h"
#include "support/Messages.h"
#include "support/TestSupport.h"

namespace qvl::lua {
namespace {

using namespace std::chrono_literals;

// A real server on loopback with a script host and the server-wide state, as the server loop
// wires them, and two real clients: the first accepted (its ClientData made, its join data sent),
// the second still joining.
class ClientKind : public ::testing::Test {
protected:
    // A packet as it came off the wire. bytes[0] is the packet type, so offsets in the tests count
    // from that byte: a field right after the type is at 1.
    struct Received {
        unsigned channel;
        std::string bytes;
    };

    void SetUp() override {
        // ENet has to be initialised before the server or a client creates a host; TearDown undoes
        // it last.
        ASSERT_EQ(enet_initialize(), 0);
        // A port found free can be taken before the server binds it, so a failed attempt is
        // repeated with a newly chosen port, up to 20 times.
        for (int attempt = 0; attempt < 20 && !(server && server->valid); attempt++)
            server = std::make_unique<network::Server>(qvl::test::freeLoopbackPort());
        ASSERT_TRUE(server && server->valid);
        host = std::make_unique<ScriptHost>();
        // pd does not own the server or the script host: it gets plain pointers, so both have to
        // outlive whatever still reads them through pd.
        pd.endpoint = server.get();
        host->attachServer(&pd, nullptr);
        // Turns popClientLua into a yes-or-no question for scripts. The stack is first cut or
        // padded to one value, so a stack that is not empty afterwards means the reader did not
        // take exactly its argument; that raises an error instead of passing as false.
        lua_register(L(), "popClient", [](lua_State* state) -> int {
            lua_settop(state, 1);
            auto client = popClientLua(state);
            if (lua_gettop(state) != 0)
                return luaL_error(state, "popClientLua left the stack at %d", lua_gettop(state));
            lua_pushboolean(state, client != nullptr);
            return 1;
        });
        // The handlers and the clean-up of a connection reach the scripts through the state, as in
        // the server loop.
        pd.lua = L();
        pd.scripts = host.get();
        server::installRequestHandlers(*server, pd);
        // The client connects inside its constructor, on the same thread as the server, so it is
        // handed serverStep() to keep the server answering meanwhile. Without it the connection
        // could not complete.
        for (int index = 0; index < 2; index++) {
            players.push_back(
                std::make_unique<client::Client>("127.0.0.1", server->address.port, 10000, [this] { serverStep(); }));
            ASSERT_TRUE(players.back()->connected);
        }
        // The server may list a client some passes after that client counts itself as connected,
        // so tick until both are there, at most 200 times.
        for (int pass = 0; pass < 200 && server->clients.size() < 2; pass++)
            tick();
        ASSERT_EQ(server->clients.size(), 2u);
        // The first client listed is taken to be players[0], whose packets land in inbox[0]; the
        // tests rely on that pairing.
        accepted = server->clients[0];
        joining = server->clients[1];
        accepted->name = "Ann";
        // The first client is marked as joined by hand, without a join request from it. Name and
        // flag are set before makeClient() builds its ClientData.
        accepted->joinDataSent = true;
        pd.makeClient(accepted);
        // Whatever the connections themselves caused is thrown away here, so that later calls of
        // receive() and errors() see what the test did.
        drain(200ms);
        log.clear();
    }
    void TearDown() override {
        // The clients go first, while the server still exists. The script host goes before the
        // server that its state reaches through pd, and ENet is shut down once the hosts are gone.
        players.clear();
        host.reset();
        accepted.reset();
        joining.reset();
        server.reset();
        enet_deinitialize();
    }

    lua_State* L() { return host->state(); }
    void serverStep() { server->run(); }
    void run(std::string const& code) { EXPECT_TRUE(host->runString(code, "test")) << log.dump(); }
    // Gives the text of a Lua expression, so nil reads "nil" and true reads "true"; of several
    // values the first counts. The value travels through the global __result. If the expression
    // raises, run() records the failure and the text is whatever __result held before, or "?" if
    // it was unset.
    std::string eval(std::string const& expression) {
        run("__result = tostring(" + expression + ")");
        lua_getglobal(L(), "__result");
        std::string text = lua_tostring(L(), -1) ? lua_tostring(L(), -1) : "?";
        // The text was copied into a std::string first, because Lua may free its string once the
        // value is off the stack.
        lua_settop(L(), 0);
        return text;
    }

    // One pass of both sides; what each client received goes to its inbox.
    void tick() {
        // The server goes first, so that packets it sends in this pass can already be picked up by
        // the clients below.
        serverStep();
        for (size_t index = 0; index < players.size(); index++) {
            ENetEvent event;
            // A timeout of 0 polls without waiting. The pointer is tested because some tests reset
            // a player to make it leave and go on ticking.
            while (players[index] && enet_host_service(players[index]->host.get(), &event, 0) > 0) {
                if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    // The bytes are copied with their length, since they can contain zeros, and
                    // before the packet is destroyed: a received packet belongs to the receiver.
                    inbox[index].push_back({event.channelID, std::string(reinterpret_cast<char*>(event.packet->data),
                                                                         event.packet->dataLength)});
                    enet_packet_destroy(event.packet);
                } else {
                    players[index]->handleEvent(event);
                }
            }
        }
    }
    void drain(std::chrono::milliseconds wait) {
        // Ticks for the whole wait even if nothing arrives, then drops what both inboxes hold,
        // older packets included.
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            tick();
            std::this_thread::sleep_for(1ms);
        }
        inbox[0].clear();
        inbox[1].clear();
    }
    // The first packet of that type that player `index` receives within `wait`, taken out.
    std::optional<Received> receive(size_t index, unsigned char type, std::chrono::milliseconds wait = 3s) {
        // The inbox is searched before the deadline is tested, so a packet that already arrived is
        // found even when time is up. Packets of other types stay for later calls. A check that
        // nothing comes uses up its whole wait, hence the shorter waits passed for those.
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (true) {
            for (auto entry = inbox[index].begin(); entry != inbox[index].end(); ++entry)
                if (!entry->bytes.empty() && static_cast<unsigned char>(entry->bytes[0]) == type) {
                    Received found = *entry;
                    inbox[index].erase(entry);
                    return found;
                }
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            tick();
            std::this_thread::sleep_for(1ms);
        }
    }

    std::unique_ptr<network::Server> server;
    // Shared by the server's handlers and the script functions. Tests also change it directly to
    // set up a case, such as a null endpoint.
    server::ServerProgramData pd;
    std::unique_ptr<ScriptHost> host;
    std::vector<std::unique_ptr<client::Client>> players;
    std::vector<Received> inbox[2];
    // These references keep the client records alive, so a test that needs a record to be deleted
    // has to reset its own reference too.
    std::shared_ptr<network::JoinedClient> accepted, joining;
    qvl::test::LogCapture log;
};

// The joining client is connected but not counted: the size is 1, which leaves 0 as the one valid
// index.
TEST_F(ClientKind, CountsAndIndexesAcceptedPlayers) {
    EXPECT_EQ(eval("getNumClients()"), "1");
    EXPECT_EQ(eval("getClientIdx(0).id"), std::to_string(accepted->netId));
    // rawequal bypasses the metatable's comparison, so this shows that both calls return the very
    // same table, not two equal ones.
    EXPECT_EQ(eval("rawequal(getClientIdx(0), getClientIdx(0))"), "true");
    EXPECT_EQ(eval("getmetatable(getClientIdx(0)) == metatable_client"), "true");
    EXPECT_TRUE(log.errors().empty()) << log.dump();
    struct Case {
        char const* code;
        char const* error;
    } cases[] = {
        {"x = getClientIdx(1)", "Invalid client index passed, size: 1, index: 1"},
        {"x = getClientIdx(-1)", "Invalid client index passed, size: 1, index: -1"},
        {"x = getClientIdx()", "Expected 1 arguments getClientIdx(index)"},
        {"x = getNumClients(1)", "Expected 0 arguments getNumClients()"},
    };
    // x is 1 before each call, so reading nil afterwards shows that the failed call yielded nil
    // and let the script go on, leaving its complaint in the log.
    for (auto const& entry : cases) {
        log.clear();
        run(std::string("x = 1 ") + entry.code);
        EXPECT_EQ(log.errors(), std::vector<std::string>{entry.error}) << entry.code;
        EXPECT_EQ(eval("x"), "nil");
    }
    pd.endpoint = nullptr;
    log.clear();
    run("x = getNumClients()");
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Server not set"});
}

TEST_F(ClientKind, ChatSuggestionsReachJoinedPlayers) {
    // The slash is dropped, the name is lower-cased and an empty text becomes the command itself.
    // '/Kill' therefore goes out as 4, kill, 5, /kill, with a length byte before each string.
    run("registerChatSuggestion('/Kill', '')");
    auto packet = receive(0, wireId(ServerPacketId::chatSuggestion));
    ASSERT_TRUE(packet) << log.dump();
    EXPECT_EQ(packet->channel, 0u);
    EXPECT_EQ(packet->bytes, qvl::test::message(ServerPacketId::chatSuggestion, "\x04kill\x05/kill"));
    EXPECT_FALSE(
        receive(1, wireId(ServerPacketId::chatSuggestion), 300ms)); // still joining: it gets them with its join data

    // 'kill' is already registered, so its text is replaced and it stays first. The number 7 is
    // taken as the name "7". That makes two entries, not three.
    run("registerChatSuggestion('kill', 'Kills you') registerChatSuggestion(7, 'seven')");
    ASSERT_EQ(pd.chatSuggestions.size(), 2u);
    EXPECT_EQ(pd.chatSuggestions[0].suggestionText, "Kills you");
    packet = receive(0, wireId(ServerPacketId::chatSuggestion)); // a replaced text is sent again
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->bytes, qvl::test::message(ServerPacketId::chatSuggestion, "\x04kill\x09Kills you"));
    packet = receive(0, wireId(ServerPacketId::chatSuggestion));
    ASSERT_TRUE(packet);
    // Two literals, because 7 is a hex digit and would otherwise be read as part of the \x01
    // escape.
    EXPECT_EQ(packet->bytes.substr(1, 2), "\x01"
                                          "7");

    struct Case {
        std::string code;
        std::vector<std::string> errors;
    } cases[] = {
        {"registerChatSuggestion('/', 'x')", {"Command name can't be empty"}},
        {"registerChatSuggestion('a b', 'x')",
         {"Command name a b can't contain spaces, a command ends at the first space"}},
        {"registerChatSuggestion(string.rep('A', 65), 'x')",
         {"Command name " + std::string(65, 'a') + " is over 64 characters"}},
        {"registerChatSuggestion('x')", {"Expected registerChatSuggestion(commandName, suggestionText)"}},
        {"registerChatSuggestion('long', string.rep('t', 300))",
         {"Suggestion text for long is over 255 characters, cutting it short"}},
    };
    // Four of these calls register nothing. The over-long text is cut to 255, the most its length
    // byte can hold, and still becomes the third entry.
    for (auto const& entry : cases) {
        log.clear();
        run(entry.code);
        EXPECT_EQ(log.errors(), entry.errors) << entry.code;
    }
    ASSERT_EQ(pd.chatSuggestions.size(), 3u);
    EXPECT_EQ(pd.chatSuggestions[2].suggestionText.size(), 255u);

    // The joining client got nothing at registration, so the list is sent to it by hand and
    // arrives in the order of registration. For "7" byte 1 is the length 1, and substr(2, 1) gives
    // the name.
    inbox[1].clear();
    server::sendChatSuggestions(&pd, joining.get());
    for (char const* name : {"kill", "7", "long"}) {
        auto sent = receive(1, wireId(ServerPacketId::chatSuggestion));
        ASSERT_TRUE(sent) << name;
        EXPECT_EQ(sent->bytes.substr(2, sent->bytes[1]), name);
        EXPECT_EQ(sent->channel, 0u);
    }
}

TEST_F(ClientKind, PrintsAndChatToEveryone) {
    // Offsets count from the packet type. A print has its duration at 1, three colour floats at 5,
    // 9 and 13, the text length at 17 and the text from 18.
    auto u32At = [](std::string const& bytes, size_t at) {
        ByteReader reader(bytes);
        reader.skip(at);
        return reader.readU32();
    };
    auto f32At = [](std::string const& bytes, size_t at) {
        ByteReader reader(bytes);
        reader.skip(at);
        return reader.readF32();
    };
    // A negative duration is sent as 60000.
    run("centerPrintAll('x', -5)");
    auto packet = receive(0, wireId(ServerPacketId::centerPrint));
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->channel, 2u);
    EXPECT_EQ(u32At(packet->bytes, 1), 60000u);
    EXPECT_EQ(packet->bytes.substr(17), std::string("\x01x", 2));
    EXPECT_FALSE(receive(1, wireId(ServerPacketId::centerPrint), 300ms));

    // The fractional duration 1.5 is sent as 0, while a missing one becomes 3000. The number 12 is
    // accepted as a text.
    run("centerPrintAll('x', 1.5) centerPrintAll(12)");
    packet = receive(0, wireId(ServerPacketId::centerPrint));
    ASSERT_TRUE(packet);
    EXPECT_EQ(u32At(packet->bytes, 1), 0u);
    packet = receive(0, wireId(ServerPacketId::centerPrint));
    ASSERT_TRUE(packet);
    EXPECT_EQ(u32At(packet->bytes, 1), 3000u);
    EXPECT_EQ(packet->bytes.substr(18), "12");

    // Colours go out as given: the 2 is not lowered to 1.
    run("bottomPrintAll('low', 2000, 0.25, 0.5, 2)");
    packet = receive(0, wireId(ServerPacketId::bottomPrint));
    ASSERT_TRUE(packet);
    EXPECT_EQ(u32At(packet->bytes, 1), 2000u);
    EXPECT_EQ(f32At(packet->bytes, 5), 0.25f);
    EXPECT_EQ(f32At(packet->bytes, 9), 0.5f);
    EXPECT_EQ(f32At(packet->bytes, 13), 2.0f);

    run("messageAll('hello') messageAll('')");
    packet = receive(0, wireId(ServerPacketId::chatMessage));
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->bytes, qvl::test::message(ServerPacketId::chatMessage, "\x05hello"));

    struct Case {
        char const* code;
        char const* error;
    } cases[] = {
        {"centerPrintAll('x', 1, 2)", "Expected centerPrintAll(text[,durationMS[,red,green,blue]])"},
        {"bottomPrintAll({})", "Invalid text passed to bottomPrintAll"},
        {"messageAll()", "Expected 1 argument messageAll(message)"},
        {"messageAll({})", "Expected string for message"},
    };
    // A duration may come alone or with all three colours, so a single colour value is a wrong
    // call.
    for (auto const& entry : cases) {
        log.clear();
        run(entry.code);
        EXPECT_EQ(log.errors(), std::vector<std::string>{entry.error}) << entry.code;
    }
}

TEST_F(ClientKind, ServerNameAndCustomDecals) {
    // Spaces and tabs at both ends are removed before the length is tested, so three spaces count
    // as an empty name. A refused name leaves the old one in place.
    EXPECT_EQ(eval("setServerName('  word\\t  ')"), "true");
    EXPECT_EQ(eval("getServerName()"), "word");
    EXPECT_TRUE(pd.heartbeatDue);
    EXPECT_EQ(eval("setServerName('   ')"), "false");
    EXPECT_EQ(eval("setServerName(string.rep('n', 65))"), "false");
    EXPECT_EQ(eval("setServerName()"), "false");
    EXPECT_EQ(log.errors(), (std::vector<std::string>{"setServerName: the name has to be 1 to 64 characters",
                                                      "setServerName: the name has to be 1 to 64 characters",
                                                      "Expected setServerName(name)"}));
    EXPECT_EQ(eval("getServerName()"), "word");

    log.clear();
    // The argument has to be a real boolean; 1 is refused although Lua treats it as true in a
    // condition.
    run("setCustomDecalsAllowed(1)");
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Expected setCustomDecalsAllowed(allowed)"});
    // Gives the accepted player an image to lose: switching custom decals off has to set its id
    // back to 0.
    pd.clients[0]->ownImages[0].imageId = 4;
    run("setCustomDecalsAllowed(false) setCustomDecalsAllowed(false)");
    EXPECT_EQ(eval("getCustomDecalsAllowed()"), "false");
    EXPECT_EQ(pd.clients[0]->ownImages[0].imageId, 0u);
    EXPECT_EQ(log.count("Custom faces and shirts are now not allowed"), 1);
    for (size_t player = 0; player < 2; player++) { // every connected player, joined or not
        auto packet = receive(player, wireId(ServerPacketId::customDecalUpdate));
        ASSERT_TRUE(packet) << player;
        EXPECT_EQ(packet->channel, 2u);
        // These literals contain zero bytes, so their length is passed; otherwise the string would
        // end at the first zero. In the removal below, 04 00 00 00 is the image id 4 set above,
        // lowest byte first.
        EXPECT_EQ(packet->bytes, qvl::test::message(ServerPacketId::customDecalUpdate, std::string("\x00\x00", 2)));
        // Then at most the removal of the image that was forgotten (to players with join data);
        // the same value again sends nothing.
        if (auto removal = receive(player, wireId(ServerPacketId::customDecalUpdate), 200ms)) {
            EXPECT_EQ(removal->bytes,
                      qvl::test::message(ServerPacketId::customDecalUpdate, std::string("\x02\x04\x00\x00\x00", 5)));
        }
        EXPECT_FALSE(receive(player, wireId(ServerPacketId::customDecalUpdate), 200ms));
    }
}

// A player's table lives in the cache while the player is connected; after the disconnection
// was handled ("ClientLeave" sees it first) a kept table reads as deleted.
TEST_F(ClientKind, TablesOfPlayersWhoLeft) {
    // The listener reads score from the table it is handed, so a 5 in leftScore shows that this is
    // the cached table with the script's own field, still usable at that moment.
    run(R"(
        kept = getClientIdx(0)
        kept.score = 5
        function onLeave(client) leftScore = client.score info(client) return client end
        registerEventListener("ClientLeave", "onLeave")
    )");
    EXPECT_EQ(eval("popClient(kept)"), "true");
    // Read now, because accepted is reset next and the messages below need the id.
    uint32_t netId = accepted->netId;
    // The fixture's reference has to go too, or the client record would live on after the
    // disconnection.
    accepted.reset();
    players[0].reset(); // says goodbye
    for (int pass = 0; pass < 300 && server->clients.size() != 1; pass++) {
        tick();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(server->clients.size(), 1u);
    EXPECT_EQ(eval("leftScore"), "5");
    EXPECT_TRUE(log.has("[Client " + std::to_string(netId) + "]")) << log.dump();
    EXPECT_TRUE(pd.clients.empty());
    log.clear();
    EXPECT_EQ(eval("popClient(kept)"), "false");
    EXPECT_EQ(log.errors(), std::vector<std::string>{"JoinedClient with ID " + std::to_string(netId) + " was deleted"});
    EXPECT_EQ(eval("getNumClients()"), "0");
}

// A script whose _G raises on every undefined name cannot stop the server: the event fired at a
// disconnection and a timed call of an undefined name each log their error, and ticks go on.
TEST_F(ClientKind, GlobalsThatRaiseOnLookupDoNotStopTheTicks) {
    // Neither name is defined, and the __index function turns looking one up into an error where a
    // plain table would give nil.
    run(R"(
        registerEventListener("ClientLeave", "undefinedListener")
        schedule(1, "undefinedFunction")
        setmetatable(_G, {__index = function(_, n) assert(false, "undeclared " .. n) end})
    )");
    players[0].reset();
    for (int pass = 0; pass < 300 && server->clients.size() != 1; pass++) {
        tick();
        // tick() does not run timed calls, so the scheduler is driven here as well.
        host->scheduler().run();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(server->clients.size(), 1u);
    // These extra passes give the timed call time to come due and show that ticking goes on after
    // the errors.
    for (int pass = 0; pass < 20; pass++) {
        tick();
        host->scheduler().run();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(log.has("Error in lua call to event listener function undefinedListener for event ClientLeave; "
                        "the other listeners still run"))
        << log.dump();
    EXPECT_TRUE(log.contains("undeclared undefinedListener"));
    EXPECT_TRUE(log.contains("func: undefinedFunction"));
    EXPECT_TRUE(log.contains("undeclared undefinedFunction"));
    EXPECT_TRUE(log.has("Ann disconnected."));
    // The failed call has left the queue and is not kept for another try.
    EXPECT_TRUE(host->scheduler().pending().empty());
}

// The readers of the client methods: only accepted players pass.
TEST_F(ClientKind, MethodReadersWantAcceptedPlayers) {
    // Both functions report true when a player was found and the stack was emptied. The 2 is the
    // number of arguments wanted, the client included, which is why readData(client) alone is
    // refused.
    lua_register(L(), "readData", [](lua_State* state) -> int {
        bool found = popClientData(state, 2, "client:test(x)") != nullptr;
        lua_pushboolean(state, found && lua_gettop(state) == 0);
        return 1;
    });
    lua_register(L(), "readPainter", [](lua_State* state) -> int {
        bool found = popPaintingClient(state, "client:getPaint()") != nullptr;
        lua_pushboolean(state, found && lua_gettop(state) == 0);
        return 1;
    });
    // getClientIdx() does not give out joining players, so this one's table is pushed directly.
    pushClientLua(L(), joining);
    lua_setglobal(L(), "joiningTable");
    struct Case {
        char const* expression;
        char const* value;
        std::vector<std::string> errors;
    } cases[] = {
        {"readData(getClientIdx(0), 5)", "true", {}},
        {"readData(joiningTable, 5)", "false", {"Invalid client object passed to client:test(x)"}},
        {"readData(getClientIdx(0))", "false", {"Expected client:test(x)"}},
        {"readData(5, 5)",
         "false",
         {"No table for supposed JoinedClient", "Invalid client object passed to client:test(x)"}},
        {"readPainter(getClientIdx(0))", "true", {}},
        {"readPainter(joiningTable)", "false", {"Invalid client passed to client:getPaint()"}},
        {"readPainter()", "false", {"Expected 1 argument client:getPaint()"}},
    };
    // A value that is no table is logged twice, first by the table reader and then with the
    // method's name. A joining player's table can be read, so it gets just the second message.
    for (auto const& entry : cases) {
        log.clear();
        EXPECT_EQ(eval(entry.expression), entry.value) << entry.expression;
        EXPECT_EQ(log.errors(), entry.errors) << entry.expression;
    }
}

TEST_F(ClientKind, ForgedPlayerTablesAreRefused) {
    run("real = getClientIdx(0)");
    struct Case {
        char const* expression;
        char const* error;
    } cases[] = {
        {"popClient({type = 3, id = 0, ptr = io.stdout})", "No ptr field for supposed JoinedClient"},
        {"popClient({type = 3, id = 0})", "No ptr field for supposed JoinedClient"},
        {"popClient({type = 1, ptr = real.ptr})", "JoinedClient type mismatch: 1, invalid Lua cast"},
        {"popClient({type = 'x'})", "No type field for supposed JoinedClient"},
        {"popClient('me')", "No table for supposed JoinedClient"},
    };
    // The type is tested before the ptr. A ptr holding some other userdata, such as io.stdout, is
    // refused like a missing one, so its kind matters and not just its presence.
    for (auto const& entry : cases) {
        log.clear();
        EXPECT_EQ(eval(entry.expression), "false") << entry.expression;
        EXPECT_EQ(log.errors(), std::vector<std::string>{entry.error}) << entry.expression;
    }
    // Equality follows ptr and not id: a table with id 99 and the real ptr equals the player's
    // table and is accepted, while one with a different ptr is not equal even under the right
    // metatable.
    EXPECT_EQ(eval("real == setmetatable({type = 3, id = 0, ptr = io.stdout}, metatable_client)"), "false");
    EXPECT_EQ(eval("real == {type = 3, id = 99, ptr = real.ptr}"), "true");
    EXPECT_EQ(eval("popClient({type = 3, id = 99, ptr = real.ptr})"), "true");
}

} // namespace
} // namespace qvl::lua
