// The page scripts exactly as the render delegate evaluates them, run in two engines: headless
// Chromium, and the framework stand-in's. A main page with a sub-frame checks the window.open
// wrapper against a stub, the history.replaceState hook in the frame and in the top window, and
// that the initial data's texts arrive exactly. Both engines must give the same report.

#include "browser/client_renderer.h"

#include "fundamentals/ClientVersion.h"
#include "platform/cef/RenderProcess.h"
#include "tests/support/TestSupport.h"
#include "web/internals/JsonMessageBuilder.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/URI.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

using namespace ulmora;
using browser::page_scripts::InitialData;
using Poco::JSON::Array;
using Poco::JSON::Object;

// Every kind of text that must reach the page exactly; the bytes that are not UTF-8 (a lead byte
// before "(", a byte never used, an overlong form, an encoded surrogate, a cut-off sequence at the
// end) arrive as U+FFFD, one per maximal ill-formed part.
const std::string trickyText = "q\"b\\s\nl\r\t\x01\x7f </script><!-- \xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8 "
                               "\xE2\x80\xA9 \xC3(\xFF\xC0\xAF\xED\xA0\x80 \xE2\x80";
// Everything before the first ill-formed byte equals trickyText, so control characters,
// "</script>" and the two Unicode line separators must survive untouched. Of the rest, C3 before
// "(" gives one U+FFFD. FF, C0, AF, ED, A0 and 80 give one each, six in a row, because none of
// them can continue the byte before it. The closing E2 80 gives a single one, being the valid
// start of a longer sequence.
const std::string trickyArrives = "q\"b\\s\nl\r\t\x01\x7f </script><!-- \xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8 "
                                  "\xE2\x80\xA9 \xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                                  "\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD";
const std::string fixedName = "ULMORA_FIXED_WINDOW_NAME_FOR_WINDOW_OPEN";

// The tricky text takes two routes to the page: inside settings that JsonMessageBuilder has
// already turned into JSON, and as the plain user name. checkInitialData repeats these values, so
// change both together.
InitialData trickyData()
{
    web::JsonMessageBuilder::JsonObject settings;
    settings.addStringProperty("path", trickyText)
        .addBoolProperty("flag", true)
        .addNumericUnsignedProperty("volume", 50)
        .addNullableStringProperty("extrasPath", Poco::Optional<std::string>());
    InitialData data;
    data.os = "osx";
    data.environment = "dev";
    // This is JSON text, yet checkInitialData reads settingsData with getObject. The script must
    // therefore put it into the page as an object, not as a quoted string.
    data.settingsData = settings.toString();
    data.userId = "12345";
    data.username = trickyText;
    data.avatar = "file:///Users/Shared/WebCache/user-1/avatar%20large.png";
    return data;
}

// Every script the delegate evaluates in a new context, in its order.
std::vector<std::string> pageScripts()
{
    std::vector<std::string> scripts = browser::page_scripts::FixedScripts();
    // The initial data comes after the fixed scripts. Both tests take the order from this vector:
    // one evaluates it element by element, the other turns it into numbered script files.
    scripts.push_back(browser::page_scripts::InitialDataScript(trickyData()));
    return scripts;
}

// The page's own window.open, in place before the page scripts: it records what it is called with.
const char* const windowOpenStub = R"JS(
window.opened = [];
window.open = function (url, name, features) {
  function describe(value) { return value === undefined ? 'undefined' : typeof value + ':' + String(value); }
  window.opened.push([describe(url), describe(name), describe(features), arguments.length]);
  return 'window:' + String(name);
};
)JS";

// Runs in the main frame after the page scripts. The report is complete when the frame's own
// report arrives; in a browser it is written into the page, percent-encoded.
const char* const mainProbe = R"JS(
var report = { returned: [], posts: [] };
window.addEventListener('message', function (event) {
  if (typeof event.data === 'string') { report.posts.push(event.data); return; }
  if (!event.data || event.data.probe !== 'frame') return;
  report.frame = event.data;
  var out = typeof document.getElementById === 'function' ? document.getElementById('report') : null;
  if (out) out.textContent = 'REPORT:' + encodeURIComponent(JSON.stringify(report)) + ':END';
});
report.returned.push(window.open('https://example.com/a'));
report.returned.push(window.open('https://example.com/b', ''));
report.returned.push(window.open('https://example.com/c', null, 'width=100'));
report.returned.push(window.open('https://example.com/d', 0));
report.returned.push(window.open('https://example.com/e', false));
report.returned.push(window.open('https://example.com/f', 'x', 'noopener'));
report.opened = window.opened;
history.replaceState({ top: 1 }, 'top', 'sub/../main.html?top=1#t');
report.top = { href: location.href, state: JSON.stringify(history.state) };
report.version = window.ulmoraVersion;
report.features = JSON.stringify(window.ulmoraFeatures);
report.init = window.ulmoraInitData;
report.initKeys = Object.keys(window.ulmoraInitData).join();
report.userKeys = Object.keys(window.ulmoraInitData.userData).join();
)JS";

// Runs in the sub-frame after the page scripts.
const char* const frameProbe = R"JS(
(function () {
  var states = [];
  function record() { states.push({ href: location.href, state: JSON.stringify(history.state) }); }
  history.replaceState({ step: 1 }, 'one', 'sub/../frame.html?step=1#one'); record();
  history.replaceState({ step: 2 }, 'two'); record();
  history.replaceState({ step: 3 }, 'three', null); record();
  history.replaceState({ step: 4 }, 'four', '#four'); record();
  history.replaceState({ step: 5 }, 'five', ''); record();
  parent.postMessage({ probe: 'frame', states: states, version: window.ulmoraVersion,
                       features: JSON.stringify(window.ulmoraFeatures), init: window.ulmoraInitData }, '*');
})();
)JS";

// Builds the exact text the hook must post. It is compared as a string, so key order and the
// absence of spaces count. The addresses are inserted without escaping and must not contain quotes
// or backslashes.
std::string hookMessage(const std::string& currentUrl, const std::string& newUrl)
{
    return "{\"action\":\"injected.replaceStateHook\",\"data\":{\"currentUrl\":\"" + currentUrl + "\",\"newUrl\":\"" +
           newUrl + "\"},\"receiver\":\"ulmoraClient\"}";
}

// A null array gives an empty vector, so a list absent from the report shows up as a failed
// comparison with the expected elements and not as a null dereference.
std::vector<std::string> texts(const Array::Ptr& array)
{
    std::vector<std::string> out;
    for (size_t i = 0; array && i < array->size(); ++i) out.push_back(array->getElement<std::string>(i));
    return out;
}

// A failed ASSERT leaves only this function, so checkReport still goes on to the other frame. The
// trace adds `where` to each failure, because the same checks run for both frames.
void checkInitialData(const Object::Ptr& init, const std::string& where)
{
    SCOPED_TRACE(where);
    ASSERT_TRUE(init);
    EXPECT_EQ(init->getValue<std::string>("os"), "osx");
    EXPECT_EQ(init->getValue<std::string>("environment"), "dev");
    const Object::Ptr settings = init->getObject("settingsData");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->getValue<std::string>("path"), trickyArrives);
    EXPECT_TRUE(settings->getValue<bool>("flag"));
    EXPECT_EQ(settings->getValue<int>("volume"), 50);
    // The Optional without a value has to end as null, not as an empty string.
    EXPECT_TRUE(settings->isNull("extrasPath"));
    const Object::Ptr user = init->getObject("userData");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->getValue<std::string>("userId"), "12345");
    EXPECT_EQ(user->getValue<std::string>("username"), trickyArrives);
    // The "%20" must still be there: the address is passed on as text and not decoded on the way.
    EXPECT_EQ(user->getValue<std::string>("avatar"), "file:///Users/Shared/WebCache/user-1/avatar%20large.png");
}

// What both engines must report for the page at `base` + "main.html" with "frame.html" inside.
void checkReport(const std::string& json, const std::string& base)
{
    Object::Ptr report;
    try {
        // When evaluation fails, ScriptRunner::eval returns "<threw: ...>", which parse rejects.
        // JSON that is not an object, such as a list, parses but fails in extract. Either way FAIL
        // prints the received text and leaves checkReport before `report` is used.
        report = Poco::JSON::Parser().parse(json).extract<Object::Ptr>();
    } catch (const Poco::Exception& error) {
        FAIL() << "report is not a JSON object (" << error.displayText() << "): " << json;
    }

    // window.open: a missing or falsy name becomes the fixed name; URL and features pass unchanged.
    const std::vector<std::vector<std::string>> opened = {
        {"string:https://example.com/a", "string:" + fixedName, "undefined"},
        {"string:https://example.com/b", "string:" + fixedName, "undefined"},
        {"string:https://example.com/c", "string:" + fixedName, "string:width=100"},
        {"string:https://example.com/d", "string:" + fixedName, "undefined"},
        {"string:https://example.com/e", "string:" + fixedName, "undefined"},
        {"string:https://example.com/f", "string:x", "string:noopener"},
    };
    const Array::Ptr calls = report->getArray("opened");
    ASSERT_TRUE(calls);
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(calls->size(), opened.size());
    for (size_t i = 0; i < opened.size(); ++i) {
        const Array::Ptr call = calls->getArray(i);
        ASSERT_TRUE(call);
        // The stub records four items per call: URL, name, features and the number of arguments.
        ASSERT_EQ(call->size(), 4u);
        EXPECT_EQ(call->getElement<std::string>(0), opened[i][0]) << i;
        EXPECT_EQ(call->getElement<std::string>(1), opened[i][1]) << i;
        EXPECT_EQ(call->getElement<std::string>(2), opened[i][2]) << i;
        EXPECT_EQ(call->getElement<int>(3), 3) << i;
    }
    // The stub returns "window:" plus the name it was given, so these values show that the wrapper
    // hands the page function's result back to the caller.
    EXPECT_THAT(texts(report->getArray("returned")),
                testing::ElementsAre("window:" + fixedName, "window:" + fixedName, "window:" + fixedName,
                                     "window:" + fixedName, "window:" + fixedName, "window:x"));

    // replaceState: the frame posts the old and the resolved new address for each text URL (the
    // empty one included); the top window posts nothing; the state is replaced every time.
    EXPECT_THAT(texts(report->getArray("posts")),
                testing::ElementsAre(hookMessage(base + "frame.html", base + "frame.html?step=1#one"),
                                     hookMessage(base + "frame.html?step=1#one", base + "frame.html?step=1#four"),
                                     hookMessage(base + "frame.html?step=1#four", base + "frame.html?step=1")));
    const Object::Ptr top = report->getObject("top");
    ASSERT_TRUE(top);
    // The probe passed 'sub/../main.html?top=1#t'. The address is resolved against the page, so
    // "sub/.." cancels out and only the query and fragment are new.
    EXPECT_EQ(top->getValue<std::string>("href"), base + "main.html?top=1#t");
    EXPECT_EQ(top->getValue<std::string>("state"), "{\"top\":1}");
    const Object::Ptr frame = report->getObject("frame");
    ASSERT_TRUE(frame);
    const Array::Ptr states = frame->getArray("states");
    ASSERT_TRUE(states);
    // Five states stand against three posts, because steps 2 (no URL) and 3 (null) change the
    // state without an address and post nothing. Step 5 shows the two views differing: an empty
    // URL resolves to "frame.html?step=1" without the fragment, which is what the hook posts,
    // while location.href keeps "#four".
    const std::vector<std::pair<std::string, std::string>> expectedStates = {
        {base + "frame.html?step=1#one", "{\"step\":1}"},
        {base + "frame.html?step=1#one", "{\"step\":2}"},
        {base + "frame.html?step=1#one", "{\"step\":3}"},
        {base + "frame.html?step=1#four", "{\"step\":4}"},
        {base + "frame.html?step=1#four", "{\"step\":5}"},  // an empty URL leaves the address whole
    };
    ASSERT_EQ(states->size(), expectedStates.size());
    for (size_t i = 0; i < expectedStates.size(); ++i) {
        const Object::Ptr state = states->getObject(i);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->getValue<std::string>("href"), expectedStates[i].first) << i;
        EXPECT_EQ(state->getValue<std::string>("state"), expectedStates[i].second) << i;
    }

    // Version, features and the initial data, in the main frame and in the sub-frame.
    const std::string features = "{\"menuMicroservice\":true,\"friendSuggestions\":true}";
    // Taken from the client's own constant, so this check follows a version change without an edit
    // here.
    const std::string version = fundamentals::client_version::versionText;
    EXPECT_EQ(report->getValue<std::string>("version"), version);
    EXPECT_EQ(frame->getValue<std::string>("version"), version);
    // The probes send the features through JSON.stringify, so this compares text, and the order of
    // the keys is part of it.
    EXPECT_EQ(report->getValue<std::string>("features"), features);
    EXPECT_EQ(frame->getValue<std::string>("features"), features);
    // Object.keys lists the keys in the order they were added, and join() puts commas between
    // them. An extra or reordered key fails here, which checkInitialData would not notice as it
    // looks keys up by name.
    EXPECT_EQ(report->getValue<std::string>("initKeys"), "os,environment,settingsData,userData");
    EXPECT_EQ(report->getValue<std::string>("userKeys"), "userId,username,avatar");
    checkInitialData(report->getObject("init"), "main frame");
    checkInitialData(frame->getObject("init"), "sub-frame");
}

// Hands every context the scripts as the render delegate evaluates them; the main frame gets the
// window.open stub first.
class ScriptRunner : public CefApp, public CefRenderProcessHandler
{
public:
    // One object is both the application and its render process handler, so OnContextCreated below
    // is reached through the pointer returned here.
    scoped_refptr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }
    // The results of eval are dropped: a script that throws does not keep the later ones from
    // running, and its effect shows only in the report. The sub-frame gets no stub, as its probe
    // never calls window.open.
    void OnContextCreated(scoped_refptr<CefBrowser>, scoped_refptr<CefFrame> frame,
                          scoped_refptr<CefV8Context> context) override
    {
        if (frame->IsMain()) eval(context, windowOpenStub);
        for (const std::string& script : pageScripts()) eval(context, script);
    }
    // Failure comes back as text and not as a C++ exception. A script that succeeds without a
    // result object gives an empty string, which checkReport also refuses as JSON.
    static std::string eval(const scoped_refptr<CefV8Context>& context, const std::string& code)
    {
        scoped_refptr<CefV8Value> result;
        scoped_refptr<CefV8Exception> exception;
        if (!context->Eval(code, CefString(), 0, result, exception)) {
            return "<threw: " + (exception ? exception->GetMessage().ToString() : std::string()) + ">";
        }
        return result ? result->GetStringValue().ToString() : std::string();
    }
    // Supplies the reference counting that scoped_refptr relies on. The object deletes itself with
    // its last reference, so create it with new and never on the stack.
    IMPLEMENT_REFCOUNTING(ScriptRunner);
};

// Drives a render process object directly: each new context gets the page scripts through
// ScriptRunner and then its probe, and the finished report is read back by evaluating one more
// expression.
TEST(PageScripts, StandInEngine)
{
    // Keep the final slash: checkReport appends "main.html" and "frame.html" directly.
    const std::string base = "file:///pages/";
    scoped_refptr<ScriptRunner> runner(new ScriptRunner());
    std::vector<const char*> argv = {"renderer", "--type=renderer"};
    auto line = CefCommandLine::CreateCommandLine();
    line->InitFromArgv(static_cast<int>(argv.size()), argv.data());
    cef_runtime::RenderProcess process(runner.get(), line);
    // Outgoing packets are accepted and dropped, since this test has no browser process to receive
    // them.
    process.SetOutgoing([](const cef_runtime::wire::Packet&) { return true; });
    process.Start();
    process.CreateBrowser(1);
    // The main frame comes first, because its probe installs the message listener that the
    // sub-frame's probe and the replaceState hook post to.
    process.CreateContext(1, 1, true, base + "main.html", mainProbe);
    process.CreateContext(1, 2, false, base + "frame.html", frameProbe);
    // postMessage delivers later, not during the call. Until the pending tasks have run, the
    // report has neither its "posts" nor its "frame" part.
    process.RunPendingTasks();

    // `report` is a global variable of mainProbe, so it can be read from the context by name. The
    // percent-encoded copy in the page is needed only for a real browser.
    const std::string report = ScriptRunner::eval(process.GetFrame(1, 1)->GetV8Context(), "JSON.stringify(report)");
    checkReport(report, base);
}

// Returns the first match in PATH order, or an empty string if there is none or PATH is unset.
// With "/usr/bin:/bin" it tries "/usr/bin/chromium", then "/bin/chromium". Empty entries are
// passed over, as they would give "/chromium".
std::string findChromium()
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/chromium";
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::string();
}

// Writes the same scripts and probes as files, lets the browser load them as a page, and takes the
// report out of the document it prints.
TEST(PageScripts, Chromium)
{
    const std::string chromium = findChromium();
    if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/setup installs Debian's chromium)";

    const std::string folder = test::ScratchDir("pages");
    std::string tags;
    const std::vector<std::string> scripts = pageScripts();
    // One file per script keeps them independent, as in ScriptRunner: an exception in one does not
    // stop the next. It also keeps "</script>" inside the data away from the HTML parser, which
    // would end an inline script there.
    for (size_t i = 0; i < scripts.size(); ++i) {
        const std::string name = "page-script-" + std::to_string(i) + ".js";
        test::WriteFile(folder + "/" + name, scripts[i]);
        tags += "<script src=\"" + name + "\"></script>\n";
    }
    test::WriteFile(folder + "/stub.js", windowOpenStub);
    test::WriteFile(folder + "/main-probe.js", mainProbe);
    test::WriteFile(folder + "/frame-probe.js", frameProbe);
    // Plain script tags run in document order: stub, page scripts, probe. The probe's listener
    // thus exists before the iframe loads, and the <pre> it fills is there by the time the frame's
    // message arrives. The charset makes the browser read the scripts as UTF-8.
    test::WriteFile(folder + "/main.html", "<!doctype html>\n<html><head><meta charset=\"utf-8\">\n"
                                           "<script src=\"stub.js\"></script>\n" + tags +
                                               "<script src=\"main-probe.js\"></script>\n</head>\n"
                                               "<body><pre id=\"report\"></pre><iframe src=\"frame.html\"></iframe>"
                                               "</body></html>\n");
    test::WriteFile(folder + "/frame.html", "<!doctype html>\n<html><head><meta charset=\"utf-8\">\n" + tags +
                                                "<script src=\"frame-probe.js\"></script>\n</head><body></body>"
                                                "</html>\n");

    std::vector<std::string> command = {chromium,
                                        "--headless",
                                        "--disable-gpu",
                                        "--no-first-run",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--user-data-dir=" + test::ScratchDir("chromium-profile")};
    // Chromium refuses to start as root while its sandbox is on.
    if (test::IsRoot()) command.push_back("--no-sandbox");
    // The time budget is virtual: it lets the frame load and its messages arrive before --dump-dom
    // prints the document.
    command.insert(command.end(), {"--virtual-time-budget=10000", "--dump-dom", "file://" + folder + "/main.html"});
    const auto result = test::RunProgram(command, {}, 90);

    // The probe's own source contains the same marker but is loaded from a file, so the printed
    // document holds it only where the report was written.
    const size_t start = result.output.find("REPORT:");
    // encodeURIComponent also escapes ":", so ":END" cannot occur inside the report. If the first
    // search found nothing, this one starts at npos and finds nothing either.
    const size_t end = result.output.find(":END", start);
    ASSERT_TRUE(start != std::string::npos && end != std::string::npos)
        << "no report from chromium (exit " << result.exitCode << "):\n" << result.output;
    std::string report;
    // 7 is the length of "REPORT:". For "REPORT:%7B%7D:END", start is 0 and end is 13, so the six
    // characters "%7B%7D" are decoded to "{}". decode appends to its second argument, which
    // therefore starts empty.
    Poco::URI::decode(result.output.substr(start + 7, end - start - 7), report);
    // The folder must be an absolute path without characters a browser percent-encodes, or
    // location.href would not match this base.
    checkReport(report, "file://" + folder + "/");
}

} // namespace
