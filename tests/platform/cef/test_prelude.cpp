// The page prelude: the little DOM that pages here have.
#include "tests/platform/cef/RenderFixture.h"

#include "platform/cef/Prelude.h"

namespace ulmora::test {
namespace {

TEST(ResolveUrl, ReferencesAgainstABase)
{
    const std::string base = "https://shop.test/a/b/page.html?q=1#top";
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
    EXPECT_EQ(cef_runtime::ResolveUrl("https://shop.test", "x"), "https://shop.test/x");
    EXPECT_EQ(cef_runtime::ResolveUrl("about:blank", "x"), "x") << "nothing to resolve against";
}

class Prelude : public RenderFixture
{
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
}

TEST_F(Prelude, DOMContentLoadedReachesDocumentAndWindowListenersAndThrowsAreReported)
{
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
    EXPECT_EQ(EvalString(context, "seen.join()"), "doc:DOMContentLoaded,win");
    ASSERT_EQ(app->uncaught.size(), 1u);
    EXPECT_EQ(app->uncaught[0].message, "Uncaught Error: listener");
    EXPECT_EQ(app->uncaught[0].line, 3);
}

TEST_F(Prelude, PostMessageAndWindowOpenAreReportedToTheHost)
{
    StartProcess();
    process->CreateBrowser(1);
    process->CreateContext(1, 10, true, "https://shop.test/main.html", "window.open('https://x.test/', 'n', 'w=1'); window.open()");
    process->CreateContext(1, 11, false, "https://shop.test/frame.html",
                           "parent.postMessage(JSON.stringify({k: 'v'}), '*'); window.postMessage({n: 1}); "
                           "window.__isTop = (parent === window.self);");
    ASSERT_EQ(sent.size(), 4u);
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
    EXPECT_EQ(texts(2), "[parent][{\"k\":\"v\"}][*]");
    EXPECT_EQ(texts(3), "[self][{\"n\":1}][]");
    EXPECT_FALSE(process->GetFrame(1, 11)->GetV8Context()->GetGlobal()->GetValue("__isTop")->GetBoolValue());
}

} // namespace
} // namespace ulmora::test
