// --json: every command that takes it prints exactly one JSON object on standard output, whatever
// happens, with its status and its errors as data. Read back by Python's json module.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PublisherFixture.h"
#include "support/TestSupport.h"
#include "tvg/tvgSettings.h"

namespace {

using tvge2e::Publisher;
using tvge2e::Tvgpub;
using tvgtest::BinDir;
using tvgtest::CommandResult;
using tvgtest::ReadFile;
using tvgtest::RunCommand;
using tvgtest::ShellQuote;
using tvgtest::TempDir;
using tvgtest::WriteFile;

// Runs tvgpub with its standard output alone in folder/stdout.json (standard error in stderr.txt).
int RunForJson(const TempDir& folder, const std::string& arguments) {
  // Both streams go to their own files, so a stray message on standard output breaks the parse
  // while one on standard error does not. Each call overwrites the files, so Query sees the latest
  // run only. The arguments enter the shell command as they are: callers quote their paths.
  return RunCommand(ShellQuote(BinDir() + "/tvgpub") + " --quiet " + arguments + " >" +
                    ShellQuote(folder / "stdout.json") + " 2>" + ShellQuote(folder / "stderr.txt"))
      .status;
}

// Evaluates a Python expression over the document d parsed from folder/stdout.json. The parse
// fails (and so does the expression) unless the file holds exactly one JSON object.
std::string Query(const TempDir& folder, const std::string& expression) {
  // The script sits in single quotes for the shell and so must not contain one itself. The
  // expression travels as a separate quoted argument and may, as in d['status']. json.load raises
  // on empty input and on anything after the first value; the assert rejects a list or a bare
  // string.
  const CommandResult result = RunCommand(
      "python3 -c 'import json,sys\n"
      "d = json.load(open(sys.argv[1]))\n"
      "assert isinstance(d, dict), \"not an object\"\n"
      "print(eval(sys.argv[2]))' " +
          ShellQuote(folder / "stdout.json") + " " + ShellQuote(expression),
      true);
  // print ends its text with a newline, which would spoil the exact comparison with the expected
  // value.
  std::string output = result.output;
  while (!output.empty() && output.back() == '\n') output.pop_back();
  if (result.status == 0) return output;
  // If the output is a single line, rfind gives npos, and npos + 1 wraps to 0, so the whole line
  // is kept. The prefix keeps a failure from matching an expected value.
  return "python failed: " + output.substr(output.rfind('\n') + 1);  // the exception, without its traceback
}

// The expected text follows Python's print, not JSON: True with a capital, a list as
// ['engine/rules'] with single quotes, and a string on its own without quotes.
struct Check {
  std::string expression;  // over d, the parsed object
  std::string expected;    // what Python prints for it
};

// Success and every failure path of every command that takes --json: one object, its status, its
// errors, each error an object with a message.
TEST(TvgpubJson, EveryOutcomeIsOneObjectWithItsStatusAndErrors) {
  Publisher publisher("/opt/client");
  TempDir& dir = publisher.dir;
  // Serial and expiry are fixed so that the verify case can compare them exactly.
  ASSERT_EQ(publisher.Publish(publisher.Description(), dir / "out", "--serial 77 --expires 2099-01-01T00:00:00Z").status,
            0);
  // A publication with a damaged archive and one without its policy.
  ASSERT_EQ(RunCommand("cp -r " + ShellQuote(dir / "out") + " " + ShellQuote(dir / "bad") + " && cp -r " +
                       ShellQuote(dir / "out") + " " + ShellQuote(dir / "nopolicy") + " && rm " +
                       ShellQuote(dir / "nopolicy/tvginst.oqc.7z"))
                .status,
            0);
  std::string archive = ReadFile(dir / "bad/pkg/engine/rules.7z");
  // Inverting a byte always changes it, whereas writing a constant might happen to store the same
  // value. The length stays the same, so the damage has to be found by the SHA-256.
  archive[archive.size() / 2] = static_cast<char>(~archive[archive.size() / 2]);
  WriteFile(dir / "bad/pkg/engine/rules.7z", archive);
  WriteFile(dir / "garbage", "not sealed, not an archive");
  // Both elements are left open, so this is not well-formed XML.
  WriteFile(dir / "broken.xml", "<oqUpdate><policy>");

  const std::string ok = "d['status'] == 'ok' and d['errors'] == []";
  // all() is True for an empty list, hence the separate length check. The message must also be
  // non-empty to count as true.
  const std::string failed = "d['status'] == 'fail' and len(d['errors']) > 0 and "
                             "all(isinstance(e, dict) and e['message'] for e in d['errors'])";
  const std::string usage = "d['status'] == 'usage' and all(e['message'] for e in d['errors']) and d['errors'] != []";
  // A piece of Python, not a value: the cases use it alone or join it into longer expressions such
  // as "'missing.xml' in " + firstError.
  const std::string firstError = "d['errors'][0]['message']";
  // The cases run in order on the same folders and some of them write, such as the publish into
  // again and the manifest for next. A new case that writes can change what the ones below it
  // find.
  const struct Case {
    std::string what, arguments;
    // Goes with the status in the object: 0 with ok, 1 with fail, 2 with usage.
    int exitStatus;
    std::vector<Check> checks;
  } cases[] = {
      {"verify: verified", "verify --json " + ShellQuote(dir / "out"), 0,
       {{ok, "True"},
        {"d['verified']", "True"},
        {"[(x['document'], x['serial'], x['expires']) for x in d['documents']][0]",
         "('policy tvginst.oqc', 77, '2099-01-01T00:00:00Z')"}}},
      {"verify: a damaged archive", "verify --json " + ShellQuote(dir / "bad"), 1,
       {{failed, "True"},
        {"d['verified']", "False"},
        {"[e['who'] for e in d['errors']]", "['engine/rules']"},
        {"'archive SHA-256' in " + firstError, "True"}}},
      {"verify: no such folder", "verify /nonexistent-tvgpub-folder --json", 1,
       {{failed, "True"}, {firstError, "/nonexistent-tvgpub-folder: no such folder"}}},
      {"verify: no policy", "verify --json " + ShellQuote(dir / "nopolicy"), 1,
       {{failed, "True"}, {"'tvginst.oqc.7z' in " + firstError, "True"}}},
      {"verify: wrong usage", "verify --json --no-such-option", 2,
       {{usage, "True"}, {firstError, "unknown option --no-such-option"}}},
      {"publish: published", "publish --json " + ShellQuote(dir / "update.xml") + " " + ShellQuote(dir / "again") +
                                 " --serial 78 --expires 2098-01-01T00:00:00Z",
       0,
       {{ok, "True"},
        {"(d['serial'], d['expires'], d['files'], d['services'])", "(78, '2098-01-01T00:00:00Z', 3, 2)"},
        {"len(d['key']['publicKey'])", "64"}}},
      {"publish: no description", "publish --json " + ShellQuote(dir / "missing.xml") + " " + ShellQuote(dir / "x"), 1,
       {{failed, "True"}, {"'missing.xml' in " + firstError, "True"}}},
      {"publish: a broken description", "publish --json " + ShellQuote(dir / "broken.xml") + " " + ShellQuote(dir / "x"),
       1, {{failed, "True"}}},
      {"publish: a bad serial", "publish --json " + ShellQuote(dir / "update.xml") + " " + ShellQuote(dir / "x") +
                                    " --serial twelve",
       2, {{usage, "True"}}},
      {"publish: the folder exists", "publish --json " + ShellQuote(dir / "update.xml") + " " + ShellQuote(dir / "next"),
       1, {{failed, "True"}}},
      {"plan: planned", "plan --json " + ShellQuote(dir / "next") + " " + ShellQuote(dir / "out"), 0,
       {{ok, "True"}, {"d['startup']", "ok"}}},
      {"plan: no product", "plan --json /nonexistent-tvgpub-folder " + ShellQuote(dir / "out"), 1,
       {{failed, "True"}, {firstError, "/nonexistent-tvgpub-folder: no such folder"}}},
      {"plan: no policy", "plan --json " + ShellQuote(dir / "next") + " " + ShellQuote(dir / "nopolicy"), 1,
       {{failed, "True"}}},
      {"plan: wrong usage", "plan --json " + ShellQuote(dir / "next"), 2, {{usage, "True"}}},
      {"show: shown", "show --json " + ShellQuote(dir / "out/tvginst.oqc.7z"), 0,
       {{ok, "True"}, {"'tvginst.oqc' in [i['name'] for i in d['items']]", "True"}}},
      {"show: not an archive", "show --json " + ShellQuote(dir / "garbage"), 1, {{failed, "True"}}},
      {"log: no log", "log --json " + ShellQuote(dir / "next"), 0, {{ok, "True"}, {"d['exists']", "False"}}},
      {"log: not a sealed log", "log --json " + ShellQuote(dir / "garbage"), 1, {{failed, "True"}}},
      {"log: nothing there", "log --json /nonexistent-tvgpub-folder", 1, {{failed, "True"}}},
      {"manifest --show: shown", "manifest --show --json " + ShellQuote(dir / "next/tvginfo.oqc"), 0, {{ok, "True"}}},
      {"manifest --show: not sealed", "manifest --show --json " + ShellQuote(dir / "garbage"), 1, {{failed, "True"}}},
      {"manifest: written", "manifest --json " + ShellQuote(dir / "next") + " --set bin/scanner=1.1.0.0", 0,
       {{ok, "True"}, {"'bin/scanner' in d['files']", "True"}}},
      {"manifest: no folder", "manifest --json /nonexistent-tvgpub-folder", 1, {{failed, "True"}}},
      {"manifest: a bad version", "manifest --json " + ShellQuote(dir / "next") + " --version 1.2", 2,
       {{usage, "True"}}},
      {"manifest: JSON and the manifest both on standard output",
       "manifest --json " + ShellQuote(dir / "next") + " --output -", 2, {{usage, "True"}}},
      {"package: no folder", "package --json /nonexistent-tvgpub-folder --version 1.0-1", 1, {{failed, "True"}}},
      {"package: no version", "package --json " + ShellQuote(dir / "next"), 2, {{usage, "True"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // EXPECT rather than ASSERT, so one failing command does not hide the results of the cases
    // after it.
    EXPECT_EQ(RunForJson(dir, c.arguments), c.exitStatus) << ReadFile(dir / "stderr.txt");
    for (const Check& check : c.checks) {
      // tvgpub ran once for the case; each check parses the saved stdout.json afresh.
      EXPECT_EQ(Query(dir, check.expression), check.expected)
          << check.expression << "\nstdout: " << ReadFile(dir / "stdout.json");
    }
  }
}

// A refused policy signature is an error of the document, in the errors, not a line of text.
TEST(TvgpubJson, RefusedDocumentsAreErrorsOfTheObject) {
  // Without signature checks in the build, the policy re-signed below would not be refused.
  if (!tvg::settings::kPolicySignatures) GTEST_SKIP() << "this build does not verify policy signatures";
  Publisher publisher("/opt/client");
  TempDir& dir = publisher.dir;
  ASSERT_EQ(publisher.Publish(publisher.Description(), dir / "out").status, 0);
  ASSERT_EQ(RunCommand("openssl genpkey -algorithm ED25519 -out " + ShellQuote(dir / "other.pem")).status, 0);
  // publish refuses an untrusted key unless told otherwise, so the policy is published normally
  // first and then signed again in place with the other key.
  ASSERT_EQ(
      Tvgpub("sign-policy --policy-key " + ShellQuote(dir / "other.pem") + " " + ShellQuote(dir / "out/tvginst.oqc.7z"))
          .status,
      0);
  for (const std::string& command : {"verify --json " + ShellQuote(dir / "out"),
                                     "plan --json " + ShellQuote(dir / "next") + " " + ShellQuote(dir / "out")}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(RunForJson(dir, command), 1);
    EXPECT_EQ(Query(dir, "d['status']"), "fail");
    // The slice [:17] is the length of "signature invalid" (9 + 1 + 7), so any detail after it is
    // ignored. get allows errors that have no who. If no error names the policy, [0] raises and
    // Query returns its "python failed" text, which does not match.
    EXPECT_EQ(Query(dir, "[e['message'] for e in d['errors'] if e.get('who') == 'policy tvginst.oqc'][0][:17]"),
              "signature invalid")
        << ReadFile(dir / "stdout.json");
  }
}

// publish --json names the key that signed by its public half and never carries the private key.
TEST(TvgpubJson, PublishNamesItsKeyByThePublicKey) {
  Publisher publisher("/opt/client");
  TempDir& dir = publisher.dir;
  ASSERT_EQ(RunCommand("openssl genpkey -algorithm ED25519 -out " + ShellQuote(dir / "signer.pem")).status, 0);
  WriteFile(dir / "update.xml", publisher.Description());
  // The key is new and so not trusted by the build, which makes --allow-untrusted-key necessary.
  // ASSERT, because the queries below need the object this run prints.
  ASSERT_EQ(RunForJson(dir, "publish --json " + ShellQuote(dir / "update.xml") + " " + ShellQuote(dir / "out") +
                                 " --allow-untrusted-key --policy-key " + ShellQuote(dir / "signer.pem")),
            0)
      << ReadFile(dir / "stderr.txt");
  // The DER form of an Ed25519 public key is 44 bytes: a 12-byte header, then the 32-byte key.
  // tail keeps the key, od prints it as hex, and tr removes the blanks and line breaks.
  const CommandResult expected = RunCommand("openssl pkey -in " + ShellQuote(dir / "signer.pem") +
                                            " -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \\n'");
  // 32 bytes make 64 hex digits. The pipeline's exit status is that of tr, so a failing openssl
  // would show up only here, as a wrong length.
  ASSERT_EQ(expected.output.size(), 64u);
  EXPECT_EQ(Query(dir, "d['key']['publicKey']"), expected.output);
  EXPECT_EQ(Query(dir, "d['key']['path']"), dir / "signer.pem");
  // Neither --serial nor --expires was given, so both values must have been filled in by publish.
  EXPECT_EQ(Query(dir, "d['expires'] is not None and d['serial'] > 0"), "True");  // the default expiry
  const std::string output = ReadFile(dir / "stdout.json");
  // Catches a whole PEM block, whose header line contains this word.
  EXPECT_EQ(output.find("PRIVATE"), std::string::npos) << output;
  const std::string pem = ReadFile(dir / "signer.pem");
  // Skips the BEGIN line and takes 40 characters of the base64 body, to catch the key printed
  // without its header. The body is 64 characters on one line, so the piece holds no line break.
  // About the first 21 encode a fixed prefix; the rest come from the key itself.
  const std::string body = pem.substr(pem.find('\n') + 1, 40);
  EXPECT_EQ(output.find(body), std::string::npos) << output;
}

}  // namespace
