#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace ulmora::service_library {

// The environment of the installation and whether self-updates are enabled, read once per process
// from "environment.json" in the shared application-support root.
class EnvironmentSettings
{
public:
    enum class EnvironmentType : int32_t { Test = 0, Development = 1, Preproduction = 2, Production = 3 };

    EnvironmentSettings() = delete;

    // The most "environment.json" may hold, for every reader of it: it holds five members.
    static constexpr std::size_t maximumFileSize = 1u << 20;  // 1 MiB

    static EnvironmentType GetEnvironment();
    static bool IsProduction();
    static bool IsSelfUpdateEnabled();
    // "test", "dev", "preprod" or "prod".
    static std::string GetEnvironmentName();
    static void Initialize();

    static EnvironmentType environment;
    static bool selfUpdateEnabled;
    static std::once_flag onceFlag;

private:
    static void EnsureInitialized();
};

} // namespace ulmora::service_library
