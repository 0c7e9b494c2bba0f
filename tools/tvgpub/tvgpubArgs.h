// tvgpub's command line: the options every command understands and the parser of a command's words.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tvgpub {

// Options every subcommand understands.
struct GlobalOptions {
  std::string codecPath = "/usr/lib/p7zip/7z.so";  // the archive codec library
  bool quiet = false;                              // no progress lines
  bool json = false;                               // --json: one JSON object on standard output
};
GlobalOptions& Options();

// A subcommand's arguments: words that are no option, options with a value, switches.
struct Args {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> values;  // in command-line order
  std::vector<std::string> switches;

  bool Has(const std::string& name) const;
  // The last value given for name, or fallback.
  std::string Value(const std::string& name, const std::string& fallback = "") const;
};

// Splits words into Args. valued: options that take the next word; switches: options that do not.
// --codec PATH and --quiet are understood everywhere and applied to Options(). False with error for
// an unknown option or a missing value. "--" ends the options.
bool ParseArgs(const std::vector<std::string>& words, const std::vector<std::string>& valued,
               const std::vector<std::string>& switches, Args& args, std::string& error);
// Whether --help or -h is among the words.
bool WantsHelp(const std::vector<std::string>& words);

}  // namespace tvgpub
