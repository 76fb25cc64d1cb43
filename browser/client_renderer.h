#pragma once

#include "browser/renderer_client_app.h"

#include <string>
#include <vector>

namespace ulmora::browser {

// Tells the browser process whether the newly focused node is editable: [0] bool.
extern const std::string kFocusedNodeChangedMessage;

// Fills the application's delegate set; called once, when the render thread starts.
void CreateRenderDelegates(RendererClientApp::RenderDelegateSet& delegates);

// The scripts the render delegate evaluates in every new page context, main frame or not.
namespace page_scripts {

// The page's initial data, each text as read; settingsData is the settings object's JSON text.
struct InitialData
{
    std::string os;
    std::string environment;
    std::string settingsData;
    std::string userId;
    std::string username;
    std::string avatar;
};

// The window.open wrapper, the history.replaceState hook, the version and the feature flags, in
// the order they run.
const std::vector<std::string>& FixedScripts();

// The script that sets window.ulmoraInitData, run after the fixed scripts. Every text is a
// JavaScript string literal that yields it exactly; bytes that are not UTF-8 become U+FFFD where the
// script is decoded, inside their literal.
std::string InitialDataScript(const InitialData& data);

// The initial data of the signed-in user from the preferences and the user's web cache; throws
// what reading them throws.
InitialData ReadInitialData();

} // namespace page_scripts

} // namespace ulmora::browser
