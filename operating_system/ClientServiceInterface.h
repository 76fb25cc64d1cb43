#pragma once

#include "operating_system/internals/ProcessDetectorCommon.h"

#include <vector>

namespace ulmora::service_message_interchange {

// The client service's description of processes.
class ClientServiceInterface
{
public:
    virtual ~ClientServiceInterface() = default;

    // Appends one record per process of the list that can be described; a process that cannot be
    // described (gone, not accessible) is left out. The command of a record is the executable's path.
    virtual void describeProcesses(const std::vector<int>& pids,
                                   std::vector<operating_system::ProcessInfo>& processes) = 0;
};

// Describes the processes from the system's own process information, in the order of the list.
class LocalClientService : public ClientServiceInterface
{
public:
    void describeProcesses(const std::vector<int>& pids,
                           std::vector<operating_system::ProcessInfo>& processes) override;
};

} // namespace ulmora::service_message_interchange
