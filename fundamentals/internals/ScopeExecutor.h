#pragma once

#include "common/Logger.h"

#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace ulmora::fundamentals {

class ScopeTimer;

// A named action that runs when the executor goes out of scope, also while an exception unwinds
// the scope. Whatever the action throws is logged and kept inside the destructor.
class ScopeExecutor
{
public:
    ScopeExecutor(std::string name, std::function<void()> action)
        : name_(std::move(name)), action_(std::move(action))
    {
    }

    ScopeExecutor(const ScopeExecutor&) = delete;
    ScopeExecutor& operator=(const ScopeExecutor&) = delete;
    ScopeExecutor(ScopeExecutor&&) = delete;
    ScopeExecutor& operator=(ScopeExecutor&&) = delete;

    ~ScopeExecutor()
    {
        using service_library::Logger;
        Logger::Debug("Executing '{}'.", name_);
        try {
            action_();  // an empty action throws std::bad_function_call
        } catch (const std::exception& error) {
            Logger::Error("Error while destroying '{}': {}", name_, error.what());
        } catch (...) {
            Logger::Error("Unknown error while destroying '{}'!", name_);
        }
    }

private:
    friend class ScopeTimer;  // the timer's action reads the name it was given

    std::string name_;
    std::function<void()> action_;
};

} // namespace ulmora::fundamentals
