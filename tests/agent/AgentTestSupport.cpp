#include "AgentTestSupport.h"

#include <gtest/gtest.h>

#include "oqcCryptoModule.h"
#include "tvg/tvgSettings.h"

namespace agenttest {

using tvgtest::RunCommand;
using tvgtest::ShellQuote;

std::string BuiltModulePath() { return tvgtest::BinDir() + "/" + kCryptoModuleFileName; }

std::string CopyBuiltModule(const std::string& folder) {
  const std::string copy = folder + "/" + kCryptoModuleFileName;
  const std::string content = tvgtest::ReadFile(BuiltModulePath());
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

std::string DevPolicySigningKey() { return TVG_TEST_POLICY_SIGNING_KEY; }

bool SignDocument(const std::string& file, const std::string& privateKey) {
  const auto result = RunCommand("openssl pkeyutl -sign -rawin -inkey " + ShellQuote(privateKey) + " -in " +
                                     ShellQuote(file) + " -out " + ShellQuote(file + ".sig"),
                                 true);
  EXPECT_EQ(0, result.status) << result.output;
  return result.status == 0;
}

std::string SealKeyHex() {
  return tvgtest::ToHex(
      std::string(reinterpret_cast<const char*>(tvg::settings::kSealKey), sizeof(tvg::settings::kSealKey)));
}

std::string SealIvHex() {
  return tvgtest::ToHex(
      std::string(reinterpret_cast<const char*>(tvg::settings::kSealIv), sizeof(tvg::settings::kSealIv)));
}

std::string Sha256sum(const std::string& path) {
  const auto result = RunCommand("sha256sum " + ShellQuote(path));
  return result.status == 0 ? result.output.substr(0, 64) : std::string();
}

ScopedBinding::ScopedBinding() : module_(nullptr) {
  oqfReleaseCryptoModule();
  module_ = oqfGetCryptoModule(CopyBuiltModule(dir_.path()));
  EXPECT_NE(module_, nullptr) << "the built module did not bind";
}

ScopedBinding::~ScopedBinding() { oqfReleaseCryptoModule(); }

}  // namespace agenttest
