// Sealed files: ARIA-256-CBC with PKCS #7 padding through the crypto module binding, with the build's
// sealing key and initial value; the file holds the ciphertext alone.
#pragma once

#include "oq/cmn/oqTypes.h"
#include "tv_cu_defs.h"

class oqcCryptoModule;

// File name of the sealed error log in the agent's folder.
extern const char kErrorLogFileName[];

// Every operation is false at once without a binding, for an empty path or text, a missing buffer or a
// zero length. A module error (wrong key, damaged padding, truncated data) is false and leaves every
// output (file, string, caller's buffer) as it was. Key material is wiped when the sealer is destroyed.
class oqcFileSealer {
 public:
  // module: not owned; may be null (then every operation fails).
  explicit oqcFileSealer(oqcCryptoModule* module);
  ~oqcFileSealer();
  oqcFileSealer(const oqcFileSealer&) = delete;
  oqcFileSealer& operator=(const oqcFileSealer&) = delete;

  // Sealed length of n plaintext bytes: n + 16 rounded down to a multiple of 16 (0 when that overflows).
  static oq::cmn::oqUInt32 GetSealedSize(oq::cmn::oqUInt32 n);

  // Seals the whole source file into destination (created or truncated; its folder must exist).
  bool SealFile(const oq::cmn::oqString& source, const oq::cmn::oqString& destination);
  // Unseals the source file into destination (created or truncated).
  bool UnsealFile(const oq::cmn::oqString& source, const oq::cmn::oqString& destination);
  // Unseals the source file; text receives the plaintext up to its first zero byte.
  bool UnsealFileToString(const oq::cmn::oqString& source, oq::cmn::oqString& text);
  // Unseals the source file into a new buffer (release it with delete[]) of length bytes.
  bool UnsealFileToBuffer(const oq::cmn::oqString& source, oq::cmn::oqUInt8*& buffer, oq::cmn::oqUInt32& length);
  // Unseals size bytes into output; length: output's capacity in, plaintext length out.
  bool UnsealBuffer(const void* data, oq::cmn::oqUInt32 size, void* output, oq::cmn::oqUInt32& length);
  // Seals text into output; length: output's capacity in (at least GetSealedSize), sealed length out.
  bool SealString(const oq::cmn::oqString& text, void* output, oq::cmn::oqUInt32& length);
  // Seals text into destination (created or truncated; its folder must exist).
  bool SealStringToFile(const oq::cmn::oqString& text, const oq::cmn::oqString& destination);

 private:
  bool Seal(const oq::cmn::oqUInt8* in, oq::cmn::oqUInt32 inLen, oq::cmn::oqUInt8* out, oq::cmn::oqUInt32& outLen);
  bool Unseal(const oq::cmn::oqUInt8* in, oq::cmn::oqUInt32 inLen, oq::cmn::oqUInt8* out, oq::cmn::oqUInt32& outLen);

  _tag_sk_key_buffer m_key;
  oq::cmn::oqUInt32 m_mode;
  oqcCryptoModule* m_module;
};

// Seals message + "\n" over the error log beside the running program, binding the crypto module beside
// it when no binding exists. Prints "not write log" on standard output when that fails.
void oqfWriteErrorLog(const oq::cmn::oqString& message);
// The same for the agent folder given (a folder name ending in '/').
void oqfWriteErrorLogIn(const oq::cmn::oqString& agentFolder, const oq::cmn::oqString& message);
