// The module signature block parser and verifier over arbitrary trailing bytes. Invariants: a block
// that parses lies wholly inside the file; verification never accepts what the trusted key did not
// sign; a file signed with the key verifies and parses back to what was signed.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "platform/linux/oqcSignatureBlock.h"

namespace sig = oq::cmn::platform::sigblock;

namespace {

struct Keys {
  std::string privatePem, publicPem;
};

const Keys& TheKeys() {
  static const Keys keys = [] {
    Keys k;
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    FUZZ_CHECK(key != nullptr);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* text = nullptr;
    long length = BIO_get_mem_data(bio, &text);
    k.privatePem.assign(text, static_cast<size_t>(length));
    BIO_free(bio);
    bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    length = BIO_get_mem_data(bio, &text);
    k.publicPem.assign(text, static_cast<size_t>(length));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return k;
  }();
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Keys& keys = TheKeys();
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
