#include "online/Updater.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/Logger.h"
#include "core/StringFunctions.h"

namespace qvl::online {

namespace {

char const* const cannotUpdateYet = "this build can't install updates itself yet, fetch the new version by hand";

} // namespace

// Planning and staging come with the updater; until then nothing is ever staged.
bool planUpdate(std::string const&, std::string const&, UpdatePlan&, std::string& errorText) {
    errorText = cannotUpdateYet;
    return false;
}

std::string stagedPathFor(std::string const& path) { return "Update/files/" + path; }

bool finishStagedUpdate(UpdatePlan const&, std::string& errorText) {
    errorText = cannotUpdateYet;
    return false;
}

bool applyStagedUpdate() { return false; }

void relaunchAfterUpdate(int argc, char** argv, bool countRelaunch) {
    if (argc < 1 || !argv || !argv[0])
        return;
    std::vector<char*> arguments;
    if (countRelaunch) {
        char const* current = std::getenv("QVL_UPDATED");
        long count = current ? std::strtol(current, nullptr, 10) : 0;
        if (count >= 2) {
            error("The updated game failed to start twice, not trying again");
            return;
        }
        setenv("QVL_UPDATED", std::to_string(count + 1).c_str(), 1);
        arguments.assign(argv, argv + argc);
    } else {
        setenv("QVL_UPDATED", "0", 1);
        for (int i = 0; i < argc; i++) {
            std::string argument = argv[i] ? argv[i] : "";
            if (i > 0 && lowercase(argument.substr(0, 6)) == "qvl://")
                continue;
            arguments.push_back(argv[i]);
        }
    }
    arguments.push_back(nullptr);
    info("Starting the updated game");
    execv(argv[0], arguments.data());
    error(std::string("Could not start the updated game: ") + std::strerror(errno));
}

void relaunchAfterUpdateOrExit(int argc, char** argv) {
    relaunchAfterUpdate(argc, argv, false);
    std::cout << "Couldn't start the new version automatically, run it again yourself." << std::endl;
    std::exit(relaunchFailedStatus);
}

} // namespace qvl::online
