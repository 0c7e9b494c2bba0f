/*
 * Forwards each scan to an implementation object that is created with the scanner and deleted with
 * it; the overload without a filter passes "*".
 */
#include "oq/cmn/oqcPathScan.h"

#include "oqcPathScanImpl.h"

namespace oq {
namespace cmn {

oqcPathScan::oqcPathScan() : m_pImpl(new oqcPathScanImpl()) {}
oqcPathScan::~oqcPathScan() { oqfSafeDelete(m_pImpl); }

void oqcPathScan::Scan(const oqString& path, oqcCallback& callback, bool recursive) {
  m_pImpl->Scan(path, "*", callback, recursive);
}

void oqcPathScan::Scan(const oqString& path, const oqString& filter, oqcCallback& callback, bool recursive) {
  m_pImpl->Scan(path, filter, callback, recursive);
}

}  // namespace cmn
}  // namespace oq
