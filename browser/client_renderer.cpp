#include "browser/client_renderer.h"

#include "common/ApplicationEnvironment.h"
#include "common/EnvironmentSettings.h"
#include "common/Logger.h"
#include "error_handling/TracedError.h"
#include "frontend_communication/SettingsData.h"
#include "fundamentals/ClientVersion.h"
#include "fundamentals/internals/Constants.h"
#include "fundamentals/internals/Singleton.h"
#include "preferences/internals/PreferenceFile.h"
#include "preferences/internals/Preferences.h"
#include "web/internals/JsonMessageBuilder.h"
#include "website_data/internals/WebCacheResources.h"

#include "include/cef_dom.h"
#include "include/wrapper/cef_message_router.h"

#include <Poco/Exception.h>

#include <mutex>
#include <utility>

namespace ulmora::browser {

const std::string kFocusedNodeChangedMessage = "ClientRenderer.FocusedNodeChanged";

namespace page_scripts {

namespace {

using web::JsonMessageBuilder;

// The quotes come with the result, so the callers add none around it: an empty text becomes "" and
// still leaves a valid script.
std::string literal(const std::string& text)
{
    return JsonMessageBuilder::JsonString(text).toString();
}

} // namespace

const std::vector<std::string>& FixedScripts()
{
    // Built once, on the first call, and kept for the life of the process, so the returned
    // reference stays valid.
    static const std::vector<std::string> scripts = {
        // window.open: a missing or falsy window name becomes the client's fixed name.
        R"JS((function () {
  var open = window.open;
  window.open = function (url, name, features) {
    return open(url, name ? name : 'ULMORA_FIXED_WINDOW_NAME_FOR_WINDOW_OPEN', features);
  };
})();)JS",
        // history.replaceState in a framed page first tells the parent window the old address and
        // the new one, resolved against the document; the state is replaced in every case.
        R"JS((function () {
  var replaceState = window.history.replaceState.bind(window.history);
  var anchor = document.createElement('a');
  window.history.replaceState = function (state, title, url) {
    var parent = window.parent;
    if (typeof url === 'string' && parent && parent !== window.self) {
      try {
        var currentUrl = window.location.href;
        anchor.href = url;
        parent.postMessage(JSON.stringify({
          action: 'injected.replaceStateHook',
          data: { currentUrl: currentUrl, newUrl: anchor.href },
          receiver: 'ulmoraClient'
        }), '*');
      } catch (e) {
      }
    }
    return replaceState(state, title, url);
  };
})();)JS",
        "window.ulmoraVersion = " + literal(fundamentals::client_version::versionText) + ";",
        "window.ulmoraFeatures = {menuMicroservice: true, friendSuggestions: true};",
    };
    return scripts;
}

std::string InitialDataScript(const InitialData& data)
{
    std::string script;
    script.reserve(160 + data.os.size() + data.environment.size() + data.settingsData.size() + data.userId.size() +
                   data.username.size() + data.avatar.size());
    script += "window.ulmoraInitData = {\"os\":";
    JsonMessageBuilder::appendString(script, data.os);
    script += ",\"environment\":";
    JsonMessageBuilder::appendString(script, data.environment);
    script += ",\"settingsData\":";
    script += data.settingsData;
    script += ",\"userData\":{\"userId\":";
    JsonMessageBuilder::appendString(script, data.userId);
    script += ",\"username\":";
    JsonMessageBuilder::appendString(script, data.username);
    script += ",\"avatar\":";
    JsonMessageBuilder::appendString(script, data.avatar);
    script += "}};";
    return script;
}

InitialData ReadInitialData()
{
    // One read of the data: each configuration file is looked at once for all its getters.
    const preferences::preference_file::Snapshot snapshot;
    const preferences::Preferences& preferences =
        fundamentals::Singleton<preferences::Preferences, std::mutex>::Instance();
    std::string settings = frontend_communication::SettingsData(preferences).toJson();
    const std::string userId = preferences.userId();
    const std::string username = preferences.username();

    std::string avatar;
    if (!username.empty()) {
        auto resources = website_data::WebCacheResources::CreateWebcacheForUserData(
            ApplicationEnvironment::GetWebcachePath(), website_data::usernameWebCacheEncode(username));
        resources->reload();
        avatar = resources->value("avatar/large");
    }

    InitialData data;
    data.os = fundamentals::constants::operatingSystemString;
    data.environment = service_library::EnvironmentSettings::GetEnvironmentName();
    data.settingsData = std::move(settings);
    data.userId = userId.empty() ? std::string("0") : userId;
    data.username = username;
    data.avatar = avatar;
    return data;
}

} // namespace page_scripts

namespace {

using service_library::Logger;

void evaluate(const scoped_refptr<CefV8Context>& context, const std::string& script)
{
    // Eval requires both out parameters. Neither is looked at, so a script that throws ends by
    // itself and the caller goes on to the next one.
    scoped_refptr<CefV8Value> result;
    scoped_refptr<CefV8Exception> exception;
    context->Eval(script, CefString(), 0, result, exception);
}

// The whole initial-data script, or "" with an Error line when reading the data failed: the page
// gets all of it or none of it.
std::string initialDataScript(const scoped_refptr<CefFrame>& frame)
{
    // Poco::Exception derives from std::exception, so its handler has to stand above the general
    // one to be reached. Anything thrown that matches none of the three travels on to the caller.
    try {
        return page_scripts::InitialDataScript(page_scripts::ReadInitialData());
    } catch (const Poco::Exception& exception) {
        Logger::ExceptionError(exception, "Initial data not set for the page at {}", frame->GetURL().ToString());
    } catch (const error_handling::TracedError& error) {
        Logger::Error("Initial data not set for the page at {}: {}", frame->GetURL().ToString(), error.message());
    } catch (const std::exception& exception) {
        Logger::Error("Initial data not set for the page at {}: {}", frame->GetURL().ToString(), exception.what());
    }
    return std::string();
}

// Injects the page scripts into every new context, runs the message router's renderer side and
// reports focus moves between editable and non-editable nodes.
class ClientRenderDelegate : public RendererClientApp::RenderDelegate
{
public:
    void OnWebKitInitialized(scoped_refptr<RendererClientApp> /*app*/) override
    {
        // The configuration has to match that of the router on the browser side, or the two would
        // not recognise each other's messages.
        messageRouter = CefMessageRouterRendererSide::Create(CefMessageRouterConfig());
    }

    void OnContextCreated(scoped_refptr<RendererClientApp> /*app*/, scoped_refptr<CefBrowser> browser,
                          scoped_refptr<CefFrame> frame, scoped_refptr<CefV8Context> context) override
    {
        for (const std::string& script : page_scripts::FixedScripts()) evaluate(context, script);
        // Read again for each context, iframes included, rather than kept from an earlier page.
        const std::string initialData = initialDataScript(frame);
        if (!initialData.empty()) evaluate(context, initialData);
        if (messageRouter) messageRouter->OnContextCreated(browser, frame, context);
    }

    void OnContextReleased(scoped_refptr<RendererClientApp> /*app*/, scoped_refptr<CefBrowser> browser,
                           scoped_refptr<CefFrame> frame, scoped_refptr<CefV8Context> context) override
    {
        // Lets the router cancel the queries still pending for this context.
        if (messageRouter) messageRouter->OnContextReleased(browser, frame, context);
    }

    void OnFocusedNodeChanged(scoped_refptr<RendererClientApp> /*app*/, scoped_refptr<CefBrowser> browser,
                              scoped_refptr<CefFrame> /*frame*/, scoped_refptr<CefDOMNode> node) override
    {
        const bool editable = node && node->IsEditable();
        // Compares states, not nodes: moving from one text field to another sends nothing, moving
        // from a text field to a button sends false. A null node counts as not editable, and as
        // the state starts out false, a first focus on a button sends nothing.
        if (editable == lastFocusedNodeEditable) return;
        lastFocusedNodeEditable = editable;
        if (!browser) return;
        scoped_refptr<CefProcessMessage> message = CefProcessMessage::Create(kFocusedNodeChangedMessage);
        message->GetArgumentList()->SetBool(0, editable);
        browser->SendProcessMessage(PID_BROWSER, message);
    }

    bool OnProcessMessageReceived(scoped_refptr<RendererClientApp> /*app*/, scoped_refptr<CefBrowser> browser,
                                  CefProcessId sourceProcess, scoped_refptr<CefProcessMessage> message) override
    {
        // False before the router exists or when the message is not one of its own, which lets
        // RendererClientApp offer it to the next delegate.
        return messageRouter && messageRouter->OnProcessMessageReceived(browser, sourceProcess, message);
    }

private:
    ~ClientRenderDelegate() override = default;

    // One state for the whole delegate, shared by the browsers of the process.
    bool lastFocusedNodeEditable = false;
    scoped_refptr<CefMessageRouterRendererSide> messageRouter;

    IMPLEMENT_REFCOUNTING(ClientRenderDelegate);
};

} // namespace

void CreateRenderDelegates(RendererClientApp::RenderDelegateSet& delegates)
{
    // The set's scoped_refptr holds the reference that keeps the delegate alive. A second call
    // would add a second delegate, since the set orders by address.
    delegates.insert(new ClientRenderDelegate());
}

} // namespace ulmora::browser
