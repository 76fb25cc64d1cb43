#include "browser/renderer_client_app.h"

#include "browser/PageText.h"
#include "browser/UCefIPC.h"
#include "browser/cef_v8handler.h"
#include "browser/client_renderer.h"
#include "common/Logger.h"
#include "fundamentals/internals/Constants.h"
#include "fundamentals/internals/UlmoraClientLogger.h"
#include "operating_system/internals/ProcessDetectorCommon.h"
#include "preferences/internals/EnvironmentPreferences.h"

#include <Poco/Delegate.h>

#include <exception>
#include <mutex>
#include <stdexcept>

namespace ulmora::fundamentals::string_algorithms {

// The names become part of log file names. The switch has no default, so a compiler can warn when
// a new enumerator is left out; a value outside the enumeration, such as 7, ends in the
// logic_error with "RendererId(7)" in its text.
template <> std::string toString<browser::RendererId>(const browser::RendererId& value)
{
    switch (value) {
    case browser::RendererId::MainWindow: return "MainWindow";
    case browser::RendererId::FriendsWindow: return "FriendsWindow";
    case browser::RendererId::Gpu: return "Gpu";
    case browser::RendererId::Notifications: return "Notifications";
    }
    throw std::logic_error("Unrecognised conversion of the strong enumeration type RendererId(" +
                           std::to_string(static_cast<int32_t>(value)) + ") to its weak type mapping.");
}

} // namespace ulmora::fundamentals::string_algorithms

namespace ulmora::browser {

namespace {

using service_library::Logger;
namespace string_algorithms = fundamentals::string_algorithms;
namespace renderer_names = fundamentals::constants::renderer;

const char* const loggerName = "client_renderer";
const char* const gpuProcessType = "gpu-process";

// One flag for the process, shared by the GPU trigger and the main-frame trigger, so whichever
// succeeds first settles the log file.
std::once_flag processIdentifiedFlag;

// Moves the process's log into the file of what it serves; only the first call has an effect.
// A call that throws leaves the flag unset, so the next trigger tries again.
void processIdentified(RendererId id)
{
    std::call_once(processIdentifiedFlag, [id] {
        // Returning normally sets the flag as well: a process first identified as Notifications
        // keeps its present log, and a main window created in it later does not switch it.
        if (id == RendererId::Notifications) return;
        const std::string name = string_algorithms::toString(id);
        // Written before the switch, so the old log says where the story continues; the line after
        // the switch opens the new file, for example ClientHelper-Gpu.log.
        Logger::Info("Identified process with pid {} as {}, switching to own log file.",
                     operating_system::currentProcessId(), name);
        fundamentals::ChangeUlmoraClientLogger(loggerName, "ClientHelper-" + name + ".log",
                                               preferences::environment_preferences::GetLoggerConfig());
        Logger::Info("Process with pid {} identified as {} starting to log to own file.",
                     operating_system::currentProcessId(), name);
    });
}

RendererId identifyWindow(const std::string& url)
{
    // Compares the very end of the URL, so a query or fragment counts: an address ending in
    // main.html gives MainWindow, one ending in main.html?a=1 falls through to FriendsWindow, as
    // does every other page.
    if (string_algorithms::endsWith(url, "main.html")) return RendererId::MainWindow;
    if (string_algorithms::endsWith(url, "notifications.html")) return RendererId::Notifications;
    return RendererId::FriendsWindow;
}

std::string urlOf(const scoped_refptr<CefFrame>& frame)
{
    return frame ? frame->GetURL().ToString() : std::string("none");
}

int identifierOf(const scoped_refptr<CefBrowser>& browser)
{
    // 0 stands for no browser, so that log lines can be written without a check at each call.
    return browser ? browser->GetIdentifier() : 0;
}

// No exception leaves a callback into the framework: the callback ends where it was thrown.
template <typename Body>
void contained(const char* callback, Body&& body)
{
    // The body runs at once, inside this call, so lambdas may capture the callback's parameters by
    // reference. Results have to leave through a captured variable, because a return in the body
    // ends just the lambda.
    try {
        body();
    } catch (const std::exception& exception) {
        Logger::Error("Exception in {}: {}", callback, exception.what());
    } catch (...) {
        Logger::Error("Unknown exception in {}", callback);
    }
}

} // namespace

RendererClientApp::RendererClientApp() = default;
// Defined here and not in the header, where UCefIPCRenderer and UCefV8Handler are merely declared;
// releasing the records needs the complete types.
RendererClientApp::~RendererClientApp() = default;

void RendererClientApp::OnBeforeCommandLineProcessing(const CefString& processType,
                                                      scoped_refptr<CefCommandLine> /*commandLine*/)
{
    contained("OnBeforeCommandLineProcessing", [&] {
        // A GPU process loads no page, so its type on the command line is what identifies it.
        // Render processes wait for the URL of their first main frame in contextCreated.
        if (processType == CefString(gpuProcessType)) processIdentified(RendererId::Gpu);
    });
}

void RendererClientApp::OnRenderThreadCreated(scoped_refptr<CefListValue> /*extraInfo*/)
{
    contained("OnRenderThreadCreated", [&] {
        Logger::Info("OnRenderThreadCreated");
        // Until this has run the set is empty, and the delegate loops in the other callbacks do
        // nothing.
        CreateRenderDelegates(renderDelegates);
    });
}

void RendererClientApp::OnWebKitInitialized()
{
    contained("OnWebKitInitialized", [&] {
        Logger::Info("WebKit was sucessfully initialized");
        // The loop runs over a copy of the set, here and in the other callbacks. The copy holds
        // references and its iterators stay valid even if a delegate's call changes
        // renderDelegates.
        for (const auto& delegate : RenderDelegateSet(renderDelegates)) delegate->OnWebKitInitialized(this);
    });
}

void RendererClientApp::OnBrowserDestroyed(scoped_refptr<CefBrowser> browser)
{
    contained("OnBrowserDestroyed", [&] {
        auto record = findRecord(browser);
        if (record == browserIpcs.end()) return;
        Logger::Info("Destroying browser {} in OnBrowserDestroyed", identifierOf(browser));
        // Drops the record's references to the browser, the event and the handler together.
        browserIpcs.erase(record);
    });
}

scoped_refptr<CefLoadHandler> RendererClientApp::GetLoadHandler()
{
    scoped_refptr<CefLoadHandler> handler;
    contained("GetLoadHandler", [&] {
        for (const auto& delegate : RenderDelegateSet(renderDelegates)) {
            // The first delegate with a handler wins, in the set's address order. With none, the
            // result stays null.
            handler = delegate->GetLoadHandler(this);
            if (handler) return;
        }
    });
    return handler;
}

void RendererClientApp::OnContextCreated(scoped_refptr<CefBrowser> browser, scoped_refptr<CefFrame> frame,
                                         scoped_refptr<CefV8Context> context)
{
    contained("OnContextCreated", [&] { contextCreated(browser, frame, context); });
}

void RendererClientApp::contextCreated(scoped_refptr<CefBrowser> browser, scoped_refptr<CefFrame> frame,
                                       scoped_refptr<CefV8Context> context)
{
    if (!browser || !frame || !context) return;
    const bool isMain = frame->IsMain();
    // A main frame alone identifies the process, since an iframe's address says nothing about the
    // window it sits in.
    if (isMain) {
        // A failed switch of the log file must not cost the page its functions and its channel.
        contained("OnContextCreated", [&] { processIdentified(identifyWindow(frame->GetURL().ToString())); });
    }

    // Delegates see iframe contexts too, and they run before the native functions are put on the
    // window below.
    for (const auto& delegate : RenderDelegateSet(renderDelegates)) delegate->OnContextCreated(this, browser, frame, context);

    if (!isMain) {
        Logger::Info("Context created for iframe with URL {}", frame->GetURL().ToString());
        return;
    }

    // From here on the context belongs to a main frame. The event and the handler are made as a
    // pair and go into one record.
    auto ipc = std::make_shared<UCefIPCRenderer>();
    scoped_refptr<UCefV8Handler> handler(new UCefV8Handler(browser, context));

    scoped_refptr<CefV8Value> window = context->GetGlobal();
    for (const std::string* name : {&renderer_names::registerCallbackWithNative, &renderer_names::sendToClient,
                                    &renderer_names::ulmoraLog}) {
        // A property the window already has under this name is left alone. The functions share one
        // handler, whose Execute receives the name of the function called.
        if (!window->HasValue(*name)) {
            window->SetValue(*name, CefV8Value::CreateFunction(*name, handler.get()), V8_PROPERTY_ATTRIBUTE_NONE);
        }
    }

    // The Poco delegate stores a plain pointer and takes no reference. The record keeps the
    // handler alive next to the event that calls it, so the two must be stored and dropped
    // together.
    ipc->messageFromBrowserReceived += Poco::delegate(handler.get(), &UCefV8Handler::onMessageFromBrowserReceived);

    const int identifier = browser->GetIdentifier();
    for (const auto& record : browserIpcs) {
        // Keeps the list at one record per browser identifier; findRecord relies on this when it
        // returns the first match.
        if (record.browser->GetIdentifier() == identifier) {
            Logger::Error("Refusing to create browser ipc {} because one already exists", identifier);
            return;
        }
    }

    Logger::Info("Creating browser ipc {} (URL: {}) in OnContextCreated", identifier, frame->GetURL().ToString());
    browserIpcs.push_back(BrowserIPC{browser, ipc, handler});

    // Comes after the record is stored, because setDocumentReady looks it up and does nothing
    // without it.
    bindDocumentReady(frame, context);
}

void RendererClientApp::bindDocumentReady(scoped_refptr<CefFrame> frame, scoped_refptr<CefV8Context> context)
{
    const std::string& name = renderer_names::onDomReady;
    scoped_refptr<CefV8Value> window = context->GetGlobal();
    if (!window->HasValue(name)) {
        scoped_refptr<FrameLoadEndV8Handler> handler(new FrameLoadEndV8Handler(this, frame));
        window->SetValue(name, CefV8Value::CreateFunction(name, handler.get()), V8_PROPERTY_ATTRIBUTE_NONE);
    }

    // The event calls the page function, which leads through FrameLoadEndV8Handler::Execute to
    // setDocumentReady and on to the browser process. The name is pasted in as code, so it has to
    // be a valid JavaScript identifier.
    const std::string listener =
        "window.addEventListener('DOMContentLoaded', function() { window." + name + "(); } );";
    scoped_refptr<CefV8Value> result;
    scoped_refptr<CefV8Exception> exception;
    // Eval returns false when the script does not compile or throws. That is logged and no more:
    // the record and the page functions stay in place.
    if (!context->Eval(listener, CefString(), 0, result, exception)) {
        Logger::Warning("Failed injecting DOMContentLoaded listener");
    }
}

void RendererClientApp::OnContextReleased(scoped_refptr<CefBrowser> browser, scoped_refptr<CefFrame> frame,
                                          scoped_refptr<CefV8Context> context)
{
    contained("OnContextReleased", [&] {
        Logger::Info("OnContextReleased for browser {} and frame with URL: {}", identifierOf(browser), urlOf(frame));
        // Delegates hear of the release first, while the record still exists.
        for (const auto& delegate : RenderDelegateSet(renderDelegates)) {
            delegate->OnContextReleased(this, browser, frame, context);
        }
        for (auto record = browserIpcs.begin(); record != browserIpcs.end(); ++record) {
            scoped_refptr<CefV8Context> registered = record->handler->callbackContext();
            // The browser alone is not enough, since its iframes release contexts too. The record
            // goes when the released context is the one in which the page registered its callback;
            // a record with no callback yet has a null context and is passed over.
            if (registered && record->browser->IsSame(browser) && registered->IsSame(context)) {
                Logger::Info("Destroying browser ipc {} in OnContextReleased", identifierOf(browser));
                browserIpcs.erase(record);
                // erase invalidates the iterator, so the loop must not go on to its increment.
                break;
            }
        }
    });
}

void RendererClientApp::OnUncaughtException(scoped_refptr<CefBrowser> browser, scoped_refptr<CefFrame> frame,
                                            scoped_refptr<CefV8Context> /*context*/,
                                            scoped_refptr<CefV8Exception> exception,
                                            scoped_refptr<CefV8StackTrace> stackTrace)
{
    contained("OnUncaughtException", [&] {
        std::string stack;
        // A missing trace counts as zero frames and leaves the stack text empty.
        const int frames = stackTrace ? stackTrace->GetFrameCount() : 0;
        for (int index = 0; index < frames; ++index) {
            scoped_refptr<CefV8StackFrame> stackFrame = stackTrace->GetFrame(index);
            if (!stackFrame) continue;
            // One line per frame, innermost first: index, script, line and function, such as
            // "0.app.js:12 load".
            stack += std::to_string(index) + "." + stackFrame->GetScriptName().ToString() + ":" +
                     std::to_string(stackFrame->GetLineNumber()) + " " + stackFrame->GetFunctionName().ToString() +
                     "\n";
        }
        Logger::Warning("Uncaught exception in V8! Browser: {}; URL: {}; Exception: {} in {}:{}, StackTrace:\n{}",
                        identifierOf(browser), urlOf(frame),
                        exception ? exception->GetMessage().ToString() : std::string(),
                        exception ? exception->GetScriptResourceName().ToString() : std::string(),
                        exception ? exception->GetLineNumber() : 0, stack);
    });
}

void RendererClientApp::OnFocusedNodeChanged(scoped_refptr<CefBrowser> browser, scoped_refptr<CefFrame> frame,
                                             scoped_refptr<CefDOMNode> node)
{
    contained("OnFocusedNodeChanged", [&] {
        // A null node means that nothing has focus any more. It is passed on to the delegates all
        // the same, so they must expect null.
        if (!node) {
            Logger::Debug("All elements are defocused in for URL: {}", urlOf(frame));
        } else {
            const CefRect bounds = node->GetElementBounds();
            Logger::Debug("FocusNodeChanged in frame with URL '{}', selected node is '{}' in location ({},{}) with "
                          "size {}x{}",
                          urlOf(frame), node->GetName().ToString(), bounds.x, bounds.y, bounds.width, bounds.height);
        }
        for (const auto& delegate : RenderDelegateSet(renderDelegates)) {
            delegate->OnFocusedNodeChanged(this, browser, frame, node);
        }
    });
}

bool RendererClientApp::OnProcessMessageReceived(scoped_refptr<CefBrowser> browser, CefProcessId sourceProcess,
                                                 scoped_refptr<CefProcessMessage> message)
{
    bool handled = false;
    contained("OnProcessMessageReceived", [&] {
        if (!browser || !message) return;
        const std::string name = message->GetName().ToString();
        const char* const source = sourceProcess == PID_BROWSER ? "browser" : "renderer";
        scoped_refptr<CefFrame> mainFrame = browser->GetMainFrame();
        const std::string mainUrl = mainFrame ? mainFrame->GetURL().ToString() : std::string("none");
        if (!Logger::IsDebugEnabled()) {
            Logger::Info("Received message: '{}', from '{}' process, to browser with ID: {} with main URL '{}'", name,
                         source, browser->GetIdentifier(), mainUrl);
        } else {
            std::string parameters = "[";
            scoped_refptr<CefListValue> arguments = message->GetArgumentList();
            const size_t count = arguments ? arguments->GetSize() : 0;
            for (size_t index = 1; index < count; ++index) {
                scoped_refptr<CefValue> value = arguments->GetValue(index);
                parameters += (value ? PageTextForLog(value->GetString().ToString()) : std::string()) + ", ";
            }
            parameters += "]";
            Logger::Debug("Received message: '{}' with params {}, from '{}' process, to browser with ID: {} with main "
                          "URL '{}'",
                          name, parameters, source, browser->GetIdentifier(), mainUrl);
        }

        auto record = findRecord(browser);
        if (record == browserIpcs.end()) return;
        // The event runs the V8 handler, which only posts tasks; hold the event for the notification.
        std::shared_ptr<UCefIPCRenderer> ipc = record->ipc;
        scoped_refptr<CefProcessMessage> notified = message;
        ipc->messageFromBrowserReceived.notify(this, notified);

        for (const auto& delegate : RenderDelegateSet(renderDelegates)) {
            if (delegate->OnProcessMessageReceived(this, browser, sourceProcess, message)) {
                handled = true;
                return;
            }
        }
    });
    return handled;
}

void RendererClientApp::setDocumentReady(scoped_refptr<CefFrame> frame)
{
    if (!frame) return;
    Logger::Info("Document ready for URL: {}", frame->GetURL().ToString());
    scoped_refptr<CefBrowser> browser = frame->GetBrowser();
    // The frame's browser leads to the record whose event object sends the notice; after the
    // record has been dropped, nothing is sent.
    auto record = findRecord(browser);
    if (record == browserIpcs.end()) return;
    record->ipc->dispatchDocumentReady(browser, frame->GetURL().ToString());
}

// Returns end() for a null browser or one without a record, so callers must check before they
// dereference. The iterator is good until the next push_back or erase on browserIpcs.
std::vector<RendererClientApp::BrowserIPC>::iterator RendererClientApp::findRecord(scoped_refptr<CefBrowser> browser)
{
    if (!browser) return browserIpcs.end();
    for (auto record = browserIpcs.begin(); record != browserIpcs.end(); ++record) {
        // IsSame compares the browsers behind the references, as CEF may hand out different
        // wrapper objects for one browser.
        if (record->browser->IsSame(browser)) return record;
    }
    return browserIpcs.end();
}

// The frame is kept because Execute is not told which frame its call came from.
FrameLoadEndV8Handler::FrameLoadEndV8Handler(RendererClientApp* application_, scoped_refptr<CefFrame> frame_)
    : application(application_), frame(frame_)
{
}

bool FrameLoadEndV8Handler::Execute(const CefString& name, scoped_refptr<CefV8Value> /*object*/,
                                    const CefV8ValueList& /*arguments*/, scoped_refptr<CefV8Value>& /*retval*/,
                                    CefString& /*exception*/)
{
    // False tells CEF that the call was not handled. After true with retval left unset, the page
    // script gets undefined.
    if (name != CefString(renderer_names::onDomReady)) return false;
    application->setDocumentReady(frame);
    return true;
}

} // namespace ulmora::browser
