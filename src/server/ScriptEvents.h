#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "server/FunctionNamer.h"

struct lua_State;

namespace qvl {
struct ExecutableArguments;
}
namespace qvl::bricks {
class Brick;
class BrickHolder;
} // namespace qvl::bricks
namespace qvl::environment {
class SkySettings;
}
namespace qvl::network {
class JoinedClient;
} // namespace qvl::network
namespace qvl::simulation {
class Dynamic;
template <typename T>
class ObjHolder;
class StaticObject;
} // namespace qvl::simulation
namespace qvl::vehicles {
class Vehicle;
}

namespace qvl::server {

class ServerProgramData;

// One value handed to the listeners of a script event: nil, a boolean, an integer, a number, a
// text, or a player, brick, dynamic, static object or vehicle, which reaches the scripts as its
// table (pushed by its registry; nil without one). Made only through the named makers, so that a
// text never turns into a boolean on the way.
struct ScriptValue {
    enum class Kind : unsigned char {
        nil,
        boolean,
        integer,
        number,
        text,
        client,
        brick,
        dynamic,
        staticObject,
        vehicle
    };
    Kind kind = Kind::nil;
    bool flag = false;
    int64_t integer = 0;
    double number = 0;
    std::string text;
    std::shared_ptr<network::JoinedClient> client;
    bricks::BrickHolder const* bricks = nullptr;
    bricks::Brick const* brick = nullptr;
    simulation::ObjHolder<simulation::Dynamic>* dynamics = nullptr;
    std::shared_ptr<simulation::Dynamic> dynamic;
    simulation::ObjHolder<simulation::StaticObject>* statics = nullptr;
    std::shared_ptr<simulation::StaticObject> staticObject;
    simulation::ObjHolder<vehicles::Vehicle>* vehicles = nullptr;
    std::shared_ptr<vehicles::Vehicle> vehicle;

    static ScriptValue nil() { return {}; }
    static ScriptValue boolean(bool value);
    static ScriptValue whole(int64_t value);
    static ScriptValue real(double value);
    // The whole string, zero bytes and all.
    static ScriptValue string(std::string value);
    static ScriptValue player(std::shared_ptr<network::JoinedClient> value);
    static ScriptValue ofBrick(bricks::BrickHolder const* store, bricks::Brick const* value);
    static ScriptValue ofDynamic(simulation::ObjHolder<simulation::Dynamic>* registry,
                                 std::shared_ptr<simulation::Dynamic> value);
    static ScriptValue ofStatic(simulation::ObjHolder<simulation::StaticObject>* registry,
                                std::shared_ptr<simulation::StaticObject> value);
    static ScriptValue ofVehicle(simulation::ObjHolder<vehicles::Vehicle>* registry,
                                 std::shared_ptr<vehicles::Vehicle> value);
};

// How the server raises script events, asks its scripts and runs them: the one thing of the
// script host (lua/) that the server sees. The host implements it; the server loop owns it
// (MakeScripting) and holds it in ServerProgramData::scripts, null while no script host
// runs. Main thread only.
class ScriptEvents {
public:
    // How a firing ended.
    enum class Outcome {
        ran,     // every listener ran: the final values are there to read
        failed,  // a listener raised an error (logged and skipped); an action the event can
                 // refuse is refused
        refused, // no such event, or not exactly the values it takes: nothing ran
    };

    // The values an event's listeners left, readable until it goes (it then clears them). Move
    // only; read one before raising the next event.
    class Result {
    public:
        Result(ScriptEvents* host, Outcome outcome, int count) : host(host), outcome(outcome), values(count) {}
        Result(Result&& other) noexcept : host(other.host), outcome(other.outcome), values(other.values) {
            other.host = nullptr;
        }
        Result(Result const&) = delete;
        Result& operator=(Result const&) = delete;
        Result& operator=(Result&&) = delete;
        ~Result() {
            if (host)
                host->clearResults();
        }

        Outcome how() const { return outcome; }
        bool ran() const { return outcome == Outcome::ran; }
        // How many values the listeners left (as many as they were handed when none replaced
        // them).
        int count() const { return values; }
        // The value at `index` (1 = the first) is nil.
        bool isNil(int index) const { return host && host->resultIsNil(index); }
        // The text of the value at `index` when it is a string or a number (a number as Lua
        // writes it), up to its first zero byte; nothing for any other kind.
        std::optional<std::string> text(int index) const { return host ? host->resultText(index) : std::nullopt; }
        // The brick the value at `index` designates in `store`; null after logging why not.
        bricks::Brick* brick(int index, bricks::BrickHolder const& store) const {
            return host ? host->resultBrick(index, store) : nullptr;
        }

    private:
        ScriptEvents* host;
        Outcome outcome;
        int values;
    };

    virtual ~ScriptEvents() = default;

    // Hands the values to the listeners of the event named `event`, protected: nothing a script
    // does raises here. The values are let go of before the first listener runs, so that a
    // listener that removes an object it was handed removes the last reference the server held
    // for it; hand them over as temporaries or moved (an initializer list would keep copies).
    virtual Result raiseValues(char const* event, std::vector<ScriptValue> values) = 0;
    template <typename... Values>
    Result raise(char const* event, Values&&... values) {
        std::vector<ScriptValue> list;
        list.reserve(sizeof...(values));
        (list.push_back(std::forward<Values>(values)), ...);
        return raiseValues(event, std::move(list));
    }

    // The script state that the bindings work on (ServerProgramData::lua).
    virtual lua_State* state() const = 0;
    // What the bindings work on from now: the server's state and the program's arguments, both
    // kept alive by the caller until it attaches others. Null detaches: the bindings then answer
    // as without a server (a server detaches before it takes itself apart).
    virtual void attachServer(ServerProgramData* state, ExecutableArguments* arguments) = 0;
    // Loads and runs a chunk protected, with the time of a load; false, with the Lua message
    // logged after `what`, when it does not load or raises.
    virtual bool runString(std::string const& code, std::string const& what = "script") = 0;
    // Loads the file as text and runs it the same way; a precompiled chunk is refused like a
    // syntax error. False, with "Error loading " + path + ": " and Lua's message logged, when it
    // cannot be read, does not load or raises.
    virtual bool runFile(std::string const& path) = 0;

    // The steps of the server's start, in order (lua/ServerScripting.cpp lists what each one
    // registers): once the object registries exist, their kinds; once the brick store and the
    // catalogues are there, the brick kind, then the add-ons run.
    virtual void registerObjectKinds(ServerProgramData& state) = 0;
    virtual void registerBricksAndLoadAddOns(ServerProgramData& state) = 0;
    // The host's sky preset, once the add-ons ran: handed to the scripts' own sky, time and
    // weather globals (the same checks as a script's calls; a script may override it later). A
    // missing or failing global is logged and the rest still run.
    virtual void applySky(environment::SkySettings const& sky) = 0;

    // A new time budget for the scripts' calls, at the start of a tick (and before the stop's
    // listeners).
    virtual void startTick() = 0;
    // The timed calls that are due, then the finalisers queued meanwhile.
    virtual void runTimedCalls() = 0;
    // An admin's console statement: its text up to the first zero byte, run protected with the
    // tick's budget, its results dropped; an error is logged, cut to `longestLogged` bytes.
    virtual void runConsoleStatement(std::string const& statement, size_t longestLogged) = 0;

    // What the script function of a vehicle spawn answered.
    struct SpawnerAnswer {
        bool found = false;  // the global is a function, or the name was refused
        bool raised = false; // it raised an error, or the name was refused: errorText holds its
                             // text when that is a string or a number, else it is empty
        std::string errorText;
        std::shared_ptr<vehicles::Vehicle> vehicle; // the vehicle it returned, if any
    };
    // Calls the global function `function`, as `namer` sees it, with (x, y, z, brick),
    // protected; the stack is left as it was. A name that `namer` may not have called raises.
    virtual SpawnerAnswer askVehicleSpawner(std::string const& function, FunctionNamer const& namer,
                                            glm::vec3 const& position, ServerProgramData const& state,
                                            bricks::Brick const* brick) = 0;

protected:
    virtual void clearResults() = 0;
    virtual bool resultIsNil(int index) = 0;
    virtual std::optional<std::string> resultText(int index) = 0;
    virtual bricks::Brick* resultBrick(int index, bricks::BrickHolder const& store) = 0;
};

// Makes the server's script host, with the server's own script functions registered and
// `state`'s lua and scripts pointing at it. The script side (lua/) supplies it and whoever makes
// the server loop hands it over, so that the server never reaches above itself for its scripts.
using MakeScripting = std::unique_ptr<ScriptEvents> (*)(ServerProgramData& state, std::string const& trustedAddOns);

} // namespace qvl::server
