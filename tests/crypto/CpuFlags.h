// The processor's flags as the kernel reports them, and the crypto module's capabilities they imply,
// less what TVCF_CPU_CAP in this process's environment removes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace tvgtest {

// The flags of the first processor in /proc/cpuinfo; false when it lists none.
bool ReadCpuFlags(std::vector<std::string>* flags);

// What tv_cpu_detected() must be here, from the flags alone; false when /proc/cpuinfo lists none.
bool CpuCapsFromFlags(uint32_t* caps);

// What tv_cpu_caps() must be: the above less what TVCF_CPU_CAP removes.
bool ExpectedCpuCaps(uint32_t* caps);

}  // namespace tvgtest
