#include "module/memory_limits.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace QuorlithModule {

namespace {

// A v1 group without a limit reports the largest page-aligned signed 64-bit
// value; any value this large is no limit that a machine could reach.
constexpr uint64_t NoLimitV1 = uint64_t{1} << 62;

struct Mount {
    std::string root;   // the group that the mount shows at its mount point
    std::string point;  // where it is mounted
};

// Mountinfo writes a space, a tab, a newline and a backslash in a path as
// three octal digits after a backslash.
std::string Unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool HasToken(const std::string& list, const std::string& token) {
    std::stringstream items(list);
    std::string item;
    while (std::getline(items, item, ','))
        if (item == token) return true;
    return false;
}

// Both versions' findings, each read in one pass over its file: the first
// mount of a cgroup2 file system (v2) and of a cgroup file system whose
// options name the memory controller (v1); the group path of the `0::` line
// (v2) and of the line that lists the memory controller (v1).
struct Hierarchies {
    std::optional<Mount> mount[2];
    std::optional<std::string> group[2];
};
constexpr int V1 = 0;
constexpr int V2 = 1;

void FindMounts(const std::string& mountinfoFile, Hierarchies& h) {
    std::ifstream file(mountinfoFile);
    std::string line;
    while (std::getline(file, line) && !(h.mount[V1] && h.mount[V2])) {
        std::stringstream fields(line);
        std::vector<std::string> f;
        std::string word;
        while (fields >> word) f.push_back(word);
        // id, parent, device, root, mount point, options, optional fields, "-",
        // file system type, source, super options.
        size_t separator = 6;
        while (separator < f.size() && f[separator] != "-") ++separator;
        if (separator + 1 >= f.size()) continue;
        const std::string& type = f[separator + 1];
        const std::string super = separator + 3 < f.size() ? f[separator + 3] : "";
        int version = -1;
        if (type == "cgroup2") version = V2;
        if (type == "cgroup" && HasToken(super, "memory")) version = V1;
        if (version >= 0 && !h.mount[version]) h.mount[version] = Mount{Unescape(f[3]), Unescape(f[4])};
    }
}

void FindGroups(const std::string& cgroupFile, Hierarchies& h) {
    std::ifstream file(cgroupFile);
    std::string line;
    while (std::getline(file, line)) {
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        int version = -1;
        if (line.compare(0, first, "0") == 0 && controllers.empty()) version = V2;
        if (HasToken(controllers, "memory")) version = V1;
        if (version >= 0 && !h.group[version]) h.group[version] = line.substr(second + 1);
    }
}

// The limit that one group file states: a number of bytes, "max" for none.
std::optional<uint64_t> ReadLimit(const std::string& path, bool v2) {
    std::ifstream file(path);
    std::string text;
    if (!(file >> text) || text == "max") return std::nullopt;
    if (text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0) return std::nullopt;
    if (!v2 && value >= NoLimitV1) return std::nullopt;
    return value;
}

// The smallest limit of the group and of every group above it up to the
// mount point.
std::optional<uint64_t> HierarchyLimit(const Hierarchies& h, int version) {
    const std::optional<Mount>& mount = h.mount[version];
    const std::optional<std::string>& group = h.group[version];
    if (!mount || !group) return std::nullopt;
    // The mount shows the hierarchy from its root on; a group outside it
    // (seen from another namespace) is read at the mount point alone.
    std::string relative;
    const std::string& root = mount->root;
    if (root == "/") {
        relative = *group;
    } else if (group->compare(0, root.size(), root) == 0 &&
               (group->size() == root.size() || (*group)[root.size()] == '/')) {
        relative = group->substr(root.size());
    }
    while (!relative.empty() && relative.back() == '/') relative.pop_back();
    const bool v2 = version == V2;
    const char* const name = v2 ? "/memory.max" : "/memory.limit_in_bytes";
    std::optional<uint64_t> smallest;
    for (;;) {
        const std::optional<uint64_t> limit = ReadLimit(mount->point + relative + name, v2);
        if (limit && (!smallest || *limit < *smallest)) smallest = limit;
        if (relative.empty()) break;
        relative.erase(relative.rfind('/'));
    }
    return smallest;
}

}  // namespace

std::optional<uint64_t> ControlGroupMemoryLimit(const std::string& cgroupFile, const std::string& mountinfoFile) {
    Hierarchies h;
    FindMounts(mountinfoFile, h);
    FindGroups(cgroupFile, h);
    const std::optional<uint64_t> v2 = HierarchyLimit(h, V2);
    const std::optional<uint64_t> v1 = HierarchyLimit(h, V1);
    if (v2 && v1) return *v2 < *v1 ? v2 : v1;
    return v2 ? v2 : v1;
}

std::optional<uint64_t> AddressSpaceInUse(const std::string& statusFile) {
    std::ifstream file(statusFile);
    std::string line;
    while (std::getline(file, line)) {
        if (line.compare(0, 7, "VmSize:") != 0) continue;
        std::stringstream fields(line.substr(7));
        unsigned long long kilobytes = 0;
        std::string unit;
        if (!(fields >> kilobytes >> unit) || unit != "kB") return std::nullopt;
        return uint64_t{kilobytes} * 1024;
    }
    return std::nullopt;
}

ProcessLimits ReadProcessLimits() {
    ProcessLimits limits;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) limits.machine = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
    limits.controlGroup = ControlGroupMemoryLimit("/proc/self/cgroup", "/proc/self/mountinfo");
    rlimit space{};
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) limits.addressSpace = space.rlim_cur;
    limits.addressSpaceInUse = AddressSpaceInUse("/proc/self/status");
    return limits;
}

std::optional<Refusal> FirstRefusal(const ProcessLimits& limits, const QuorlithSolver::FirstStepMemory& need) {
    if (limits.machine && need.resident > *limits.machine)
        return Refusal{LimitKind::Machine, *limits.machine, need.resident, 0};
    if (limits.controlGroup && need.resident > *limits.controlGroup)
        return Refusal{LimitKind::ControlGroup, *limits.controlGroup, need.resident, 0};
    if (limits.addressSpace) {
        const uint64_t inUse = limits.addressSpaceInUse.value_or(0);
        // Compared as the limit's room left, which cannot underflow.
        const uint64_t room = inUse < *limits.addressSpace ? *limits.addressSpace - inUse : 0;
        if (need.addressSpace > room)
            return Refusal{LimitKind::AddressSpace, *limits.addressSpace, need.addressSpace, inUse};
    }
    return std::nullopt;
}

}  // namespace QuorlithModule
