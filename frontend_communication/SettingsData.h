#pragma once

#include "preferences/internals/Preferences.h"
#include "web/internals/JsonMessageBuilder.h"

#include <string>

namespace ulmora::frontend_communication {

// The settings object that pages receive: 24 values and 16 notification objects of two flags
// ("desktop" and "overlay"), read from the preferences, which it does not own.
class SettingsData
{
public:
    explicit SettingsData(const preferences::Preferences& preferences);

    // Adds the members to the target, replacing members of the same names. A getter's exception
    // leaves at once: the members added before it stay, the later ones are missing.
    void fillJson(web::JsonMessageBuilder::JsonObject& target) const;
    // The object's JSON text, as fillJson into an empty object and its toString give it, written
    // straight from the values. A getter's exception leaves at once.
    std::string toJson() const;

private:
    const preferences::Preferences& preferences_;
};

} // namespace ulmora::frontend_communication
