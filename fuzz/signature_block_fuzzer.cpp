// The module signature block parser and verifier over arbitrary trailing bytes. Invariants: a block
// that parses lies wholly inside the file; verification never accepts what the trusted key did not
// sign; a file signed with the key verifies and parses back to what was signed.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "platform/linux/oqcSignatureBlock.h"

namespace sig = oq::cmn::platform::sigblock;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tvgfuzz::Ed25519Pems& keys = tvgfuzz::Ed25519Keys();
  const std::string file = tvgfuzz::Text(data, size);
  sig::Block block;
  if (sig::Parse(file, block)) {
    FUZZ_CHECK(block.signature.size() == sig::kSignatureSize);
    FUZZ_CHECK(block.requirements.size() <= sig::kMaxRequirementSize);
    FUZZ_CHECK(block.contentSize + block.requirements.size() + sig::kFixedSize == file.size());
    FUZZ_CHECK(file.compare(block.contentSize, block.requirements.size(), block.requirements) == 0);
  }
  // Nobody holding the key signed these bytes.
  std::string requirements;
  FUZZ_CHECK(!sig::Verify(file, keys.publicPem, requirements));

  // The bytes as content and requirement text, signed: verified and parsed back as signed.
  const size_t split = size / 2;
  const std::string content = file.substr(0, split);
  const std::string wanted = file.substr(split, sig::kMaxRequirementSize);
  std::string signedFile, error;
  if (sig::Sign(content, wanted, keys.privatePem, signedFile, error)) {
    FUZZ_CHECK(sig::Verify(signedFile, keys.publicPem, requirements));
    FUZZ_CHECK(requirements == wanted);
    FUZZ_CHECK(sig::Parse(signedFile, block));
    FUZZ_CHECK(block.contentSize == content.size());
    // Any change to the signed bytes is refused.
    signedFile[signedFile.size() / 3] ^= 0x01;
    FUZZ_CHECK(!sig::Verify(signedFile, keys.publicPem, requirements));
  }
  return 0;
}
