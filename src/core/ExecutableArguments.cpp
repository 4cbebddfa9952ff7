/*
 * Reads the command line once from left to right into the struct's fields, skipping words it does
 * not know; a repeated folder or link replaces the earlier one.
 */
#include "core/ExecutableArguments.h"

#include "core/StringFunctions.h"

namespace qvl {

ExecutableArguments::ExecutableArguments(int count, char** values) : argc(count), argv(values) {
    for (int i = 0; i < count; i++) {
        std::string argument = values[i] ? values[i] : "";
        if (argument == "dedi" || argument == "-dedi" || argument == "dedicated" || argument == "-dedicated") {
            dedicated = true;
        } else if (argument == "singleplayer" || argument == "-singleplayer") {
            singleplayer = true;
        } else if ((argument == "folder" || argument == "-folder") && i + 1 < count) {
            // Takes the next argument as the value, so "-folder dedi" names a folder and does not
            // set `dedicated`.
            folder = values[++i] ? values[i] : "";
        } else if (argument.size() >= 6 && lowercase(argument.substr(0, 6)) == "qvl://") {
            serverLink = argument;
        } else if (argument == "profile" || argument == "-profile") {
            profile = true;
        }
    }
}

} // namespace qvl
