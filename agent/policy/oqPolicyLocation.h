// Where the agent's policy archive lies: beside the agent, or below it per kernel version.
#pragma once

#include "oq/cmn/oqTypes.h"

// Major version of the running kernel: the release text up to its first '.', or the whole
// release when it has none.
oq::cmn::oqString oqfGetKernelMajorVersion();

// The policy archive that fits the running kernel, as "file://" + its resolved absolute
// path; "" when that archive does not exist. Kernels from 21 on fall back to the nearest
// older kernel-specific archive down to 20; kernels before 20 use the one beside the agent.
oq::cmn::oqString oqfFindPolicyArchive();

// The same two operations for a given kernel release text and agent folder (a folder as
// oqcPathUtil::GetDirectoryName gives it, ending in '/'); the operations above pass the
// running system's values.
oq::cmn::oqString oqfKernelMajorVersionOf(const oq::cmn::oqString& release);
oq::cmn::oqString oqfFindPolicyArchiveIn(const oq::cmn::oqString& agentFolder, const oq::cmn::oqString& release);
