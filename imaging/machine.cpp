#include "imaging/machine.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace lumaq::machine {
namespace {

std::mutex filesLock;
CgroupFiles current;

// The first line of a small file; empty when it cannot be read.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::optional<std::uint64_t> number(const std::string& text) {
    if (text.empty() || text.size() > 20 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    try {
        return std::stoull(text);
    } catch (...) {
        return std::nullopt;
    }
}

// A "name value" line of a cgroup's statistics file; 0 when missing.
std::uint64_t statValue(const std::string& path, const std::string& name) {
    std::ifstream in(path);
    std::string key, value;
    while (in >> key >> value) {
        if (key == name) {
            return number(value).value_or(0);
        }
    }
    return 0;
}

}  // namespace

std::vector<std::string> cgroupFolders(const CgroupFiles& files) {
    std::ifstream in(files.membership);
    std::string path;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("0::", 0) == 0) {
            path = line.substr(3);
            break;
        }
    }
    // A cgroup outside the process's view of the hierarchy shows as a path with "..".
    if (path.empty() || path.front() != '/' || path.find("/..") != std::string::npos) {
        return {};
    }
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    std::vector<std::string> folders;
    for (;;) {
        folders.push_back(path == "/" ? files.mount : files.mount + path);
        if (path == "/") {
            break;
        }
        const std::size_t slash = path.rfind('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return folders;
}

unsigned cpuQuotaProcessors(const CgroupFiles& files) {
    unsigned least = 0;
    for (const std::string& folder : cgroupFolders(files)) {
        // "max 100000" when unlimited, else "quota period" in microseconds.
        std::istringstream line(firstLine(folder + "/cpu.max"));
        std::string quotaText, periodText;
        line >> quotaText >> periodText;
        const auto quota = number(quotaText);
        const auto period = number(periodText);
        if (!quota || !period || *period == 0 || *quota == 0) {
            continue;
        }
        const std::uint64_t whole =
            std::min<std::uint64_t>((*quota + *period - 1) / *period, 1u << 16);
        const auto count = static_cast<unsigned>(whole);
        least = least == 0 ? count : std::min(least, count);
    }
    return least;
}

std::optional<std::uint64_t> cgroupMemoryLeft(const CgroupFiles& files) {
    std::optional<std::uint64_t> least;
    for (const std::string& folder : cgroupFolders(files)) {
        const auto limit = number(firstLine(folder + "/memory.max"));
        if (!limit) {
            continue;  // "max", or no memory controller here
        }
        std::uint64_t used = number(firstLine(folder + "/memory.current")).value_or(0);
        // The page cache counts in the use, but the kernel reclaims it before it refuses
        // anyone memory; without this, reading the pictures would shrink the budget to nothing.
        used -= std::min(used, statValue(folder + "/memory.stat", "file"));
        const std::uint64_t left = used < *limit ? *limit - used : 0;
        least = least ? std::min(*least, left) : left;
    }
    return least;
}

unsigned affinityProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        // More processors than the set holds: the machine's count is the best figure left.
        return std::max(1u, std::thread::hardware_concurrency());
    }
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

unsigned allowedProcessors(unsigned affinity, unsigned quota) {
    const unsigned count = quota != 0 ? std::min(affinity, quota) : affinity;
    return std::max(1u, count);
}

CgroupFiles cgroupFiles() {
    const std::lock_guard lock(filesLock);
    return current;
}

void setCgroupFiles(CgroupFiles files) {
    const std::lock_guard lock(filesLock);
    current = std::move(files);
}

}  // namespace lumaq::machine
