#pragma once

#include <string>
#include <string_view>
#include <vector>

// Which add-ons an add-on needs, found in its Lua files without running them: every call
// `requireAddOn('Name')` (or with double quotes, with or without parentheses) outside comments.
// Both text passes take time and memory in proportion to their input.

namespace qvl::content {

// The word the requirement scan looks for; the script name of the host function.
inline constexpr std::string_view requireAddOnWord = "requireAddOn";

// The text without its Lua comments ("--" to the line end, "--[==[ ... ]==]"); strings and long
// strings are kept as they are, so dashes inside them open nothing. Never longer than the input;
// stripping the result again changes nothing.
std::string withoutLuaComments(std::string_view text);

// Appends to `names` the add-on names of the requireAddOn calls in a comment-free text, in order,
// each name once: the quoted text up to the same quote on the same line, taken literally, when it
// follows the add-on name rule.
void findRequiredNames(std::string_view text, std::vector<std::string>& names);

// The add-ons that the add-on `name` requires, in order of first mention: its "server.lua" files
// (at any depth) first, then its other ".lua" files, each group in path order; its own name left
// out. Empty when the name breaks the rule or the folder cannot be read; unreadable files are
// skipped.
std::vector<std::string> getAddOnRequirements(std::string const& name);

} // namespace qvl::content
