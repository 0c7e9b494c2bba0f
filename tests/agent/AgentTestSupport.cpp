/*
 * Builds the agent tests' helpers on two outside commands, the signing tool from the build's bin
 * folder and openssl, and on file copies of the built module. A binding is made from a copy, so
 * the built module itself is never the bound file.
 */
#include "AgentTestSupport.h"

#include <gtest/gtest.h>

#include "module/oqcCryptoModule.h"
#include "tvg/tvgSettings.h"

namespace tvgtest {

using tvgtest::RunCommand;
using tvgtest::ShellQuote;

std::string BuiltModulePath() { return tvgtest::BinDir() + "/" + kCryptoModuleFileName; }

std::string CopyBuiltModule(const std::string& folder) {
  const std::string copy = folder + "/" + kCryptoModuleFileName;
  const std::string content = tvgtest::ReadFile(BuiltModulePath());
  // EXPECT, because ASSERT works only in functions that return void; after a failure the empty
  // copy is still written.
  EXPECT_FALSE(content.empty()) << "the built module is missing: " << BuiltModulePath();
  tvgtest::WriteFile(copy, content);
  return copy;
}

bool SignFile(const std::string& file, const std::string& privateKey, const std::string& team) {
  const std::string command = ShellQuote(tvgtest::BinDir() + "/tvgsign") + " --key " + ShellQuote(privateKey) +
                              " --team " + ShellQuote(team) + " " + ShellQuote(file);
  return RunCommand(command, true).status == 0;
}

std::string DevSigningKey() { return TVG_TEST_SIGNING_KEY; }

bool SignDocument(const std::string& file, const std::string& privateKey) {
  const auto result = RunCommand("openssl pkeyutl -sign -rawin -inkey " + ShellQuote(privateKey) + " -in " +
                                     ShellQuote(file) + " -out " + ShellQuote(file + ".sig"),
                                 true);
  EXPECT_EQ(0, result.status) << result.output;
  return result.status == 0;
}

// An existing binding would be returned whatever the path, so it goes first. dir_ is declared
// before module_ and is therefore ready for the copy.
ScopedBinding::ScopedBinding() : module_(nullptr) {
  oqfReleaseCryptoModule();
  module_ = oqfGetCryptoModule(CopyBuiltModule(dir_.path()));
  EXPECT_NE(module_, nullptr) << "the built module did not bind";
}

// This body runs before dir_ is destroyed.
ScopedBinding::~ScopedBinding() { oqfReleaseCryptoModule(); }

}  // namespace tvgtest
