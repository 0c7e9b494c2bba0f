/*
 * Prepares the new product version and runs tvgpub to turn it into an update. The constructor
 * fills dir/next and then makes its manifest; Description names those files by payload paths
 * relative to dir, and Publish saves the description it is given in dir before passing it to
 * tvgpub.
 */
#include "PublisherFixture.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace tvge2e {

using tvgtest::BinDir;
using tvgtest::CommandResult;
using tvgtest::ReadFile;
using tvgtest::RunCommand;
using tvgtest::ShellQuote;
using tvgtest::WriteFile;

// The arguments reach the shell as they are, so one string can carry several options, and callers
// must quote paths themselves.
CommandResult Tvgpub(const std::string& arguments) {
  return RunCommand(ShellQuote(BinDir() + "/tvgpub") + " --quiet " + arguments, true);
}

void InstallAgent(const std::string& folder) {
  WriteFile(folder + "/tvginst", ReadFile(BinDir() + "/tvginst"));
  WriteFile(folder + "/libtvcf_osx_u.dylib", ReadFile(BinDir() + "/libtvcf_osx_u.dylib"));
  WriteFile(folder + "/7z.so", ReadFile("/usr/lib/p7zip/7z.so"));
  // A failed assertion leaves only this function; the caller carries on with the test already
  // marked failed.
  ASSERT_EQ(chmod((folder + "/tvginst").c_str(), 0755), 0);
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  const CommandResult listing = RunCommand("ls -A " + ShellQuote(folder));
  size_t start = 0;
  while (start < listing.output.size()) {
    const size_t end = listing.output.find('\n', start);
    names.push_back(listing.output.substr(start, end - start));
    // A last line without a newline has been taken whole by substr. Without this break, npos + 1
    // would wrap start to 0 and the loop would never end.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return names;
}

Publisher::Publisher(std::string client) : client_(std::move(client)) {
  InstallAgent(dir / "next");
  WriteFile(dir / "next/bin/scanner", "#!/bin/sh\necho scanner 1.1\n");
  WriteFile(dir / "next/etc/rules.db", "rules 2\n");
  // Runs after the files are written, so the manifest describes their final content. ASSERT macros
  // do not compile in a constructor, hence the expectation.
  EXPECT_EQ(Manifest("--set bin/scanner=1.1.0.0").status, 0);
}

CommandResult Publisher::Manifest(const std::string& arguments) {
  return Tvgpub("manifest " + ShellQuote(dir / "next") + " " + arguments);
}

// The script text is XML-escaped: 2&gt;&amp;1 reaches the shell as 2>&1. The client path is placed
// inside single quotes there, so it must contain no single quote and no XML special character.
std::string Publisher::Description() const {
  return "<oqUpdate>\n"
         "  <policy><updateUrl>http://127.0.0.1:1/</updateUrl></policy>\n"
         "  <service name=\"manifest\">\n"
         "    <file name=\"manifest\" payload=\"next/tvginfo.oqc\">\n"
         "      <destination>" + client_ + "/tvginfo.oqc</destination><updateType>2</updateType>\n"
         "    </file>\n"
         "  </service>\n"
         "  <service name=\"engine\">\n"
         "    <onEnter><script>echo engine 2&gt;&amp;1 &gt;&gt; '" + client_ + "/scripts.log'</script></onEnter>\n"
         "    <file name=\"scanner\" payload=\"next/bin/scanner\">\n"
         "      <version>1.1.0.0</version><destination>" + client_ + "/bin/scanner</destination>\n"
         "      <updateType>1</updateType>\n"
         "      <onLeave><script>echo scanner &gt;&gt; '" + client_ + "/scripts.log'</script></onLeave>\n"
         "    </file>\n"
         "    <file name=\"rules\" payload=\"next/etc/rules.db\">\n"
         "      <destination>" + client_ + "/etc/rules.db</destination><updateType>2</updateType>\n"
         "    </file>\n"
         "  </service>\n"
         "</oqUpdate>\n";
}

CommandResult Publisher::Publish(const std::string& description, const std::string& out, const std::string& extra) {
  // Each call overwrites the same update.xml, so only the latest description is kept.
  WriteFile(dir / "update.xml", description);
  return Tvgpub("publish " + ShellQuote(dir / "update.xml") + " " + ShellQuote(out) + " " + extra);
}

}  // namespace tvge2e
