#pragma once
// What the machine gives this process: the processors of its affinity mask and what its
// cgroup (v2) allows of processor time and memory. A container or a systemd slice may give
// far less than the host has, and the defaults follow what is given.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumaq::machine {

// Where the cgroup facts are read: the cgroup v2 hierarchy's mount and the process's own
// membership line ("0::/path"). Tests point them at folders of their own.
struct CgroupFiles {
    std::string mount = "/sys/fs/cgroup";
    std::string membership = "/proc/self/cgroup";
};

// The process's cgroup folders, its own first, up to the hierarchy's root; empty when the
// process is in no cgroup v2 hierarchy.
std::vector<std::string> cgroupFolders(const CgroupFiles& files);

// Whole processors the tightest cpu.max quota of the process's cgroups allows, rounded up;
// 0 when none sets a quota.
unsigned cpuQuotaProcessors(const CgroupFiles& files);

// The least memory.max less memory.current of the process's cgroups, the page cache
// (memory.stat's "file") not counted as used; nothing when none sets a limit.
std::optional<std::uint64_t> cgroupMemoryLeft(const CgroupFiles& files);

// Processors of the affinity mask, at least 1.
unsigned affinityProcessors();

// The affinity mask's count, lowered to a quota when there is one; at least 1.
unsigned allowedProcessors(unsigned affinity, unsigned quota);

// The files this process reads its limits from; tests may replace them before the first use.
CgroupFiles cgroupFiles();
void setCgroupFiles(CgroupFiles files);

}  // namespace lumaq::machine
