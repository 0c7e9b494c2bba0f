/*
 * Builds roff and bash source by plain string concatenation; nothing is read from or written to
 * disk, and no state lasts between calls. HelpOptions and UsageCommands scan help text and return
 * word lists in the shape BashCompletion takes, while ManPage takes whole texts and escapes them
 * line by line. Both scanners keep the order of first appearance and drop repeats with a linear
 * search, so the same help text gives the same output.
 */
#include "tvgpubPackageDocs.h"

#include <algorithm>
#include <cctype>

namespace tvgpub {

namespace {

// Each input byte is replaced once and the result is not scanned again, so a\b-c becomes a\eb\-c.
// The leading-character check comes last because the backslash of its \& prefix must not be
// escaped in turn.
std::string Escape(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";  // a minus sign, as options are typed
    } else {
      out += c;
    }
  }
  // A line starting with '.' or '\'' would be a request.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

std::string Upper(std::string text) {
  // The cast to unsigned char matters: toupper is undefined for negative values, which bytes above
  // 127 can be where char is signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

}  // namespace

std::string ManPage(const std::string& name, const std::string& section, const std::string& version,
                    const std::string& summary, const std::vector<std::pair<std::string, std::string>>& sections) {
  std::string page = ".TH " + Upper(name) + " " + section + " \"\" \"" + name + " " + version + "\" \"" +
                     (section == "8" ? "System Administration" : "User Commands") + "\"\n";
  page += ".SH NAME\n" + name + " \\- " + Escape(summary) + "\n";
  for (const auto& part : sections) {
    page += ".SH " + Upper(part.first) + "\n.nf\n";
    size_t start = 0;
    // A final newline adds no blank line, since start then equals the size and the loop ends.
    // "a\n\nb" gives a, .sp, b.
    while (start < part.second.size()) {
      size_t end = part.second.find('\n', start);
      if (end == std::string::npos) end = part.second.size();
      const std::string line = part.second.substr(start, end - start);
      page += line.empty() ? ".sp\n" : Escape(line) + "\n";
      start = end + 1;
    }
    page += ".fi\n";
  }
  return page;
}

std::vector<std::string> HelpOptions(const std::string& help) {
  std::vector<std::string> options;
  for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
    // Dashes that continue a word or a longer run of dashes do not begin an option, so the "--" in
    // "a--b" is skipped.
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(help[at - 1])) || help[at - 1] == '-')) continue;
    size_t end = at + 2;
    while (end < help.size() && (std::islower(static_cast<unsigned char>(help[end])) ||
                                 std::isdigit(static_cast<unsigned char>(help[end])) || help[end] == '-')) {
      ++end;
    }
    // At least one character must follow the dashes, and a trailing hyphen rejects the match.
    // "[--json]" yields --json because the bracket ends the scan; "--" alone yields nothing.
    if (end - at < 3 || help[end - 1] == '-') continue;
    const std::string option = help.substr(at, end - at);
    if (std::find(options.begin(), options.end(), option) == options.end()) options.push_back(option);
  }
  return options;
}

std::vector<std::string> UsageCommands(const std::string& usage) {
  std::vector<std::string> commands;
  bool inCommands = false;
  size_t start = 0;
  while (start < usage.size()) {
    size_t end = usage.find('\n', start);
    if (end == std::string::npos) end = usage.size();
    const std::string line = usage.substr(start, end - start);
    start = end + 1;
    if (line.compare(0, 8, "Commands") == 0) {
      inCommands = true;
      continue;
    }
    if (!inCommands) continue;
    // The first line without two leading spaces ends the list, and an empty line counts as one.
    if (line.compare(0, 2, "  ") != 0) break;
    const size_t first = line.find_first_not_of(' ');
    // A line of spaces only makes first npos, so the test against 2 must come before line[first]
    // is read.
    if (first != 2 || !std::islower(static_cast<unsigned char>(line[first]))) continue;  // a continuation
    // With no space after the word, find returns npos and substr clamps the huge length to the end
    // of the line.
    const std::string word = line.substr(first, line.find(' ', first) - first);
    if (std::find(commands.begin(), commands.end(), word) == commands.end()) commands.push_back(word);
  }
  return commands;
}

std::string BashCompletion(const std::string& program, const std::vector<std::string>& topLevel,
                           const std::vector<std::pair<std::string, std::vector<std::string>>>& commands) {
  const std::string function = "_" + program;
  std::string text = "# bash completion for " + program + ", made from its --help texts by tvgpub package.\n" +
                     function + "()\n{\n"
                     "    local cur=${COMP_WORDS[COMP_CWORD]} command=\"\" i\n"
                     "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
                     "        case ${COMP_WORDS[i]} in\n"
                     "            -*) ;;\n"
                     "            *) command=${COMP_WORDS[i]}; break ;;\n"
                     "        esac\n"
                     "    done\n"
                     "    local words\n"
                     "    case $command in\n";
  // Each command becomes a case branch ahead of the catch-all, which also serves an empty
  // $command. Join separates with spaces because compgen -W splits its list on them.
  for (const auto& command : commands) {
    text += "        " + command.first + ") words=\"" + Join(command.second) + "\" ;;\n";
  }
  text += "        *) words=\"" + Join(topLevel) + "\" ;;\n"
          "    esac\n"
          "    if [[ -z $command || $cur == -* ]]; then\n"
          "        COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
          "    else\n"
          "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
          "    fi\n"
          "}\n"
          "complete -o filenames -F " + function + " " + program + "\n";
  return text;
}

}  // namespace tvgpub
