/*
 * Turns the system's process table into ProcessInfo records and answers questions about single
 * pids. processListings hands the pids to the client service; a LocalClientService then comes back
 * to processPath, processArguments and determineElevation for each one. Those three share
 * process-wide caches keyed by pid, which they consult after a first system call has succeeded.
 * Their failed system calls become exceptions, while a failed table query gives an empty list.
 */
#include "operating_system/internals/osx/ProcessDetector.h"

#include "operating_system/ClientServiceInterface.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace ulmora::operating_system {

namespace {

std::string systemText(int error) { return std::strerror(error); }

} // namespace

namespace detail {

ProcessCache<bool>& elevations()
{
    static ProcessCache<bool> cache;
    return cache;
}

ProcessCache<std::string>& paths()
{
    static ProcessCache<std::string> cache;
    return cache;
}

ProcessCache<std::string>& procArgs()
{
    static ProcessCache<std::string> cache;
    return cache;
}

// Starts behind the leading int, whose value is not read, and cuts at each NUL. Runs of NULs used
// as padding give empty pieces, which are dropped: after the int, "/bin/a", three NULs, "a" and a
// NUL give two tokens. A last piece without its NUL is left out, as is everything when the length
// is no more than the int.
std::vector<std::string> argumentTokens(const char* area, std::size_t length)
{
    std::vector<std::string> tokens;
    std::size_t start = sizeof(int);
    while (start < length) {
        const void* end = std::memchr(area + start, '\0', length - start);
        if (end == nullptr) break;
        const auto stop = static_cast<std::size_t>(static_cast<const char*>(end) - area);
        if (stop > start) tokens.emplace_back(area + start, stop - start);
        start = stop + 1;
    }
    return tokens;
}

// The strings /bin/a, a, -v, HOME=/r, x, --k=1 give "-v --k=1": the path is skipped by starting at
// 1, HOME=/r marks the start of the environment so x is dropped, and --k=1 is still taken. The
// program's name, a, is taken first and then skipped by the second loop.
std::string argumentText(const std::vector<std::string>& tokens)
{
    std::vector<const std::string*> taken;
    bool environmentReached = false;
    for (std::size_t index = 1; index < tokens.size(); ++index) {
        const std::string& token = tokens[index];
        if (token.find('=') != std::string::npos) {
            const auto hyphen = token.rfind('-');
            // The test for hyphen > 0 keeps the look at the preceding character inside the string.
            if (hyphen != std::string::npos && hyphen > 0 && token[hyphen - 1] == '-') {
                taken.push_back(&token);
            } else {
                environmentReached = true;
            }
        } else if (!environmentReached) {
            taken.push_back(&token);
        }
    }
    std::string text;
    for (std::size_t index = 1; index < taken.size(); ++index) {
        if (index > 1) text += ' ';
        text += *taken[index];
    }
    return text;
}

// Asks twice: without a buffer for the size needed, then with one of that size. Processes can
// start between the two calls, so ENOMEM begins again with a fresh size.
std::vector<macos::kinfo_proc> bsdProcessList()
{
    int name[] = {macos::CTL_KERN, macos::KERN_PROC, macos::KERN_PROC_ALL};
    for (;;) {
        std::size_t size = 0;
        if (macos::sysctl(name, 3, nullptr, &size, nullptr, 0) == -1) return {};
        std::vector<macos::kinfo_proc> records;
        try {
            records.resize(size / sizeof(macos::kinfo_proc));
        } catch (const std::bad_alloc&) {
            return {};
        }
        size = records.size() * sizeof(macos::kinfo_proc);
        if (macos::sysctl(name, 3, records.data(), &size, nullptr, 0) == -1) {
            if (errno == ENOMEM) continue;  // the table grew in between
            return {};
        }
        // The second call sets size to the bytes it filled, so this cuts off unused records when
        // the table has shrunk.
        records.resize(size / sizeof(macos::kinfo_proc));
        return records;
    }
}

} // namespace detail

int currentProcessId() { return macos::NSProcessInfoProcessIdentifier(); }

bool isProcessRunning(const int& pid) { return macos::NSRunningApplicationExistsWithProcessIdentifier(pid); }

bool determineElevation(const int& pid)
{
    macos::proc_bsdinfo record{};
    const int got = macos::proc_pidinfo(pid, macos::PROC_PIDTBSDINFO, 0, &record, sizeof record);
    if (got <= 0) {
        // Saved at once, since the calls that follow may change errno.
        const int error = errno;
        if (error == ESRCH) {
            detail::elevations().remove(pid);
            throw NonExistentProcessError(pid, "Will not proceed with process elevation determination.");
        }
        throw ProcessError("Failed to get process elevation on " + std::to_string(pid) + ", error: " +
                               systemText(error) + ".",
                           ProcessError::noExitCode);
    }
    if (detail::elevations().find(pid)) return detail::elevations()[pid];
    // The record starts zeroed, so a user id that a short answer did not fill would read as 0 and
    // report the process as elevated.
    if (static_cast<std::size_t>(got) < sizeof record) {
        throw ProcessError("Failed to get process elevation on " + std::to_string(pid) +
                               ", error: Too few bytes; expected " + std::to_string(sizeof record) + ", got " +
                               std::to_string(got) + ".",
                           ProcessError::noExitCode);
    }
    const bool elevated = record.pbi_uid == 0;
    detail::elevations().insert(pid, elevated);
    return elevated;
}

std::string processPath(const int& pid)
{
    char buffer[4096];
    const int got = macos::proc_pidpath(pid, buffer, sizeof buffer);
    if (got <= 0) {
        const int error = errno;
        if (error == ESRCH) {
            detail::paths().remove(pid);
            throw NonExistentProcessError(pid, "Will not proceed with process path determination.");
        }
        throw ProcessError("Failed to get process path on " + std::to_string(pid) + ", error: " + systemText(error) +
                               ".",
                           ProcessError::noExitCode);
    }
    // Reached once the system has answered for the pid, so a process reported as gone throws above
    // instead of getting its cached path.
    if (detail::paths().find(pid)) return detail::paths()[pid];
    // Built from the returned length, so the buffer need not end in a NUL.
    std::string path(buffer, static_cast<std::size_t>(got));
    detail::paths().insert(pid, path);
    return path;
}

std::string processArguments(const int& pid)
{
    int maximum = 0;
    std::size_t size = sizeof maximum;
    int limitName[] = {macos::CTL_KERN, macos::KERN_ARGMAX};
    if (macos::sysctl(limitName, 2, &maximum, &size, nullptr, 0) == -1) {
        const int error = errno;
        if (error == ESRCH) {
            detail::procArgs().remove(pid);
            throw NonExistentProcessError(pid, "Will not proceed with process arguments determination.");
        }
        throw ProcessError("Failed to get process information on " + std::to_string(pid) + ", error: " +
                               systemText(error) + ".",
                           ProcessError::noExitCode);
    }
    if (detail::procArgs().find(pid)) return detail::procArgs()[pid];

    // A limit of zero or less becomes 0; converting a negative int directly would ask for an
    // enormous area.
    const std::size_t capacity = maximum > 0 ? static_cast<std::size_t>(maximum) : 0;
    // The nothrow form returns null on failure, which lets the shortage be reported as a
    // ProcessError.
    std::unique_ptr<char[]> area(new (std::nothrow) char[capacity]);
    if (!area) {
        throw ProcessError("Failed to allocate arguments for process " + std::to_string(pid) + ", error " +
                               systemText(ENOMEM) + ".",
                           ProcessError::noExitCode);
    }
    int areaName[] = {macos::CTL_KERN, macos::KERN_PROCARGS2, pid};
    size = capacity;
    if (macos::sysctl(areaName, 3, area.get(), &size, nullptr, 0) == -1) {
        const int error = errno;
        throw ProcessError("Failed to get arguments for process " + std::to_string(pid) + ", error " +
                               systemText(error) + ".",
                           ProcessError::noExitCode);
    }
    // size now holds the bytes the system wrote, so the unfilled rest of the area is not parsed.
    const std::string text = detail::argumentText(detail::argumentTokens(area.get(), size));
    detail::procArgs().insert(pid, text);
    return text;
}

std::vector<ProcessInfo> processListings(service_message_interchange::ClientServiceInterface& service)
{
    const std::vector<macos::kinfo_proc> records = detail::bsdProcessList();
    std::vector<int> pids;
    pids.reserve(records.size());
    for (const auto& record : records) {
        // Pid 0 is left out of the request.
        if (record.kp_proc.p_pid > 0) pids.push_back(record.kp_proc.p_pid);
    }
    std::vector<ProcessInfo> listing;
    listing.reserve(records.size());
    // The listing can be shorter than the pids, because the service skips processes it cannot
    // describe; do not pair the two by index.
    service.describeProcesses(pids, listing);
    return listing;
}

} // namespace ulmora::operating_system
