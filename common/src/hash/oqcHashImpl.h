#pragma once

#include <vector>

#include "oq/cmn/oqTypes.h"
#include "oqDigest.h"

namespace oq {
namespace cmn {

// A range of sample positions [start, end) in the EHBS walk.
struct SIGNADDR {
  oqUInt32 start;
  oqUInt32 end;
};

class oqcHashImpl {
 public:
  oqcHashImpl();
  virtual ~oqcHashImpl();

  bool MD5Init(oqUInt32 seed);
  bool MD5Update(const void* data, oqUInt32 len);
  bool MD5Finish();
  bool GetMD5(oqUInt8* out);
  oqString GetMD5();

  bool SHA1Init();
  bool SHA1Update(const void* data, oqUInt32 len);
  bool SHA1Finish();
  bool GetSHA1(oqUInt8* out);
  oqString GetSHA1();

  bool SHA2Init();
  bool SHA2Update(const void* data, oqUInt32 len);
  bool SHA2Finish();
  bool GetSHA2(oqUInt8* out);
  oqString GetSHA2();
  bool GetSHA2SoFar(oqUInt8* out);
  oqString GetSHA2SoFar();

  bool EHBSInit();
  bool EHBSUpdate(const void* data, oqUInt32 len);
  bool EHBSFinish();
  bool GetEHBS(oqUInt8* out);
  oqString GetEHBS();

  oqString GetMD5FromFile(const oqString& path);
  oqString GetSHA1FromFile(const oqString& path);
  oqString GetSHA2FromFile(const oqString& path);
  oqString GetEHBSFromFile(const oqString& path);
  oqString GetSHA2FromFile(const oqString& path, oqUInt32 tail, oqString& withoutTail);

  // Picks up to capacity distinct byte values from data by a breadth-first walk of range midpoints;
  // fills the rest of out with the last value picked. Returns the number of distinct values picked.
  static oqUInt32 EHBS_Update(const oqUInt8* data, oqUInt32 len, oqUInt8* out, oqUInt32 capacity);

 private:
  // Hexadecimal digest of a whole file by context, whose raw digest is written to out.
  oqString DigestFile(const oqString& path, digest::Context& context, oqUInt8* out, size_t size);

  // Each algorithm's computation and its last finished digest (zeros until the first Finish).
  digest::Context m_md5{digest::Algorithm::kMd5};
  digest::Context m_sha1{digest::Algorithm::kSha1};
  digest::Context m_sha256{digest::Algorithm::kSha256};
  oqUInt8 m_md5Digest[16] = {};
  oqUInt8 m_sha1Digest[20] = {};
  oqUInt8 m_sha256Digest[32] = {};
  std::vector<oqUInt8> m_samples;
  oqString m_ehbs;
};

}  // namespace cmn
}  // namespace oq
