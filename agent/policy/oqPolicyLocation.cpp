/*
 * Turns an agent folder and a kernel release into the file address of one archive. The search
 * takes both values as arguments and asks the system for neither; only the thin functions without
 * parameters read the running module's path and kernel.
 */
#include "policy/oqPolicyLocation.h"

#include <sys/utsname.h>

#include <string>

#include "oq/cmn/oqcFileUtil.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"

using oq::cmn::oqcFileUtil;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;
using oq::cmn::oqInt32;
using oq::cmn::oqString;

namespace {

const char kArchiveName[] = "tvginst.oqc.7z";
const char kUpdateFolder[] = "update";
const char kKernelFolder[] = "kernel_version";
// The oldest kernel with archives of its own; older kernels use the one beside the agent.
const oqInt32 kFirstKernelWithArchive = 20;

oqString KernelRelease() {
  utsname system{};
  if (uname(&system) != 0) return oqString();
  return system.release;
}

// folder + "update/kernel_version/<version>/tvginst.oqc.7z"
oqString KernelArchivePath(const oqString& folder, oqInt32 version) {
  return folder + kUpdateFolder + "/" + kKernelFolder + "/" + std::to_string(version) + "/" + kArchiveName;
}

}  // namespace

oqString oqfKernelMajorVersionOf(const oqString& release) { return release.substr(0, release.find('.')); }

oqString oqfGetKernelMajorVersion() { return oqfKernelMajorVersionOf(KernelRelease()); }

oqString oqfFindPolicyArchiveIn(const oqString& agentFolder, const oqString& release) {
  // Without its own folder the agent would look relative to whatever the current one is.
  if (agentFolder.empty()) return oqString();
  // Only the part before the first '.' counts: "21.6.0" gives 21. A number below 20 skips the
  // search and keeps the archive beside the agent.
  const oqInt32 kernel = oqcStringUtil::TooqInt32(oqfKernelMajorVersionOf(release), oq::cmn::NUMBASE_DEC);
  oqString candidate = agentFolder + kArchiveName;
  if (kernel >= kFirstKernelWithArchive) {
    candidate = KernelArchivePath(agentFolder, kFirstKernelWithArchive);
    // Counts down so that the nearest version wins: for kernel 23 with only 21 present it tries
    // 23, 22 and 21 and stops there. Version 20 is not tested here because it is already the
    // candidate; the path resolution below decides about it.
    for (oqInt32 version = kernel; version > kFirstKernelWithArchive; --version) {
      const oqString path = KernelArchivePath(agentFolder, version);
      if (oqcFileUtil::IsExists(path)) {
        candidate = path;
        break;
      }
    }
  }
  oqString resolved;
  if (!oqcPathUtil::GetAbsolutePathName(candidate, resolved)) return oqString();
  return "file://" + resolved;
}

oqString oqfFindPolicyArchive() {
  const oqString folder = oqcPathUtil::GetDirectoryName(oqcPathUtil::GetCurrentModulePathName());
  return oqfFindPolicyArchiveIn(folder, KernelRelease());
}
