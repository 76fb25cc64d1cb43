// The page prelude: the little DOM that pages here have.
#include "tests/platform/cef/RenderFixture.h"

#include "platform/cef/Prelude.h"

namespace ulmora::test {
namespace {

TEST(ResolveUrl, ReferencesAgainstABase)
{
    // The base has a directory, a page, a query and a fragment, so each case shows which of these
    // parts a reference keeps.
    const std::string base = "https://shop.test/a/b/page.html?q=1#top";
    // The base directory is /a/b/, so the third ".." in "../../../beyond" has nothing left to
    // remove and stays at the root. A query alone keeps the page and replaces the old query, and
    // an empty reference drops only the fragment. A reference with its own scheme ignores the
    // base, though dot segments are still removed from an http path.
    struct Case
    {
        const char* reference;
        const char* expected;
    } cases[] = {
        {"other.html", "https://shop.test/a/b/other.html"},
        {"../up", "https://shop.test/a/up"},
        {"../../../beyond", "https://shop.test/beyond"},
        {"./x/./y/../z", "https://shop.test/a/b/x/z"},
        {"/root", "https://shop.test/root"},
        {"//cdn.test/lib.js", "https://cdn.test/lib.js"},
        {"?p=2", "https://shop.test/a/b/page.html?p=2"},
        {"#frag", "https://shop.test/a/b/page.html?q=1#frag"},
        {"", "https://shop.test/a/b/page.html?q=1"},
        {"dir/", "https://shop.test/a/b/dir/"},
        {"http://other.test/x/../y", "http://other.test/y"},
        {"mailto:someone@shop.test", "mailto:someone@shop.test"},
    };
    for (const auto& c : cases) EXPECT_EQ(cef_runtime::ResolveUrl(base, c.reference), c.expected) << c.reference;
    // A base without a path still needs a slash between host and reference.
    EXPECT_EQ(cef_runtime::ResolveUrl("https://shop.test", "x"), "https://shop.test/x");
    EXPECT_EQ(cef_runtime::ResolveUrl("about:blank", "x"), "x") << "nothing to resolve against";
}

TEST(OriginOf, SchemeHostAndPortAsABrowserWritesThem)
{
    struct Case
    {
        const char* url;
        const char* origin;
    } cases[] = {
        {"https://shop.test/a/b.html?q#f", "https://shop.test"},
        {"HTTPS://User:Pw@Shop.Test:443/", "https://shop.test"},
        {"http://shop.test:80", "http://shop.test"},
        {"http://shop.test:8080/x", "http://shop.test:8080"},
        {"https://shop.test:80/", "https://shop.test:80"},
        {"http://[::1]:80/", "http://[::1]"},
        {"http://[::1]/", "http://[::1]"},
        {"file:///app/main.html", "file://"},
        {"about:blank", "null"},
        {"data:text/html,x", "null"},
        {"relative/path", "null"},
        {"*", "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(cef_runtime::OriginOf(c.url), c.origin) << c.url;
}

// Sets up a parent and a child document in one browser, so that the tests can follow window access
// and messages between them and check what the host is told.
class Prelude : public RenderFixture
{
protected:
    // Main frame 10 and sub-frame 11 of browser 1.
    void Frames(const std::string& mainScript, const std::string& frameUrl, const std::string& frameScript)
    {
        // The main frame comes first because a sub-frame's script may already use parent while its
        // context is being created.
        main = MainContext("https://shop.test/main.html", mainScript);
        process->CreateContext(1, 11, false, frameUrl, frameScript);
        frame = process->GetFrame(1, 11)->GetV8Context();
    }
    // The host's postMessage reports as "frame target [data] [origin]".
    std::vector<std::string> Posts()
    {
        std::vector<std::string> out;
        for (const auto& p : sent)
            if (p.command == wire::Command::PostMessage)
                out.push_back(std::to_string(p.frame) + " " + p.text(0) + " [" + p.text(1) + "] [" + p.text(2) + "]");
        // Each call reports only what was posted since the previous one; packets of other commands
        // are discarded with the rest.
        sent.clear();
        return out;
    }

    CefRefPtr<CefV8Context> main, frame;
};

TEST_F(Prelude, WindowLocationHistoryAndAnchors)
{
    auto context = MainContext("https://shop.test/app/main.html");
    EXPECT_EQ(EvalString(context, "[window === self, parent === window, top === window].join()"), "true,true,true");
    EXPECT_EQ(EvalString(context, "location.href"), "https://shop.test/app/main.html");
    EXPECT_EQ(EvalString(context, "var a = document.createElement('a'); a.href = '../x?y'; a.href"),
              "https://shop.test/x?y");
    EXPECT_EQ(EvalString(context, "history.replaceState({s: 1}, '', 'next.html'); location.href + ' ' + history.state.s"),
              "https://shop.test/app/next.html 1");
    EXPECT_EQ(process->GetFrame(1, 10)->GetURL().ToString(), "https://shop.test/app/next.html");
    EXPECT_EQ(EvalString(context, "history.replaceState(null, ''); location.href"), "https://shop.test/app/next.html")
        << "no URL leaves the address";
    // As in a browser: an anchor without href reads '', one set to '' reads the document's URL
    // without its fragment; an empty URL given to replaceState leaves the address whole.
    EXPECT_EQ(EvalString(context, "history.replaceState(null, '', '#f'); var b = document.createElement('a');"
                                  "var none = b.href; b.href = ''; [none, b.href].join()"),
              ",https://shop.test/app/next.html");
    EXPECT_EQ(EvalString(context, "history.replaceState(null, '', ''); location.href"),
              "https://shop.test/app/next.html#f");
}

TEST_F(Prelude, DOMContentLoadedReachesDocumentAndWindowListenersAndThrowsAreReported)
{
    // CEF reports uncaught exceptions only when the stack size is above zero, so the process is
    // started here with the switch before MainContext would start it without.
    StartProcess({"--uncaught-exception-stack-size=5"});
    auto context = MainContext("https://shop.test/main.html",
                               "var seen = [];\n"
                               "document.addEventListener('DOMContentLoaded', function (e) { seen.push('doc:' + e.type); });\n"
                               "window.addEventListener('DOMContentLoaded', function () { throw new Error('listener'); });\n"
                               "window.addEventListener('DOMContentLoaded', function () { seen.push('win'); });\n"
                               "function removed() { seen.push('removed'); }\n"
                               "window.addEventListener('DOMContentLoaded', removed);\n"
                               "window.removeEventListener('DOMContentLoaded', removed);\n");
    process->FireDOMContentLoaded(1, 10);
    // The document's listener runs before those of the window, the throw does not keep the next
    // window listener from running, and the removed listener stays silent.
    EXPECT_EQ(EvalString(context, "seen.join()"), "doc:DOMContentLoaded,win");
    ASSERT_EQ(app->uncaught.size(), 1u);
    EXPECT_EQ(app->uncaught[0].message, "Uncaught Error: listener");
    EXPECT_EQ(app->uncaught[0].line, 3);
}

TEST_F(Prelude, PostMessageAndWindowOpenAreReportedToTheHost)
{
    StartProcess();
    process->CreateBrowser(1);
    // Both scripts run while their contexts are being created, so their packets are already in
    // sent when CreateContext returns.
    process->CreateContext(1, 10, true, "https://shop.test/main.html", "window.open('https://x.test/', 'n', 'w=1'); window.open()");
    process->CreateContext(1, 11, false, "https://shop.test/frame.html",
                           "parent.postMessage(JSON.stringify({k: 'v'}), '*'); window.postMessage({n: 1}); "
                           "window.__isTop = (parent === window.self);");
    // Two window.open calls from frame 10 and two postMessage calls from frame 11, in the order
    // the scripts made them.
    ASSERT_EQ(sent.size(), 4u);
    // Puts each text of a packet in brackets, so that empty ones stay visible: window.open()
    // without arguments gives "[][][]".
    auto texts = [&](size_t i) {
        std::string s;
        for (const auto& t : sent[i].texts) s += "[" + t + "]";
        return s;
    };
    EXPECT_EQ(sent[0].command, wire::Command::WindowOpen);
    EXPECT_EQ(texts(0), "[https://x.test/][n][w=1]");
    EXPECT_EQ(texts(1), "[][][]");
    EXPECT_EQ(sent[2].command, wire::Command::PostMessage);
    EXPECT_EQ(sent[2].frame, 11);
    // The texts are the target as seen from the posting frame, the data and the target origin.
    // String data is passed as it is, while the object in the next packet is reported as JSON.
    EXPECT_EQ(texts(2), "[parent][{\"k\":\"v\"}][*]");
    EXPECT_EQ(texts(3), "[self][{\"n\":1}][]");
    // The script left its comparison in a global of the sub-frame: parent is the main frame's
    // window there, not its own.
    EXPECT_FALSE(process->GetFrame(1, 11)->GetV8Context()->GetGlobal()->GetValue("__isTop")->GetBoolValue());
}

TEST_F(Prelude, FramesOfABrowserSeeEachOthersWindows)
{
    Frames("var seen = 'main'; function add(a, b) { return a + b + ':' + location.href; }",
           "https://shop.test/frame.html", "var mine = 'frame';");
    // 2 + 3 is added before the string is appended, giving "5:". The address after it is the main
    // frame's because a function keeps the global object of the context that defined it.
    EXPECT_EQ(EvalString(frame, "[parent === top, parent !== window, parent.seen, parent.add(2, 3)].join()"),
              "true,true,main,5:https://shop.test/main.html")
        << "the parent's own functions run in the parent";
    EXPECT_EQ(EvalString(frame, "parent.location.href + ' ' + parent.document.URL + ' ' + location.href"),
              "https://shop.test/main.html https://shop.test/main.html https://shop.test/frame.html");
    EXPECT_EQ(EvalString(main, "[parent === window, top === self].join()"), "true,true");

    // A main frame's parent is itself; a sub-frame of another browser sees its own main frame only.
    process->CreateBrowser(2);
    // Browser 2 has only this sub-frame. Its parent must be null rather than the main frame of
    // browser 1.
    process->CreateContext(2, 21, false, "https://shop.test/other.html", "");
    EXPECT_TRUE(Eval(process->GetFrame(2, 21)->GetV8Context(), "parent")->IsNull()) << "browser 2 has no main frame";
}

TEST_F(Prelude, PostMessageDeliversAMessageEventLaterWithDataSourceAndOrigin)
{
    StartProcess({"--uncaught-exception-stack-size=5"});
    // The listener logs e.source.mine, a variable that only the child defines, to prove that
    // source is the posting window. It answers 'ping' through that same window, and throws on
    // 'throw' for the last part of the test.
    Frames("var got = [];\n"
           "addEventListener('message', function (e) {\n"
           "  got.push([e.type, typeof e.data === 'object' ? e.data.n : e.data, e.source.mine, e.origin].join());\n"
           "  if (e.data === 'ping') e.source.postMessage('pong', '*');\n"
           "  if (e.data === 'throw') throw new Error('listener failed');\n"
           "});",
           "https://shop.test/frame.html",
           "var mine = 'frame'; var replies = [];\n"
           "addEventListener('message', function (e) { replies.push(e.data + ' from ' + e.source.location.href); });");
    // The object is changed right after posting, so the 1 received later shows which state was
    // sent. Adding '' turns the length into a string for EvalString.
    EXPECT_EQ(EvalString(frame, "var o = {n: 1}; parent.postMessage(o, '*'); o.n = 2; parent.postMessage('ping', '*');"
                                "parent.got.length + ''"),
              "0")
        << "nothing is delivered while the poster runs";
    EXPECT_EQ(Posts(), (std::vector<std::string>{"11 parent [{\"n\":1}] [*]", "11 parent [ping] [*]"}));
    // One run is enough for the whole exchange: the pong is posted while the ping is being handled
    // and is delivered in the same run.
    process->RunPendingTasks();
    EXPECT_EQ(EvalString(main, "got.join(' | ')"), "message,1,frame,https://shop.test | message,ping,frame,https://shop.test")
        << "the data was copied when it was posted";
    EXPECT_EQ(EvalString(frame, "replies.join()"), "pong from https://shop.test/main.html");
    // A post made through e.source names the child by its frame id, in contrast to the targets
    // "parent" and "self".
    EXPECT_EQ(Posts(), std::vector<std::string>{"10 frame:11 [pong] [*]"});

    // A throwing listener is reported like any uncaught exception.
    Eval(frame, "parent.postMessage('throw', '*')");
    process->RunPendingTasks();
    ASSERT_EQ(app->uncaught.size(), 1u);
    EXPECT_EQ(app->uncaught[0].message, "Uncaught Error: listener failed");
}

TEST_F(Prelude, TargetOriginDecidesDeliveryAndMustBeAnOrigin)
{
    // The two documents have different origins on purpose. A target of '/' or no target at all
    // means the poster's own origin, which is other.test here, so neither reaches the main frame.
    Frames("var got = []; addEventListener('message', function (e) { got.push(e.data + '@' + e.origin); });",
           "https://other.test/frame.html", "");
    // Targets are compared by origin alone: the path in the second case is ignored, and port 443
    // in the third is the default for https. The last case has no usable origin and throws; the
    // script catches it, so Eval still succeeds.
    struct Case
    {
        const char* call;
        bool delivered;
        const char* posted;  // the host's report; "" for none
    } cases[] = {
        {"parent.postMessage('star', '*')", true, "11 parent [star] [*]"},
        {"parent.postMessage('exact', 'https://shop.test/any/path')", true, "11 parent [exact] [https://shop.test/any/path]"},
        {"parent.postMessage('port', 'https://shop.test:443')", true, "11 parent [port] [https://shop.test:443]"},
        {"parent.postMessage('elsewhere', 'https://other.test')", false, "11 parent [elsewhere] [https://other.test]"},
        {"parent.postMessage('same', '/')", false, "11 parent [same] [/]"},
        {"parent.postMessage('none')", false, "11 parent [none] []"},
        {"try { parent.postMessage('bad', 'about:blank') } catch (e) { e.name }", false, ""},
    };
    for (const auto& c : cases) {
        const std::string before = EvalString(main, "got.join()");
        Eval(frame, c.call);
        process->RunPendingTasks();
        const std::string after = EvalString(main, "got.join()");
        // Delivery is judged by whether got grew during this case, as it keeps the messages of the
        // earlier ones.
        EXPECT_EQ(after != before, c.delivered) << c.call << ": " << after;
        // The host hears of a post even when the origin check withholds it from the window. Only
        // the call that throws leaves no report.
        EXPECT_EQ(Posts(), *c.posted ? std::vector<std::string>{c.posted} : std::vector<std::string>{}) << c.call;
    }
    EXPECT_EQ(EvalString(main, "got.join()"), "star@https://other.test,exact@https://other.test,port@https://other.test");
    // An unusable target origin surfaces in script as a SyntaxError that names the target.
    EXPECT_EQ(EvalString(frame, "try { parent.postMessage('bad', 'nowhere') } catch (e) { e.name + ': ' + e.message }"),
              "SyntaxError: Invalid target origin 'nowhere' in a call to 'postMessage'.");
    // Posting to oneself is no shortcut: the listener still has not run when the script ends.
    EXPECT_EQ(EvalString(main, "var mine = []; addEventListener('message', function (e) { mine.push(e.data); });"
                               "postMessage('to myself'); mine.length + ''"),
              "0");
    process->RunPendingTasks();
    EXPECT_EQ(EvalString(main, "mine.join()"), "to myself") << "a window posts to itself with its own origin";
}

TEST_F(Prelude, AReleasedParentLeavesTheChildWorking)
{
    // The child keeps the parent's window in p, which lets the test tell the old window from
    // whatever parent gives later.
    Frames("var got = []; addEventListener('message', function (e) { got.push(e.data); });"
           "function greet() { return 'hello'; }",
           "https://shop.test/frame.html", "var p = parent;");
    // A message still on its way when its target goes is dropped.
    Eval(frame, "parent.postMessage('in flight', '*')");
    process->ReleaseContext(1, 10);
    process->RunPendingTasks();
    // The post above was reported to the host before the release; clearing it makes the later
    // check cover only the posts that follow.
    sent.clear();

    // parent and top turn null once the main frame's context is released, although p still holds
    // the old window.
    EXPECT_EQ(EvalString(frame, "String(parent) + ' ' + String(top)"), "null null");
    // The address is empty because the frame behind it is gone, and a length of 0 shows that the
    // message in flight never arrived.
    EXPECT_EQ(EvalString(frame, "p.postMessage('late', '*'); p.greet() + ' [' + p.location.href + '] ' + p.got.length"),
              "hello [] 0")
        << "the old window's script still runs; its natives do nothing";
    process->RunPendingTasks();
    EXPECT_TRUE(Posts().empty());

    // A new document in the main frame is the child's parent from then on.
    process->CreateContext(1, 10, true, "https://shop.test/next.html", "");
    // parent is looked up anew on each access, so it finds the new window while p stays with the
    // old one.
    EXPECT_EQ(EvalString(frame, "parent.location.href + ' ' + (parent === p)"), "https://shop.test/next.html false");
}

} // namespace
} // namespace ulmora::test
