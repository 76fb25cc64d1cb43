#pragma once

#include "common/Logger.h"
#include "tests/support/TestSupport.h"

#include <string>
#include <vector>

namespace ulmora::test {

// Starts the process's logger for a test (version "1.0.0.0", build "test") with the channels and
// level given; its memory buffer then holds the test's lines. The file is <HOME>/logs/test.log
// unless named: a child that drops to uid 65534 needs one in a folder it may write to.
inline void StartTestLogger(const std::vector<std::string>& channels = {}, int level = 7,
                            const std::string& file = LogFolder() + "/test.log")
{
    service_library::Logger::Start("test", file, "1.0.0.0", "test", channels, level);
}

} // namespace ulmora::test
