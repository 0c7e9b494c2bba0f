// tvginst's command line: --help, --version and --status answer without running, anything else is refused, and
// a run that cannot work says why where the operator sees it.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

using tvgtest::BinDir;
using tvgtest::CommandResult;
using tvgtest::Exists;
using tvgtest::ReadFile;
using tvgtest::RunCommand;
using tvgtest::ShellQuote;
using tvgtest::TempDir;
using tvgtest::WriteFile;

// A product the agent would run on: agent, module, codec, a manifest vouching for them and a policy
// archive (the one of an empty folder, which fails to unpack: any run leaves an error log).
void MakeProduct(const std::string& folder) {
  WriteFile(folder + "/tvginst", ReadFile(BinDir() + "/tvginst"));
  WriteFile(folder + "/libtvcf_osx_u.dylib", ReadFile(BinDir() + "/libtvcf_osx_u.dylib"));
  WriteFile(folder + "/7z.so", ReadFile("/usr/lib/p7zip/7z.so"));
  ASSERT_EQ(chmod((folder + "/tvginst").c_str(), 0755), 0);
  ASSERT_EQ(RunCommand(ShellQuote(BinDir() + "/tvgpub") + " --quiet manifest " + ShellQuote(folder)).status, 0);
  WriteFile(folder + "/tvginst.oqc.7z", "not an archive");
}

TEST(AgentCommandLine, HelpAndVersionAnswerAndAnythingElseIsRefusedWithoutARun) {
  TempDir product;
  MakeProduct(product.path());
  const struct {
    std::string arguments;
    int status;
    std::string stdoutText, stderrText;
  } cases[] = {
      {"--help", 0, "usage: tvginst [--help | --version | --status [--json] | --exit-status]", ""},
      {"-h", 0, "usage: tvginst", ""},
      {"--version", 0, "tvginst 1.", ""},
      {"--verbose", 2, "", "tvginst: unexpected argument --verbose\nusage: tvginst"},
      {"run", 2, "", "tvginst: unexpected argument run\n"},
      {"--help extra", 2, "", "tvginst: unexpected argument extra\n"},
      {"--status --json --all", 2, "", "tvginst: unexpected argument --all\n"},
      {"--status --verbose", 2, "", "tvginst: unexpected argument --verbose\n"},
      {"--exit-status now", 2, "", "tvginst: unexpected argument now\n"},
      // Before any run there is no outcome to show (status 3), and asking runs nothing.
      {"--status", 3, "no run has recorded its outcome yet", ""},
      {"--status --json", 3, "{\"status_file\": ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const std::string agent = ShellQuote(product / "tvginst");
    const CommandResult out = RunCommand(agent + " " + c.arguments + " 2>/dev/null");
    const CommandResult err = RunCommand(agent + " " + c.arguments + " 2>&1 >/dev/null");
    EXPECT_EQ(out.status, c.status);
    if (c.stdoutText.empty()) {
      EXPECT_EQ(out.output, "");
    } else {
      EXPECT_EQ(out.output.find(c.stdoutText), 0u) << out.output;
    }
    if (c.stderrText.empty()) {
      EXPECT_EQ(err.output, "");
    } else {
      EXPECT_EQ(err.output.find(c.stderrText), 0u) << err.output;
    }
    EXPECT_FALSE(Exists(product / "tvgerr.oqt")) << "nothing ran";
    EXPECT_FALSE(Exists(product / "update")) << "nothing ran";
    EXPECT_FALSE(Exists(product / "tvginst.lock")) << "nothing ran";
  }
  // Without arguments it runs as before: status 0, the failure in the error log.
  EXPECT_EQ(RunCommand(ShellQuote(product / "tvginst")).status, 0);
  EXPECT_TRUE(Exists(product / "tvgerr.oqt"));
}

// An operator running the agent without the rights to its product folder learns why on standard error;
// standard output keeps its one line.
TEST(AgentCommandLine, AnUnwritableProductFolderIsReportedOnStandardError) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the agent as another user";
  TempDir product;
  MakeProduct(product.path());
  ASSERT_EQ(chmod(product.path().c_str(), 0755), 0);
  const std::string agent = ShellQuote(product / "tvginst");
  const CommandResult out = RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups " + agent + " 2>/dev/null");
  const CommandResult err = RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups " + agent + " 2>&1 >/dev/null");
  if (out.status == -1 || err.output.find("setpriv") == 0) GTEST_SKIP() << "setpriv not usable: " << err.output;
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.output, "not write log\n");
  // The first thing such a run cannot do is take its lock in the product folder.
  EXPECT_NE(err.output.find("tvginst: cannot write the error log " + product.path() + "/tvgerr.oqt; the failure: "
                            "[Run][run lock not available]"),
            std::string::npos)
      << err.output;
}

}  // namespace
