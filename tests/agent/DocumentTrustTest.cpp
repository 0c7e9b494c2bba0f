// The pieces the agent trusts documents by: the serial and time parsers, detached Ed25519 signatures
// checked against signatures made by the openssl command, the archive signature file (its strict form,
// its context and the k-of-n threshold, against files made with OpenSSL from the format's description), the anti-rollback state's text and sealed
// file, and the crash-safe replacement of that file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "AgentTestSupport.h"
#include "BoundModule.h"
#include "manifest/oqcFileSealer.h"
#include "oq/cmn/oqDurableFile.h"
#include "support/BuildSettings.h"
#include "support/OpenSslReference.h"
#include "support/PrivateMounts.h"
#include "support/TestSupport.h"
#include "trust/oqDocumentFreshness.h"
#include "trust/oqDocumentSignature.h"
#include "trust/oqSignedArchive.h"
#include "trust/oqcUpdateState.h"

namespace {

using oq::cmn::oqInt64;
using oq::cmn::oqUInt64;
using tvgtest::Exists;
using tvgtest::ReadFile;
using tvgtest::RunCommand;
using tvgtest::ShellQuote;
using tvgtest::TempDir;
using tvgtest::WriteFile;

// The table walks along the upper limit: 18446744073709551615 is 2^64 - 1 and is read, while one
// more would wrap to 0 in 64 bits and is refused. Twenty nines have as many digits as the maximum,
// so counting digits would not catch them. Leading zeros are allowed, so "007" gives 7, but signs,
// spaces, fractions, hexadecimal and exponents are not.
TEST(DocumentSerial, DecimalDigitsWithinSixtyFourBitsOnly) {
  struct Case {
    const char* text;
    bool valid;
    oqUInt64 value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"7", true, 7},
      {"007", true, 7},
      {"1765800000", true, 1765800000ull},
      {"18446744073709551615", true, std::numeric_limits<oqUInt64>::max()},
      {"18446744073709551616", false, 0},  // one past the maximum
      {"99999999999999999999", false, 0},
      {"184467440737095516150", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {"", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1.0", false, 0},
      {"0x10", false, 0},
      {"1e3", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A marker that no case expects: after a refusal it must still be there, so the parser may not
    // store a half-read number.
    oqUInt64 serial = 12345;
    EXPECT_EQ(c.valid, oqfParseSerial(c.text, serial));
    EXPECT_EQ(c.valid ? c.value : 12345u, serial);
  }
}

// Dates are checked against the real calendar: 2000 is divisible by 400 and has a 29 February,
// 2100 is not and has none. The text has one fixed form, with two-digit fields, a capital T and a
// final capital Z; an offset of +00:00 means the same instant but is refused.
TEST(DocumentTime, OnlyTheUtcFormWithARealDateIsRead) {
  // Expected values from Python's calendar.timegm.
  struct Case {
    const char* text;
    bool valid;
    oqInt64 seconds;
  };
  const Case cases[] = {
      {"2027-03-01T00:00:00Z", true, 1803859200},
      {"2028-02-29T23:59:59Z", true, 1835481599},
      {"2000-02-29T12:00:00Z", true, 951825600},
      {"2100-03-01T00:00:00Z", true, 4107542400},
      {"1970-01-01T00:00:00Z", true, 0},
      {"9999-12-31T23:59:59Z", true, 253402300799},
      {"2027-02-29T00:00:00Z", false, 0},  // not a leap year
      {"2100-02-29T00:00:00Z", false, 0},  // century, not a leap year
      {"2027-04-31T00:00:00Z", false, 0},
      {"2027-13-01T00:00:00Z", false, 0},
      {"2027-00-01T00:00:00Z", false, 0},
      {"2027-03-00T00:00:00Z", false, 0},
      {"2027-03-01T24:00:00Z", false, 0},
      {"2027-03-01T00:60:00Z", false, 0},
      {"2027-03-01T00:00:60Z", false, 0},  // no leap seconds
      {"1969-12-31T23:59:59Z", false, 0},  // before 1970: would be negative
      {"-2027-03-01T00:00:00Z", false, 0},
      {"2027-03-01T00:00:00", false, 0},
      {"2027-03-01T00:00:00+00:00", false, 0},
      {"2027-03-01t00:00:00z", false, 0},
      {"2027-03-01 00:00:00Z", false, 0},
      {"2027-3-1T00:00:00Z", false, 0},
      {"2027-03-01T00:00:0xZ", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Negative, so it cannot be confused with a parsed time, as times before 1970 are refused.
    oqInt64 seconds = -7;
    EXPECT_EQ(c.valid, oqfParseUtcTime(c.text, seconds));
    EXPECT_EQ(c.valid ? c.seconds : -7, seconds);
    if (c.valid) {
      // Formatting must give back the very text that was read, which holds because each accepted
      // time has only one spelling.
      EXPECT_EQ(c.text, oqfFormatUtcTime(c.seconds));
    }
  }
  // The formatter has no error result other than the empty string. 253402300799 is the last second
  // of year 9999; one more would need a five-digit year, which the parser could not read back.
  EXPECT_EQ("", oqfFormatUtcTime(-1));
  EXPECT_EQ("", oqfFormatUtcTime(253402300800));  // year 10000
}

// Leaves in dir_ a document with its signature by the policy key, the public half of that key as
// trusted.pem, the private key of an unrelated Ed25519 pair, and an RSA pair that stands for keys
// of the wrong kind.
class DocumentSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests flip byte 200, so the document must stay longer than that.
    WriteFile(dir_ / "doc", tvgtest::RandomBytes(333, 7));
    ASSERT_TRUE(tvgtest::SignDocument(dir_ / "doc"));
    ASSERT_EQ(0, RunCommand("openssl genpkey -algorithm ED25519 -out " + ShellQuote(dir_ / "other.pem")).status);
    ASSERT_EQ(0, RunCommand("openssl pkey -pubout -in " + ShellQuote(tvgtest::PolicySigningKey()) + " -out " +
                            ShellQuote(dir_ / "trusted.pem"))
                     .status);
    ASSERT_EQ(0, RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " +
                            ShellQuote(dir_ / "rsa.pem") + " && openssl pkey -pubout -in " +
                            ShellQuote(dir_ / "rsa.pem") + " -out " + ShellQuote(dir_ / "rsa-public.pem"))
                     .status);
  }
  TempDir dir_;
};

TEST_F(DocumentSignatureTest, OpensslSignaturesVerifyOnlyOverTheExactBytesByTheTrustedKey) {
  const std::string document = ReadFile(dir_ / "doc");
  const std::string signature = ReadFile(dir_ / "doc.sig");
  // An Ed25519 signature is 64 raw bytes, so the case cut to 63 below is short by exactly one.
  ASSERT_EQ(kDocumentSignatureSize, signature.size());
  const std::string trusted = ReadFile(dir_ / "trusted.pem");
  EXPECT_TRUE(oqfVerifyDocumentSignature(document, signature, trusted));
  // This call takes no key and must agree with the one above, so the build's own trusted key has
  // to be the public half of the policy-signing key.
  EXPECT_TRUE(oqfVerifyTrustedDocumentSignature(document, signature));

  std::string flipped = document;
  flipped[200] ^= 0x01;
  std::string badSignature = signature;
  // Only the top bit of one byte changes and the length stays 64, so the refusal must come from
  // the signature check and not from a size check.
  badSignature[10] ^= 0x80;
  // This overwrites doc.sig, so the good signature has to be read into memory before it. The
  // document itself does not change, only its signer.
  ASSERT_TRUE(tvgtest::SignDocument(dir_ / "doc", dir_ / "other.pem"));
  const std::string byOther = ReadFile(dir_ / "doc.sig");
  struct Case {
    const char* what;
    std::string data, signature, key;
  };
  const Case cases[] = {
      {"one byte of the document flipped", flipped, signature, trusted},
      {"one bit of the signature flipped", document, badSignature, trusted},
      {"signed by another key", document, byOther, trusted},
      {"document with a byte appended", document + "x", signature, trusted},
      {"signature cut short", document, signature.substr(0, 63), trusted},
      {"signature with a byte appended", document, signature + "x", trusted},
      {"no signature", document, "", trusted},
      {"an RSA key in place of the trusted key", document, signature, ReadFile(dir_ / "rsa-public.pem")},
      {"no key", document, signature, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(oqfVerifyDocumentSignature(c.data, c.signature, c.key));
  }
  EXPECT_FALSE(oqfVerifyTrustedDocumentSignature(document, byOther));
}

// The opposite direction of the test above: the agent's code signs and openssl verifies, so the
// two must agree on the raw signature form and on which bytes are signed.
TEST_F(DocumentSignatureTest, OwnSignaturesVerifyWithOpensslAndOtherKeysAreRefused) {
  std::string signature, error;
  ASSERT_TRUE(oqfSignDocument(ReadFile(dir_ / "doc"), ReadFile(tvgtest::PolicySigningKey()), signature, error))
      << error;
  // Replaces the signature that SetUp had openssl make; otherwise openssl would be checking its
  // own work.
  WriteFile(dir_ / "doc.sig", signature);
  const auto checked = RunCommand("openssl pkeyutl -verify -rawin -pubin -inkey " + ShellQuote(dir_ / "trusted.pem") +
                                      " -in " + ShellQuote(dir_ / "doc") + " -sigfile " + ShellQuote(dir_ / "doc.sig"),
                                  true);
  EXPECT_EQ(0, checked.status) << checked.output;

  std::string untouched = "unchanged";
  EXPECT_FALSE(oqfSignDocument("data", ReadFile(dir_ / "rsa.pem"), untouched, error));
  EXPECT_EQ("not an Ed25519 private key in PEM form", error);
  // The key is Ed25519 and PEM, but the public half, which cannot sign.
  EXPECT_FALSE(oqfSignDocument("data", ReadFile(dir_ / "trusted.pem"), untouched, error));
  // Neither failed call touched the output, so a caller's earlier signature survives an error.
  EXPECT_EQ("unchanged", untouched);
}

// The empty name stands for the policy and other names for redirection lists. Raise only ever
// moves a serial up: 7 then 5 stays 7, 3 then 4 becomes 4.
TEST(UpdateStateText, RoundTripsEveryDocumentAndKeepsTheHighestSerial) {
  oqcUpdateState state;
  state.Raise("", 7);
  state.Raise("", 5);  // lower: ignored
  state.Raise("https://example.test/lists/a.oqc.7z", 3);
  state.Raise("file:///srv/100%/odd\nname\r.oqc.7z", 18446744073709551615ull);
  state.Raise("https://example.test/lists/a.oqc.7z", 4);
  EXPECT_EQ(7u, state.Recorded(""));
  EXPECT_EQ(4u, state.Recorded("https://example.test/lists/a.oqc.7z"));
  // An unknown document reads as 0, the same as one recorded with serial 0.
  EXPECT_EQ(0u, state.Recorded("https://example.test/never-seen.oqc.7z"));
  // The policy comes first and the redirections follow sorted by name, not in the order they were
  // raised, so equal states give equal text. Line breaks in a name are written as %0A and %0D,
  // since a raw one would start a new line of the file; the percent sign becomes %25 so that
  // decoding is unambiguous.
  EXPECT_EQ("tvgstate 1\npolicy 7\n"
            "redirection 18446744073709551615 file:///srv/100%25/odd%0Aname%0D.oqc.7z\n"
            "redirection 4 https://example.test/lists/a.oqc.7z\n",
            state.ToText());
  oqcUpdateState read;
  ASSERT_TRUE(read.FromText(state.ToText()));
  EXPECT_TRUE(read == state);
  // The header alone is a valid, empty state. Reading it replaces what the object held, so the
  // policy serial 7 from the text before is gone.
  EXPECT_TRUE(read.FromText("tvgstate 1\n"));
  EXPECT_EQ(0u, read.Recorded(""));
}

TEST(UpdateStateText, AnythingElseIsRefusedAndLeavesTheStateAsItWas) {
  // Each line must end in a newline, the last one too: "policy 1" without it could be the start of
  // "policy 17" in a file that was cut. A document named twice is refused rather than settled by
  // the higher or later serial, and an escape needs two hex digits, so %zz and %2 both fail.
  const char* const cases[] = {
      "",
      "tvgstate 2\npolicy 1\n",
      "policy 1\n",
      "tvgstate 1",                    // the line is cut
      "tvgstate 1\npolicy 1",          // the last line is cut
      "tvgstate 1\npolicy -1\n",
      "tvgstate 1\npolicy 18446744073709551616\n",
      "tvgstate 1\npolicy \n",
      "tvgstate 1\npolicy 1 \n",
      "tvgstate 1\npolicy 1\npolicy 2\n",
      "tvgstate 1\nredirection 1\n",
      "tvgstate 1\nredirection 1 \n",
      "tvgstate 1\nredirection x https://a\n",
      "tvgstate 1\nredirection 1 https://a\nredirection 2 https://a\n",
      "tvgstate 1\nredirection 1 https://a/%zz\n",
      "tvgstate 1\nredirection 1 https://a/%2\n",
      "tvgstate 1\n\n",
      "tvgstate 1\nsomething 1\n",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    oqcUpdateState state;
    state.Raise("", 9);
    EXPECT_FALSE(state.FromText(text));
    // Some cases begin with good lines, such as "policy 1" before a second policy line. The 9 must
    // survive these as well, so nothing may be stored until the whole text has been accepted.
    EXPECT_EQ(9u, state.Recorded(""));
  }
}

class UpdateStateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Asked for before each test, since other tests in the process may have released the binding.
    // The pointer is not owned here.
    module_ = tvgtest::BoundModule();
    ASSERT_NE(nullptr, module_);
  }
  oqcCryptoModule* module_ = nullptr;
  TempDir dir_;
};

TEST_F(UpdateStateFileTest, SealedFileRoundTripsAndAMissingOneIsEmpty) {
  oqcFileSealer sealer(module_);
  const std::string path = dir_ / "tvgstate.oqc";
  oqcUpdateState state;
  // Recorded before loading to show that a missing file empties the state: the 5 is gone
  // afterwards, and Load still succeeds.
  state.Raise("", 5);
  ASSERT_TRUE(state.Load(path, sealer));
  EXPECT_EQ(0u, state.Recorded(""));  // missing: empty

  state.Raise("", 11);
  state.Raise("https://example.test/r.oqc.7z", 2);
  ASSERT_TRUE(state.Save(path, sealer));
  std::string plain;
  ASSERT_TRUE(sealer.UnsealFileToString(path, plain));
  // Unsealing the file by itself shows that it holds exactly the text form and nothing besides.
  EXPECT_EQ(state.ToText(), plain);
  struct stat info {};
  ASSERT_EQ(0, stat(path.c_str(), &info));
  // The mask covers the set-user-ID, set-group-ID and sticky bits as well, so the mode must be
  // exactly read and write for the owner.
  EXPECT_EQ(0600u, info.st_mode & 07777);

  oqcUpdateState read;
  ASSERT_TRUE(read.Load(path, sealer));
  EXPECT_TRUE(read == state);
}

// A file that is present but unreadable must fail, unlike a missing one. Taking it for empty would
// set the recorded serials back to 0, and documents older than those already seen would pass
// again.
TEST_F(UpdateStateFileTest, DamagedFilesFailClosed) {
  oqcFileSealer sealer(module_);
  const std::string path = dir_ / "tvgstate.oqc";
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Capacity of the buffer on the way in, sealed length on the way out, to which the string is
  // then trimmed.
  oq::cmn::oqUInt32 size = 64;
  std::string sealedJunk(size, '\0');
  // Seals correctly but lacks the "tvgstate 1" header, so unsealing succeeds and the text parser
  // has to refuse it. The cut case keeps 15 bytes, less than one 16-byte cipher block.
  ASSERT_TRUE(sealer.SealString("policy 3\n", &sealedJunk[0], size));
  sealedJunk.resize(size);
  const Case cases[] = {
      {"empty", ""},
      {"not sealed", "tvgstate 1\npolicy 3\n"},
      {"sealed, wrong text", sealedJunk},
      {"sealed, cut short", sealedJunk.substr(0, 15)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, c.bytes);
    oqcUpdateState state;
    state.Raise("", 4);
    EXPECT_FALSE(state.Load(path, sealer));
    // A failed load keeps the serial recorded before it.
    EXPECT_EQ(4u, state.Recorded(""));
  }
  // The last case left a regular file at the path, which has to go before a folder can take its
  // name.
  tvgtest::RunCommand("rm -f " + ShellQuote(path) + " && mkdir " + ShellQuote(path));
  oqcUpdateState state;
  EXPECT_FALSE(state.Load(path, sealer));  // a folder in its place is no missing file
}

bool ReplaceDurably(const std::string& path, const std::string& bytes) {
  return oq::cmn::oqfWriteFileAtomically(path, bytes.data(), bytes.size(), 0600);
}

// The names in a folder (ls -A), one a line.
std::string Listing(const std::string& folder) { return RunCommand("ls -A " + ShellQuote(folder)).output; }

TEST(DurableFile, ReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir / "state";
  ASSERT_TRUE(ReplaceDurably(path, "first"));
  ASSERT_TRUE(ReplaceDurably(path, "second, longer content"));
  EXPECT_EQ("second, longer content", ReadFile(path));
  // Shorter than the content before it, so bytes left over from an overwrite in place would show
  // up behind the 3.
  ASSERT_TRUE(ReplaceDurably(path, "3"));
  EXPECT_EQ("3", ReadFile(path));
  // The listing includes names that begin with a dot, so a hidden temporary file would be seen as
  // well.
  EXPECT_EQ("state\n", Listing(dir.path()));
}

// The temporary file has a name nobody can foresee, made with O_EXCL: what waits at a predictable
// name beside the file (a folder, a link leading elsewhere) neither blocks the write nor is followed.
TEST(DurableFile, NothingAtAForeseeableNameIsFollowedOrInTheWay) {
  const struct {
    const char* what;
    const char* planted;  // shell commands run in the folder before the write
  } cases[] = {
      {"a folder at state.tmp", "mkdir state.tmp"},
      {"a symbolic link at state.tmp", "ln -s elsewhere state.tmp"},
      {"a symbolic link at state.1.tmp", "ln -s elsewhere state.1.tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "state";
    ASSERT_TRUE(ReplaceDurably(path, "old"));
    ASSERT_EQ(0, RunCommand("cd " + ShellQuote(dir.path()) + " && " + c.planted).status);
    // Taken after the planting, so the comparison at the end covers both sides: what was planted
    // is still there and the write added no name of its own.
    const std::string before = Listing(dir.path());
    EXPECT_TRUE(ReplaceDurably(path, "new"));
    EXPECT_EQ("new", ReadFile(path));
    // The planted links point to a name that does not exist; writing through one of them would
    // have created it.
    EXPECT_FALSE(Exists(dir / "elsewhere"));
    EXPECT_EQ(before, Listing(dir.path()));
  }
  // Without a usable folder the write fails; the missing folder is not created.
  EXPECT_FALSE(ReplaceDurably("", "x"));
  EXPECT_FALSE(ReplaceDurably("/nonexistent-folder-of-tvg/state", "x"));
}

// Only a regular file (or nothing) is replaced: a symbolic link, a FIFO or a folder at the path is
// refused and stays as it was, and so does what a link leads to.
TEST(DurableFile, RefusesToReplaceWhatIsNotARegularFile) {
  const struct {
    const char* what;
    const char* setup;  // shell commands run in the folder before the write
    // The file type expected at the path after the refusal, compared under S_IFMT.
    mode_t kind;
  } cases[] = {
      {"a symbolic link to a file", "echo old > elsewhere && ln -s elsewhere state", S_IFLNK},
      {"a dangling symbolic link", "ln -s nowhere state", S_IFLNK},
      {"a FIFO", "mkfifo state", S_IFIFO},
      {"a folder", "mkdir state", S_IFDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "state";
    ASSERT_EQ(0, RunCommand("cd " + ShellQuote(dir.path()) + " && " + c.setup).status);
    const std::string before = Listing(dir.path());
    EXPECT_FALSE(ReplaceDurably(path, "new"));
    struct stat info {};
    // lstat looks at the link itself. stat would follow it, reporting a regular file in the first
    // case and failing on the dangling link.
    ASSERT_EQ(0, lstat(path.c_str(), &info));
    EXPECT_EQ(c.kind, info.st_mode & S_IFMT);
    EXPECT_EQ(before, Listing(dir.path()));
    // Only the first case creates this file; its content shows that the write did not go through
    // the link.
    if (Exists(dir / "elsewhere")) {
      EXPECT_EQ("old\n", ReadFile(dir / "elsewhere"));
    }
    EXPECT_FALSE(Exists(dir / "nowhere"));
  }
}

// On a full file system the new content cannot be written: the old file stays whole and no temporary
// file is left. Runs in a private mount namespace over a 64 KiB tmpfs.
TEST(DurableFile, FullFileSystemKeepsTheOldFile) {
  // The test runs twice. Started normally, the variable is unset and it launches itself again as a
  // child in a private mount namespace; the child finds the mount point in the variable, does the
  // real work here and returns.
  if (const char* mount = std::getenv("TVG_TEST_SMALL_FS")) {
    const std::string path = std::string(mount) + "/state";
    ASSERT_TRUE(ReplaceDurably(path, std::string(20 * 1024, 'o')));
    // 60 KiB alone would fit into the 64 KiB, but not beside the old 20 KiB, which must stay until
    // the new content is complete. So the write fails for lack of space, and the next two checks
    // find the old file whole and no partial one beside it.
    EXPECT_FALSE(ReplaceDurably(path, std::string(60 * 1024, 'n')));
    EXPECT_EQ(std::string(20 * 1024, 'o'), ReadFile(path));
    EXPECT_EQ("state\n", Listing(mount));
    return;
  }
  TempDir mountPoint;
  const tvgtest::ChildRun run =
      tvgtest::RunWithPrivateTmpfs(mountPoint.path(), 64, tvgtest::CurrentTestName(), "TVG_TEST_SMALL_FS");
  // Private mounts may not be permitted where the tests run; that says nothing about the code
  // under test, so it counts as skipped.
  if (run.skipped) GTEST_SKIP() << "no private tmpfs: " << run.output;
  EXPECT_EQ(0, run.status) << run.output;
  // Exit status 0 alone is not enough: a child that skipped its test would end with 0 too. This
  // line proves that one test really ran and passed.
  EXPECT_NE(std::string::npos, run.output.find("[  PASSED  ] 1 test.")) << run.output;
}

}  // namespace

namespace archive_signatures {

// A fresh Ed25519 pair made by the openssl command: (private key path, PEM public key).
std::pair<std::string, std::string> NewKey(const TempDir& dir, const std::string& name) {
  // The two halves are returned in different forms: the private key as a path, which the signing
  // helper takes, and the public key as PEM text, which oqfMakeTrustedKeys takes.
  const std::string path = dir / (name + ".pem");
  EXPECT_EQ(0, RunCommand("openssl genpkey -algorithm ED25519 -out " + ShellQuote(path)).status);
  EXPECT_EQ(0, RunCommand("openssl pkey -in " + ShellQuote(path) + " -pubout -out " + ShellQuote(path + ".pub")).status);
  return {path, ReadFile(path + ".pub")};
}

tvgtest::ProductKeys Keys() { return tvgtest::BuildKeys(); }

TEST(ArchiveSignatureFile, MadeByOpenSslReadsVerifiesAndNamesItsContext) {
  const std::string archive = "archive bytes";
  const std::string text = tvgtest::ArchiveSignature(archive, "redirection", "lists/a.oqc.7z", Keys());
  oqsSignatureFile file;
  ASSERT_TRUE(oqfParseSignatureFile(text, file)) << text;
  // Parsing and formatting give back the same bytes, so the signed statement can be rebuilt from
  // the parsed fields without keeping the original text.
  EXPECT_EQ(text, oqfFormatSignatureFile(file));
  EXPECT_EQ(archive.size(), file.statement.size);
  EXPECT_EQ(tvgtest::Sha256Hex(archive), file.statement.sha256);
  EXPECT_TRUE(oqfIsTrustedSignatureFile(file, oqfBuiltInTrustedKeys()));

  // The same validly signed text is used throughout and only the expected context changes. A
  // refusal therefore comes from the role, place or product and not from the signature. Places are
  // compared as exact text: a leading slash already makes another place.
  struct Case {
    const char* role;
    const char* place;
    std::string product;
    std::string reason;  // "" accepted
  } cases[] = {
      {"redirection", "lists/a.oqc.7z", oqfBuiltInProductId(), ""},
      {"redirection", "lists/b.oqc.7z", oqfBuiltInProductId(), "signed for another place"},
      {"redirection", "/lists/a.oqc.7z", oqfBuiltInProductId(), "signed for another place"},
      {"policy", "lists/a.oqc.7z", oqfBuiltInProductId(), "signed for another role"},
      {"redirection", "lists/a.oqc.7z", "other-product", "signed for another product"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.role) + " " + c.place + " " + c.product);
    oqsSignatureFile checked;
    std::string reason;
    EXPECT_EQ(c.reason.empty(),
              oqfCheckSignatureFile(text, oqfBuiltInTrustedKeys(), c.product, c.role, c.place, checked, reason));
    // An accepted file leaves the reason empty; a refused one names the field that differs.
    EXPECT_EQ(c.reason, reason);
  }
}

TEST(ArchiveSignatureFile, StrictFormRefusesEverythingElse) {
  const std::string good = tvgtest::ArchiveSignature("x", "policy", "tvginst.oqc.7z", Keys());
  const auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    // If the pattern were missing, find would give npos and replace would throw, so a case cannot
    // quietly go on with the unchanged good text.
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Runs from the first "ed25519" to the end of the file, newline included. The keyword and its
  // space take 8 characters, so substr(8, 2) in the table is the first two characters of what
  // follows them.
  const std::string signatureLine = good.substr(good.find("ed25519"));
  std::string many = good;
  // The file already holds one signature, and 32 more make 33. All are copies of a well-formed
  // line, so only their number can be the reason for the refusal.
  for (int i = 0; i < 32; ++i) many += signatureLine;  // 33 in all
  // Each case changes one thing in a file that parses. The archive is the single byte "x", hence
  // "size 1". The cut signature loses the newline and two more characters and then gets its
  // newline back, so the line is complete but its value is too short.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"other version", replaced("tvg-signature 1", "tvg-signature 2")},
      {"no final newline", good.substr(0, good.size() - 1)},
      {"uppercase hex", replaced("ed25519 " + signatureLine.substr(8, 2), "ed25519 " + std::string("AB"))},
      {"unknown role", replaced("role policy", "role manifest")},
      {"fields out of order", replaced("product ", "producer ")},
      {"size with a sign", replaced("size 1", "size +1")},
      {"short digest", replaced("sha256 ", "sha256 0")},
      {"a signature cut short", good.substr(0, good.size() - 3) + "\n"},
      {"an unknown line", good + "comment hello\n"},
      {"33 signatures", many},
      {"larger than 16 KiB", good + std::string(16384, 'x') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    oqsSignatureFile file;
    EXPECT_FALSE(oqfParseSignatureFile(c.text, file));
  }
  // A statement with no signature reads; it is simply trusted by nobody.
  oqsSignatureFile unsigned_;
  // Everything before the first signature line is the bare statement. Form and trust are separate
  // questions: it parses, and the trust check then refuses it.
  ASSERT_TRUE(oqfParseSignatureFile(good.substr(0, good.find("ed25519")), unsigned_));
  EXPECT_FALSE(oqfIsTrustedSignatureFile(unsigned_, oqfBuiltInTrustedKeys()));
}

TEST(ArchiveSignatureFile, ThresholdCountsDistinctTrustedKeys) {
  TempDir dir;
  const auto a = NewKey(dir, "a");
  const auto b = NewKey(dir, "b");
  const auto c = NewKey(dir, "c");
  const auto stranger = NewKey(dir, "stranger");
  const std::string archive = "archive";
  // Makes a file over the same statement signed by the given private keys, so the cases differ
  // only in who signed.
  const auto signedBy = [&](const std::vector<std::string>& keyPaths) {
    oqsSignatureFile file;
    EXPECT_TRUE(oqfParseSignatureFile(
        tvgtest::ArchiveSignature(archive, "policy", "tvginst.oqc.7z", Keys(), "", keyPaths), file));
    return file;
  };
  // What counts is the number of different trusted keys with a valid signature. Signing twice with
  // a counts 1, which misses a threshold of 2; a and a stranger also count 1. A threshold of 0
  // does not mean that no signature is needed: the stranger alone counts 0 and is still refused.
  const struct {
    const char* what;
    std::vector<std::string> signers;
    oq::cmn::oqUInt32 threshold;
    bool trusted;
  } cases[] = {
      {"one of three, threshold 1", {a.first}, 1, true},
      {"two of three, threshold 2", {a.first, c.first}, 2, true},
      {"two of three, threshold 3", {a.first, b.first}, 3, false},
      {"the same key twice counts once", {a.first, a.first}, 2, false},
      {"a stranger's signature counts for nothing", {a.first, stranger.first}, 2, false},
      {"only strangers", {stranger.first}, 1, false},
      {"threshold 0 still needs one", {stranger.first}, 0, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    oqsTrustedKeys keys;
    // All three keys are trusted in each case, and a threshold of 0 is accepted here; it is the
    // check below that still asks for one signature.
    ASSERT_TRUE(oqfMakeTrustedKeys({a.second, b.second, c.second}, k.threshold, keys));
    EXPECT_EQ(k.trusted, oqfIsTrustedSignatureFile(signedBy(k.signers), keys));
  }

  // A valid signature moved onto another statement is worthless.
  oqsSignatureFile moved = signedBy({a.first});
  // Key a is trusted and the threshold is 1, so the file would pass unchanged. The signature
  // covers the place along with the rest of the statement, so a new place makes it invalid.
  moved.statement.place = "update/kernel_version/21/tvginst.oqc.7z";
  oqsTrustedKeys keys;
  ASSERT_TRUE(oqfMakeTrustedKeys({a.second}, 1, keys));
  EXPECT_FALSE(oqfIsTrustedSignatureFile(moved, keys));

  // The agent's own signing gives what OpenSSL's gives for the same statement (Ed25519 is deterministic).
  oqsSignatureFile own = signedBy({});
  // Keeps the parsed statement and drops the signature made with OpenSSL, so the one added next is
  // the only one in the comparison.
  own.signatures.clear();
  std::string error;
  ASSERT_TRUE(oqfAddArchiveSignature(own, ReadFile(tvgtest::PolicySigningKey()), error)) << error;
  // Compares the whole file text, so statement, signature and layout must all agree byte for byte.
  EXPECT_EQ(tvgtest::ArchiveSignature(archive, "policy", "tvginst.oqc.7z", Keys()), oqfFormatSignatureFile(own));
}

}  // namespace archive_signatures
