/*
 * Builds process records by asking the operating_system functions about one pid after another,
 * dropping a pid when a question fails.
 */
#include "operating_system/ClientServiceInterface.h"

namespace ulmora::service_message_interchange {

void LocalClientService::describeProcesses(const std::vector<int>& pids,
                                           std::vector<operating_system::ProcessInfo>& processes)
{
    for (const int pid : pids) {
        try {
            std::string command = operating_system::processPath(pid);
            std::string arguments = operating_system::processArguments(pid);
            const bool elevated = operating_system::determineElevation(pid);
            // Appended after all three answers are in, so a process that exits midway leaves no
            // partial record.
            processes.emplace_back(pid, command, arguments, elevated);
        } catch (const error_handling::TracedError&) {
            // Gone or not accessible: not described.
        }
    }
}

} // namespace ulmora::service_message_interchange
