// Running tvgsign, the signing tool built beside tvgpub, for the sign and verify-signature commands.
#pragma once

#include <string>
#include <vector>

namespace tvgpub {

// A path tvgsign cannot mistake for an option.
std::string NotAnOption(const std::string& path);

// Runs tvgsign with arguments; output receives its standard output. The exit status, or -1.
int RunTvgsign(const std::vector<std::string>& arguments, std::string& output);

}  // namespace tvgpub
