// MD5, SHA-1, SHA-256 ("SHA2") and EHBS, a sampled fingerprint, of buffers and files.
// Each algorithm: Init, Update (false for null data or length 0), Finish, then the raw digest (16, 20, 32
// or 20 bytes) or lowercase hexadecimal text of the last Finish (zeros before the first). Update and
// Finish return false, changing nothing, before the algorithm's Init and after its Finish.
// EHBS shares the SHA-1 context: finishing EHBS overwrites a SHA-1 computation in progress.
// Not copyable; one object serves one thread at a time.
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

class oqcHashImpl;

class oqcHash {
 public:
  oqcHash();
  ~oqcHash();
  oqcHash(const oqcHash&) = delete;
  oqcHash& operator=(const oqcHash&) = delete;

  // seed 0: the standard initial values; another seed gives a seeded variant of MD5.
  bool MD5Init(oqUInt32 seed = 0);
  bool MD5Update(const void* data, oqUInt32 len);
  bool MD5Finish();
  bool GetMD5(oqUInt8* out);  // 16 bytes
  oqString GetMD5();

  bool SHA1Init();
  bool SHA1Update(const void* data, oqUInt32 len);
  bool SHA1Finish();
  bool GetSHA1(oqUInt8* out);  // 20 bytes
  oqString GetSHA1();

  bool SHA2Init();
  bool SHA2Update(const void* data, oqUInt32 len);
  bool SHA2Finish();
  bool GetSHA2(oqUInt8* out);  // 32 bytes
  oqString GetSHA2();
  // The digest of the bytes hashed since SHA2Init, while the computation stays open for more: one read
  // gives the digest of a prefix and of the whole. False ("") when no computation is open.
  bool GetSHA2SoFar(oqUInt8* out);  // 32 bytes
  oqString GetSHA2SoFar();

  bool EHBSInit();
  bool EHBSUpdate(const void* data, oqUInt32 len);  // true when at least one value was sampled
  bool EHBSFinish();                                // false when nothing was sampled
  bool GetEHBS(oqUInt8* out);                       // 20 bytes; false when nothing was sampled
  oqString GetEHBS();                               // "" when nothing was sampled

  // Hexadecimal digest of a whole file; "" for an empty path, a file that cannot be opened or an empty file.
  oqString GetMD5FromFile(const oqString& path);
  oqString GetSHA1FromFile(const oqString& path);
  oqString GetSHA2FromFile(const oqString& path);
  oqString GetEHBSFromFile(const oqString& path);  // sampled per 10 MiB chunk
  // Two SHA-256 digests from one read of a file: the whole file's (as GetSHA2FromFile) is returned, and
  // withoutTail receives the digest of the file without its last tail bytes, counted from the size the
  // file had when it was opened ("" when it was shorter than tail, shrank below the cut while being
  // read, or cannot be opened).
  oqString GetSHA2FromFile(const oqString& path, oqUInt32 tail, oqString& withoutTail);

 private:
  oqcHashImpl* m_pImpl;
};

}  // namespace cmn
}  // namespace oq
