/*
 * Forwards each hash operation to the oqcHashImpl that the object creates and owns, adding no
 * checks of its own. For each algorithm the order is Init, any number of Updates, Finish, then
 * Get. The file digests run on the same contexts as the step-by-step calls, so a file digest
 * replaces a computation of that algorithm in progress.
 */
#include "oq/cmn/oqcHash.h"

#include "oqcHashImpl.h"

namespace oq {
namespace cmn {

oqcHash::oqcHash() : m_pImpl(new oqcHashImpl) {}
oqcHash::~oqcHash() { oqfSafeDelete(m_pImpl); }

// A seed of 0 gives standard MD5; another seed gives different digests.
bool oqcHash::MD5Init(oqUInt32 seed) { return m_pImpl->MD5Init(seed); }
bool oqcHash::MD5Update(const void* data, oqUInt32 len) { return m_pImpl->MD5Update(data, len); }
bool oqcHash::MD5Finish() { return m_pImpl->MD5Finish(); }
bool oqcHash::GetMD5(oqUInt8* out) { return m_pImpl->GetMD5(out); }
oqString oqcHash::GetMD5() { return m_pImpl->GetMD5(); }
bool oqcHash::SHA1Init() { return m_pImpl->SHA1Init(); }
bool oqcHash::SHA1Update(const void* data, oqUInt32 len) { return m_pImpl->SHA1Update(data, len); }
bool oqcHash::SHA1Finish() { return m_pImpl->SHA1Finish(); }
bool oqcHash::GetSHA1(oqUInt8* out) { return m_pImpl->GetSHA1(out); }
oqString oqcHash::GetSHA1() { return m_pImpl->GetSHA1(); }
bool oqcHash::SHA2Init() { return m_pImpl->SHA2Init(); }
bool oqcHash::SHA2Update(const void* data, oqUInt32 len) { return m_pImpl->SHA2Update(data, len); }
bool oqcHash::SHA2Finish() { return m_pImpl->SHA2Finish(); }
bool oqcHash::GetSHA2(oqUInt8* out) { return m_pImpl->GetSHA2(out); }
oqString oqcHash::GetSHA2() { return m_pImpl->GetSHA2(); }
// Can be called between updates, as it leaves the running computation open.
bool oqcHash::GetSHA2SoFar(oqUInt8* out) { return m_pImpl->GetSHA2SoFar(out); }
oqString oqcHash::GetSHA2SoFar() { return m_pImpl->GetSHA2SoFar(); }
// EHBSFinish works on the SHA-1 context, so do not interleave these calls with a SHA-1
// computation.
bool oqcHash::EHBSInit() { return m_pImpl->EHBSInit(); }
bool oqcHash::EHBSUpdate(const void* data, oqUInt32 len) { return m_pImpl->EHBSUpdate(data, len); }
bool oqcHash::EHBSFinish() { return m_pImpl->EHBSFinish(); }
bool oqcHash::GetEHBS(oqUInt8* out) { return m_pImpl->GetEHBS(out); }
oqString oqcHash::GetEHBS() { return m_pImpl->GetEHBS(); }
oqString oqcHash::GetMD5FromFile(const oqString& path) { return m_pImpl->GetMD5FromFile(path); }
oqString oqcHash::GetSHA1FromFile(const oqString& path) { return m_pImpl->GetSHA1FromFile(path); }
oqString oqcHash::GetSHA2FromFile(const oqString& path) { return m_pImpl->GetSHA2FromFile(path); }
oqString oqcHash::GetEHBSFromFile(const oqString& path) { return m_pImpl->GetEHBSFromFile(path); }
// Returns the digest of the whole file and puts that of the file less its last tail bytes into
// withoutTail.
oqString oqcHash::GetSHA2FromFile(const oqString& path, oqUInt32 tail, oqString& withoutTail) {
  return m_pImpl->GetSHA2FromFile(path, tail, withoutTail);
}

}  // namespace cmn
}  // namespace oq
