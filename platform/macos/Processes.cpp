/*
 * Answers macOS-style process queries from Linux's /proc, reading it afresh on every call and
 * keeping nothing in between. The public functions check their arguments, then draw on the private
 * readers for state, ids, executable path and process list. Failures set errno, but the return
 * value differs: the sysctl branches give -1, the two proc_ functions give 0. A process can vanish
 * between two reads, so a later read may still fail after the existence check has passed.
 */
#include "platform/macos/Processes.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace macos {

namespace {

std::string procPath(int pid, const char* entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

// The state letter of /proc/<pid>/stat, 0 when the process is not there.
char processState(int pid)
{
    if (pid <= 0) return 0;
    std::ifstream file(procPath(pid, "stat"));
    std::string line;
    if (!std::getline(file, line)) return 0;
    // The command name stands in parentheses and may itself hold spaces or ")", so the last ")" is
    // the one that counts: in "12 (a) b) S 1" the state is the "S" two places after it.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return 0;
    return line[close + 2];
}

bool exists(int pid)
{
    const char state = processState(pid);
    return state != 0 && state != 'Z' && state != 'X' && state != 'x';
}

bool readWhole(const std::string& path, std::string& content)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

// The four numbers of a "Uid:" or "Gid:" line of /proc/<pid>/status: real, effective, saved, fs.
bool idLine(const std::string& status, const char* label, long ids[2])
{
    std::istringstream lines(status);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, std::strlen(label), label) == 0) {
            std::istringstream fields(line.substr(std::strlen(label)));
            fields >> ids[0] >> ids[1];
            return static_cast<bool>(fields);
        }
    }
    return false;
}

bool executablePath(int pid, std::string& path)
{
    // readlink neither ends the text with NUL nor reports that it cut it. One byte more than
    // PATH_MAX lets a completely filled buffer be taken as a cut path and refused below.
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = ::readlink(procPath(pid, "exe").c_str(), buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) >= buffer.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    path.assign(buffer.data(), static_cast<std::size_t>(length));
    return true;
}

std::vector<pid_t> allPids()
{
    std::vector<pid_t> pids;
    DIR* folder = ::opendir("/proc");
    if (folder == nullptr) return pids;
    while (const dirent* entry = ::readdir(folder)) {
        const char* name = entry->d_name;
        // Only all-digit names are processes; entries such as "self" or "meminfo" are passed over.
        if (*name == 0 || !std::all_of(name, name + std::strlen(name), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        pids.push_back(static_cast<pid_t>(std::strtol(name, nullptr, 10)));
    }
    ::closedir(folder);
    return pids;
}

int processList(void* oldp, std::size_t* oldlenp)
{
    const std::vector<pid_t> pids = allPids();
    const std::size_t needed = pids.size() * sizeof(kinfo_proc);
    // A size query adds room for 16 more records, so that processes started before the second call
    // still fit: 100 processes give 116 * 648 = 75168 bytes. The second call itself insists only
    // on the exact need.
    if (oldp == nullptr) {
        *oldlenp = needed + 16 * sizeof(kinfo_proc);
        return 0;
    }
    if (*oldlenp < needed) {
        errno = ENOMEM;
        return -1;
    }
    auto* records = static_cast<kinfo_proc*>(oldp);
    for (std::size_t index = 0; index < pids.size(); ++index) {
        // Only the pid is filled in; the parent and user id of each record stay 0.
        std::memset(&records[index], 0, sizeof(kinfo_proc));
        records[index].kp_proc.p_pid = pids[index];
    }
    *oldlenp = needed;
    return 0;
}

int argumentArea(int pid, void* oldp, std::size_t* oldlenp)
{
    if (!exists(pid)) {
        errno = EINVAL;
        return -1;
    }
    std::string executable;
    std::string arguments;
    std::string environment;
    if (!executablePath(pid, executable)) return -1;
    if (!readWhole(procPath(pid, "cmdline"), arguments) || !readWhole(procPath(pid, "environ"), environment)) {
        if (errno == 0) errno = EACCES;
        return -1;
    }
    // Each argument ends with NUL, so counting the NULs counts the arguments, empty ones included:
    // "a\0\0" gives 2.
    const auto count = static_cast<std::int32_t>(std::count(arguments.begin(), arguments.end(), '\0'));
    std::string area(reinterpret_cast<const char*>(&count), sizeof count);
    area += executable;
    // Appends 1 to 8 NULs, never none, so the path is always terminated: a path of 12 bytes gets
    // 4, one of 16 bytes gets 8.
    area.append(8 - executable.size() % 8, '\0');
    area += arguments;
    area += environment;
    if (oldp == nullptr) {
        *oldlenp = area.size();
        return 0;
    }
    // A small buffer receives the beginning of the area and the call still succeeds, unlike the
    // process list, which fails with ENOMEM. The caller learns the copied size from *oldlenp.
    const std::size_t copied = std::min(*oldlenp, area.size());
    std::memcpy(oldp, area.data(), copied);
    *oldlenp = copied;
    return 0;
}

} // namespace

int NSProcessInfoProcessIdentifier() { return static_cast<int>(::getpid()); }

bool NSRunningApplicationExistsWithProcessIdentifier(int pid) { return exists(pid); }

int proc_pidinfo(int pid, int flavor, std::uint64_t, void* buffer, int buffersize)
{
    if (flavor != PROC_PIDTBSDINFO || buffer == nullptr || buffersize <= 0) {
        errno = EINVAL;
        return 0;
    }
    std::string status;
    const char state = processState(pid);
    if (!exists(pid) || !readWhole(procPath(pid, "status"), status)) {
        errno = ESRCH;
        return 0;
    }
    proc_bsdinfo record{};
    long uids[2] = {-1, -1};
    long gids[2] = {-1, -1};
    if (!idLine(status, "Uid:", uids) || !idLine(status, "Gid:", gids)) {
        errno = ESRCH;
        return 0;
    }
    record.pbi_status = static_cast<std::uint32_t>(state);
    record.pbi_pid = static_cast<std::uint32_t>(pid);
    long parent[2] = {0, 0};
    if (idLine(status, "PPid:", parent)) record.pbi_ppid = static_cast<std::uint32_t>(parent[0]);
    // The kernel lists the real id before the effective one, while the record declares the
    // effective one first; the indexes must follow the kernel's order.
    record.pbi_ruid = static_cast<uid_t>(uids[0]);
    record.pbi_uid = static_cast<uid_t>(uids[1]);
    record.pbi_rgid = static_cast<gid_t>(gids[0]);
    record.pbi_gid = static_cast<gid_t>(gids[1]);
    std::string name;
    if (readWhole(procPath(pid, "comm"), name)) {
        if (!name.empty() && name.back() == '\n') name.pop_back();
        // At most 15 bytes are copied into the zeroed record, so the last byte stays NUL even for
        // a longer name.
        std::strncpy(record.pbi_comm, name.c_str(), sizeof record.pbi_comm - 1);
    }
    const auto size = std::min(static_cast<std::size_t>(buffersize), sizeof record);
    std::memcpy(buffer, &record, size);
    return static_cast<int>(size);
}

int proc_pidpath(int pid, void* buffer, std::uint32_t buffersize)
{
    if (!exists(pid)) {
        errno = ESRCH;
        return 0;
    }
    std::string path;
    if (!executablePath(pid, path)) return 0;
    // The path is never cut: with its NUL it must fit whole, so 10 characters need a buffer of 11.
    // The returned length leaves the NUL out.
    if (path.size() + 1 > buffersize) {
        errno = ENOMEM;
        return 0;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<int>(path.size());
}

// The lengths are tested before name[2] is read, so a two-part name is not read past its end. The
// last two parameters are ignored, so no value can be set.
int sysctl(int* name, unsigned int namelen, void* oldp, std::size_t* oldlenp, void*, std::size_t)
{
    if (name == nullptr || namelen < 2 || name[0] != CTL_KERN || oldlenp == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (name[1] == KERN_ARGMAX && namelen == 2) {
        // This name has no size query: a null buffer is an error here, whereas the other two names
        // answer it with a size.
        if (oldp == nullptr || *oldlenp < sizeof(int)) {
            errno = ENOMEM;
            return -1;
        }
        const long limit = ::sysconf(_SC_ARG_MAX);
        // sysconf gives -1 when there is no fixed limit, hence the fallback; larger limits are
        // capped so that they fit the int handed back.
        const int value = limit <= 0 ? 262144 : static_cast<int>(std::min<long>(limit, INT_MAX));
        std::memcpy(oldp, &value, sizeof value);
        *oldlenp = sizeof value;
        return 0;
    }
    if (name[1] == KERN_PROC && namelen >= 3 && name[2] == KERN_PROC_ALL) return processList(oldp, oldlenp);
    if (name[1] == KERN_PROCARGS2 && namelen == 3) return argumentArea(name[2], oldp, oldlenp);
    errno = EINVAL;
    return -1;
}

} // namespace macos
