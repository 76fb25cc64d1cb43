#pragma once

#include "common/Logger.h"
#include "preferences/internals/IPreference.h"
#include "preferences/internals/osx/PreferenceImpl.h"

#include <Poco/Exception.h>

#include <string>

namespace ulmora::preferences {

// A store of values of type T in the platform store, under the scope name the storage policy P
// gives. POCO exceptions of the platform store become log lines: a failed write is reported as not
// stored, a failed read as not found.
template <typename T, typename P>
class PreferenceImpl : public IPreference<T>, public P
{
public:
    bool write(const std::string& key, const T& value) override
    {
        try {
            UserSettingsHelper::SetValue(this->storage(), key, value);
            return true;
        } catch (const Poco::Exception& error) {
            service_library::Logger::Error("Could not write preference for key= {}, exception= {}.", key,
                                           error.what());
            return false;
        }
    }

    void remove(const std::string& key) override
    {
        try {
            UserSettingsHelper::DeleteValue(this->storage(), key);
        } catch (const Poco::Exception& error) {
            service_library::Logger::ExceptionError(error, "Could not remove preference for key= {}", key);
        }
    }

    bool read(const std::string& key, T& value) const override
    {
        try {
            return UserSettingsHelper::GetValue(this->storage(), key, value);
        } catch (const Poco::Exception& error) {
            service_library::Logger::Info("Could not read preference for key: {}, exception= {}.", key,
                                          error.what());
            return false;
        }
    }
};

} // namespace ulmora::preferences
