/*
 * Turns a command's words into positional arguments, valued options and switches in one pass from
 * left to right. The options common to all commands do not land in Args but change the single
 * object behind Options(), which later code such as the archive functions reads. Parsing therefore
 * has to come before any work that depends on the codec path, and a failed parse may leave earlier
 * words already applied.
 */
#include "tvgpubArgs.h"

namespace tvgpub {

GlobalOptions& Options() {
  // Created on the first call and then shared by all callers, so a change made through the
  // returned reference is seen everywhere.
  static GlobalOptions options;
  return options;
}

bool Args::Has(const std::string& name) const {
  for (const std::string& s : switches) {
    if (s == name) return true;
  }
  for (const auto& v : values) {
    if (v.first == name) return true;
  }
  return false;
}

std::string Args::Value(const std::string& name, const std::string& fallback) const {
  std::string result = fallback;
  for (const auto& v : values) {
    if (v.first == name) result = v.second;
  }
  return result;
}

bool ParseArgs(const std::vector<std::string>& words, const std::vector<std::string>& valued,
               const std::vector<std::string>& switches, Args& args, std::string& error) {
  const auto contains = [](const std::vector<std::string>& list, const std::string& word) {
    for (const std::string& item : list) {
      if (item == word) return true;
    }
    return false;
  };
  bool optionsEnded = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // A lone "-" is positional because it stands for standard output; the empty test guards
    // word[0].
    if (optionsEnded || word.empty() || word[0] != '-' || word == "-") {
      args.positional.push_back(word);
    } else if (word == "--") {
      optionsEnded = true;
    } else if (word == "--quiet") {
      Options().quiet = true;
    } else if (word == "--codec" || contains(valued, word)) {
      if (i + 1 >= words.size()) {
        error = word + " needs a value";
        return false;
      }
      // Takes the next word whatever it looks like, even "--".
      const std::string& value = words[++i];
      if (word == "--codec") {
        Options().codecPath = value;
      } else {
        args.values.emplace_back(word, value);
      }
    } else if (contains(switches, word)) {
      args.switches.push_back(word);
    } else {
      error = "unknown option " + word;
      return false;
    }
  }
  return true;
}

bool WantsHelp(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    if (word == "--") return false;
    if (word == "--help" || word == "-h") return true;
  }
  return false;
}

}  // namespace tvgpub
