// The vector-file reader: the values it hands out, and the mistakes in a file or in a test that it
// must turn into failures instead of passing silently.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "VectorFile.h"
#include "support/TestSupport.h"

namespace {

using tvgtest::ForEachVector;
using tvgtest::TempDir;
using tvgtest::ToHex;
using tvgtest::VectorBlock;

TEST(VectorFile, ReadsBlocksTextHexNumbersAndContinuedValues) {
  TempDir dir;
  tvgtest::WriteFile(dir / "v.txt",
                     "# comment\n"
                     "\n"
                     "Msg = \"a = b\"\n"
                     "Key = 00 01ff\n"
                     "Long = 0a0b\n"
                     "       0c\n"
                     "Count = 12\n"
                     "\n"
                     "\n"
                     "# second block\n"
                     "Msg = \"\"\n"
                     "Empty =\n");
  std::vector<std::string> seen;
  ForEachVector(dir / "v.txt", [&](VectorBlock& v) {
    seen.push_back(ToHex(v.Bytes("Msg")));
    if (v.Has("Key")) {
      EXPECT_EQ("0001ff", ToHex(v.Bytes("Key")));
      EXPECT_EQ("0a0b0c", ToHex(v.Bytes("Long")));
      EXPECT_EQ(12u, v.Number("Count"));
    } else {
      EXPECT_EQ("", v.Bytes("Empty"));
    }
  });
  EXPECT_EQ((std::vector<std::string>{ToHex("a = b"), ""}), seen);
}

TEST(VectorFile, MistakesFailTheTest) {
  struct Case {
    const char* name;
    const char* content;
    const char* expectedFailure;
  };
  const Case cases[] = {
      {"attribute never read", "Msg = 00\nDigest = 11\n", "\"Digest\" was never read"},
      {"attribute missing", "Other = 00\n", "no attribute \"Msg\""},
      {"line without '='", "Msg = 00\ngarbage\n", "expected \"Key = value\""},
      {"odd hex", "Msg = 001\n", "odd number of hex digits"},
      {"not hex", "Msg = 0g\n", "neither quoted text nor hex"},
      {"key twice", "Msg = 00\nMsg = 01\n", "given twice"},
      {"no vectors", "# only a comment\n", "no vectors"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    tvgtest::WriteFile(dir / "v.txt", c.content);
    const std::string path = dir / "v.txt";
    // Reads "Msg", and "Other" when present.
    auto check = [](VectorBlock& v) {
      v.Bytes("Msg");
      if (v.Has("Other")) v.Bytes("Other");
    };
    EXPECT_NONFATAL_FAILURE(ForEachVector(path, check), c.expectedFailure);
  }
  EXPECT_NONFATAL_FAILURE(ForEachVector("/nonexistent/v.txt", [](VectorBlock&) {}), "cannot read");
}

}  // namespace
