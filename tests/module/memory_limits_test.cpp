// The reading of the memory limits from the files in which the system states
// them, on sample files of both control-group versions written into a
// directory of the test's own, and the choice of the limit that refuses a
// first step.

#include "module/memory_limits.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using QuorlithModule::AddressSpaceInUse;
using QuorlithModule::ControlGroupMemoryLimit;
using QuorlithModule::FirstRefusal;
using QuorlithModule::LimitKind;
using QuorlithModule::ProcessLimits;

namespace {

namespace fs = std::filesystem;

// A directory of its own for each test, removed at its end.
class SampleFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "memory_limits_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    // Writes text into the file at root / relative, making its directories.
    std::string Write(const std::string& relative, const std::string& text) {
        const fs::path path = root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return path.string();
    }
    std::string At(const std::string& relative) const { return (root / relative).string(); }

    std::optional<uint64_t> Limit(const std::string& cgroup, const std::string& mountinfo) {
        return ControlGroupMemoryLimit(Write("proc/cgroup", cgroup), Write("proc/mountinfo", mountinfo));
    }

    fs::path root;
};

// A mountinfo line: the mount `root` of a file system of `type` at `point`.
std::string MountLine(const std::string& root, const std::string& point, const std::string& type,
                      const std::string& super) {
    return "40 36 0:36 " + root + " " + point + " rw,nosuid,relatime shared:9 - " + type + " " + type + " " + super +
           "\n";
}

const std::string OtherMounts = "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
                                "36 22 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n";

}  // namespace

TEST_F(SampleFiles, VersionTwoTakesTheSmallestLimitOfTheGroupAndItsAncestors) {
    const std::string mounts = OtherMounts + MountLine("/", At("unified"), "cgroup2", "rw,nsdelegate");
    const std::string cgroup = "0::/batch.slice/job42\n";
    struct Case {
        const char* name;
        const char* slice;  // memory.max of batch.slice; null: no file
        const char* job;    // memory.max of job42
        std::optional<uint64_t> expected;
    } cases[] = {
        {"the job's own limit", "max", "2147483648\n", 2147483648u},
        {"an ancestor's limit binds", "1073741824\n", "max\n", 1073741824u},
        {"the smaller of both", "3000000000\n", "2000000000\n", 2000000000u},
        {"no limit anywhere", "max\n", "max\n", std::nullopt},
        {"no files: a root group, or no memory controller", nullptr, nullptr, std::nullopt},
        {"a file that states no number", nullptr, "soon\n", std::nullopt},
    };
    for (const Case& c : cases) {
        fs::remove_all(root / "unified");
        fs::create_directories(root / "unified/batch.slice/job42");
        if (c.slice != nullptr) Write("unified/batch.slice/memory.max", c.slice);
        if (c.job != nullptr) Write("unified/batch.slice/job42/memory.max", c.job);
        // The hierarchy's root has no memory.max of its own; one written there
        // anyway is read as the outermost ancestor.
        EXPECT_EQ(Limit(cgroup, mounts), c.expected) << c.name;
    }
}

TEST_F(SampleFiles, VersionOneReadsTheMemoryControllersGroup) {
    const std::string cgroup = "12:pids:/docker/abc\n"
                               "5:cpu,cpuacct:/docker/abc\n"
                               "4:memory:/docker/abc\n"
                               "1:name=systemd:/docker/abc\n"
                               "0::/\n";
    struct Case {
        const char* name;
        std::string mountRoot;  // the group that the mount shows at its point
        std::string file;       // where the group's limit is then found
        std::string value;
        std::optional<uint64_t> expected;
    } cases[] = {
        {"the host's view", "/", "memory/docker/abc/memory.limit_in_bytes", "536870912\n", 536870912u},
        {"a container's view: the mount shows its own group", "/docker/abc", "memory/memory.limit_in_bytes",
         "536870912\n", 536870912u},
        {"no limit: the largest page-aligned value", "/", "memory/docker/abc/memory.limit_in_bytes",
         "9223372036854771712\n", std::nullopt},
    };
    for (const Case& c : cases) {
        fs::remove_all(root / "memory");
        Write(c.file, c.value);
        const std::string mounts = OtherMounts + MountLine(c.mountRoot, At("memory"), "cgroup", "rw,memory") +
                                   MountLine("/", At("unified"), "cgroup2", "rw");
        EXPECT_EQ(Limit(cgroup, mounts), c.expected) << c.name;
    }
}

TEST_F(SampleFiles, BothVersionsTheSmallerLimitAndAnEscapedMountPoint) {
    // A hybrid system: a v2 limit and a v1 limit, the v1 mount's path with a
    // space, which mountinfo writes as \040.
    Write("unified/job/memory.max", "3000000000\n");
    Write("mem ory/job/memory.limit_in_bytes", "2000000000\n");
    const std::string mounts = OtherMounts + MountLine("/", At("mem\\040ory"), "cgroup", "rw,cpu,memory") +
                               MountLine("/", At("unified"), "cgroup2", "rw");
    EXPECT_EQ(Limit("6:cpu,memory:/job\n0::/job\n", mounts), std::optional<uint64_t>(2000000000u));
    // Without the mounts, or without the groups file, nothing can be read.
    EXPECT_EQ(Limit("6:cpu,memory:/job\n0::/job\n", OtherMounts), std::nullopt);
    EXPECT_EQ(ControlGroupMemoryLimit(At("missing"), At("proc/mountinfo")), std::nullopt);
}

TEST_F(SampleFiles, AddressSpaceInUseFromTheStatusFile) {
    const std::string status =
        Write("status", "Name:\tpython3\nVmPeak:\t  300000 kB\nVmSize:\t  251904 kB\nVmRSS:\t 1 kB\n");
    EXPECT_EQ(AddressSpaceInUse(status), std::optional<uint64_t>(uint64_t{251904} * 1024));
    EXPECT_EQ(AddressSpaceInUse(Write("status2", "Name:\tkthread\n")), std::nullopt);
    // This process's own file is read.
    EXPECT_GT(AddressSpaceInUse("/proc/self/status").value_or(0), 0u);
}

TEST(FirstRefusal, NamesTheFirstLimitThatTheFirstStepExceeds) {
    constexpr uint64_t G = 1000000000;
    const QuorlithSolver::FirstStepMemory need{8 * G, 12 * G};
    struct Case {
        const char* name;
        ProcessLimits limits;
        std::optional<LimitKind> expected;
    } cases[] = {
        {"nothing read", {}, std::nullopt},
        {"fits everything", {25 * G, 20 * G, 16 * G, 1 * G}, std::nullopt},
        {"the machine, though the other limits are smaller", {7 * G, 6 * G, 5 * G, 0}, LimitKind::Machine},
        {"the group's limit", {25 * G, 7 * G, 5 * G, 0}, LimitKind::ControlGroup},
        {"the address-space limit", {25 * G, std::nullopt, 7 * G, 0}, LimitKind::AddressSpace},
        {"the address space already in use counts", {25 * G, std::nullopt, 13 * G, 2 * G}, LimitKind::AddressSpace},
        {"more in use than the limit", {25 * G, std::nullopt, 13 * G, 14 * G}, LimitKind::AddressSpace},
        {"unknown use counts as none", {25 * G, std::nullopt, 13 * G, std::nullopt}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto refusal = FirstRefusal(c.limits, need);
        ASSERT_EQ(refusal.has_value(), c.expected.has_value()) << c.name;
        if (!refusal) continue;
        EXPECT_EQ(refusal->kind, *c.expected) << c.name;
        EXPECT_EQ(refusal->needed, *c.expected == LimitKind::AddressSpace ? need.addressSpace : need.resident)
            << c.name;
    }
}
