#pragma once
// Stand-ins for the process services of Foundation, AppKit and the macOS system library, answered
// from /proc. A process counts as existing while /proc/<pid> is there and its state is neither
// zombie nor dead.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace macos {

// [[NSProcessInfo processInfo] processIdentifier].
int NSProcessInfoProcessIdentifier();

// Whether [NSRunningApplication runningApplicationWithProcessIdentifier:] gives an application:
// a process with that pid exists. Pids of 0 and below name no process.
bool NSRunningApplicationExistsWithProcessIdentifier(int pid);

// proc_pidinfo with PROC_PIDTBSDINFO: the BSD record of a process.
constexpr int PROC_PIDTBSDINFO = 3;
constexpr std::size_t procBsdInfoSize = 136;

struct proc_bsdinfo
{
    std::uint32_t pbi_status;
    std::uint32_t pbi_pid;
    std::uint32_t pbi_ppid;
    uid_t pbi_uid;   // effective
    gid_t pbi_gid;   // effective
    uid_t pbi_ruid;
    gid_t pbi_rgid;
    char pbi_comm[16];
    unsigned char reserved[procBsdInfoSize - 7 * 4 - 16];
};
static_assert(sizeof(proc_bsdinfo) == procBsdInfoSize, "the BSD record keeps its size");

// Fills up to buffersize bytes of the record and returns how many; 0 with errno set on failure
// (ESRCH: no such process; EINVAL: unknown flavor).
int proc_pidinfo(int pid, int flavor, std::uint64_t arg, void* buffer, int buffersize);

// The executable's path, NUL-terminated, and its length; 0 with errno set on failure (ESRCH: no
// such process).
int proc_pidpath(int pid, void* buffer, std::uint32_t buffersize);

// sysctl for the names the process detection asks for:
// - {CTL_KERN, KERN_ARGMAX}: the maximum size of an argument area, as an int;
// - {CTL_KERN, KERN_PROC, KERN_PROC_ALL}: one kinfo_proc per process; without a buffer the size
//   needed, with a buffer too small ENOMEM;
// - {CTL_KERN, KERN_PROCARGS2, pid}: the argument area: the argument count (4 bytes), the
//   executable's path, NUL padding, the arguments and the environment, each ended by NUL; cut
//   to the buffer's size. EINVAL when the process does not exist.
// Returns 0, or -1 with errno set.
constexpr int CTL_KERN = 1;
constexpr int KERN_ARGMAX = 8;
constexpr int KERN_PROC = 14;
constexpr int KERN_PROC_ALL = 0;
constexpr int KERN_PROCARGS2 = 49;

struct extern_proc
{
    pid_t p_pid;
    pid_t p_ppid;
    uid_t p_uid;
};

constexpr std::size_t kinfoProcSize = 648;

struct kinfo_proc
{
    extern_proc kp_proc;
    unsigned char reserved[kinfoProcSize - sizeof(extern_proc)];
};
static_assert(sizeof(kinfo_proc) == kinfoProcSize, "the process record keeps its size");

int sysctl(int* name, unsigned int namelen, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen);

} // namespace macos
