// The manual pages and bash completions a package ships, made from the programs' own --help texts so
// that they never disagree with the programs.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tvgpub {

// A man page: NAME (name \- summary), then each (heading, text) section with the text kept line for
// line as the program prints it. Escaped for roff: backslashes, leading '.' and '\''.
std::string ManPage(const std::string& name, const std::string& section, const std::string& version,
                    const std::string& summary, const std::vector<std::pair<std::string, std::string>>& sections);

// The long options (--word) a help text names, in order of first appearance.
std::vector<std::string> HelpOptions(const std::string& help);

// The commands of tvgpub's usage text: the first word of each indented line under "Commands".
std::vector<std::string> UsageCommands(const std::string& usage);

// A bash completion for program: its top-level words, and per command the options it takes; file
// names everywhere else.
std::string BashCompletion(const std::string& program, const std::vector<std::string>& topLevel,
                           const std::vector<std::pair<std::string, std::vector<std::string>>>& commands);

}  // namespace tvgpub
