// The message router's renderer side and its protocol.
#include "tests/platform/cef/RenderFixture.h"

#include "include/wrapper/cef_message_router.h"

namespace ulmora::test {
namespace {

// Connects a renderer-side message router to the recording application and plays the browser side
// by hand. Script calls cefQuery in the main frame, the query shows up in SentMessages(), and the
// test answers it with a cefQueryMsg of its own.
class Router : public RenderFixture
{
protected:
    void SetUp() override
    {
        // All hooks must be in place before MainContext starts the process. The context hooks use
        // router without a check, so they rely on this one having run before the first context is
        // created.
        app->onWebKitInitialized = [this] { router = CefMessageRouterRendererSide::Create(CefMessageRouterConfig()); };
        app->onContextCreated = [this](CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> f, CefRefPtr<CefV8Context> c) {
            router->OnContextCreated(b, f, c);
        };
        app->onContextReleased = [this](CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> f, CefRefPtr<CefV8Context> c) {
            router->OnContextReleased(b, f, c);
        };
        app->onProcessMessage = [this](CefRefPtr<CefBrowser> b, CefRefPtr<CefProcessMessage> m) {
            // The router's answer is both stored and returned, so the process sees the same
            // verdict that the test checks in claimed.
            claimed.push_back(router->OnProcessMessageReceived(b, PID_BROWSER, m));
            return claimed.back();
        };
        context = MainContext();
        // cb builds a query whose callbacks write to log: "first ok resp" for a success, "p fail
        // -5 gone" for a failure with its code and message.
        Eval(context, "var log = []; function cb(tag) { return { request: tag, onSuccess: function (r) { log.push(tag + ' ok ' + r); },"
                      " onFailure: function (c, m) { log.push(tag + ' fail ' + c + ' ' + m); } }; }");
    }
    void Reply(std::vector<wire::Value> args)
    {
        // The arguments are context id, request id and a success flag, then the response text, or
        // an error code and a message. Delivery only queues the callback, so the tasks are run at
        // once; tests that need the gap between the two call DeliverMessage themselves.
        process->DeliverMessage(1, "cefQueryMsg", args);
        process->RunPendingTasks();
    }
    std::string Log() { return EvalString(context, "log.join('|')"); }

    CefRefPtr<CefMessageRouterRendererSide> router;
    CefRefPtr<CefV8Context> context;
    std::vector<bool> claimed;
};

using V = wire::Value;

TEST_F(Router, QuerySendsItsMessageAndSuccessEndsIt)
{
    // cefQuery returns the request id, which script later passes to cefQueryCancel.
    EXPECT_EQ(Eval(context, "cefQuery(cb('first'))")->GetIntValue(), 1);
    EXPECT_EQ(Eval(context, "cefQuery({request: 'second', persistent: false})")->GetIntValue(), 2);
    // After the name come the frame id in two halves (10 and 0), the main-frame flag, the context
    // id, the request id, the request text and the persistent flag. Leaving out persistent gives
    // false.
    EXPECT_EQ(SentMessages(), (std::vector<std::string>{"cefQueryMsg i:10 i:0 b:true i:1 i:1 s:\"first\" b:false",
                                                        "cefQueryMsg i:10 i:0 b:true i:1 i:2 s:\"second\" b:false"}));
    // The null context means that the queries of all contexts in browser 1 are counted.
    EXPECT_EQ(router->GetPendingCount(process->GetBrowser(1), nullptr), 2);

    process->DeliverMessage(1, "cefQueryMsg", {V::OfInt(1), V::OfInt(1), V::OfBool(true), V::OfString("resp")});
    EXPECT_EQ(Log(), "") << "the callback runs from a posted task";
    process->RunPendingTasks();
    EXPECT_EQ(Log(), "first ok resp");
    Reply({V::OfInt(1), V::OfInt(1), V::OfBool(true), V::OfString("again")});
    EXPECT_EQ(Log(), "first ok resp") << "a finished query hears nothing more";
    EXPECT_EQ(claimed, (std::vector<bool>{true, true})) << "unknown ids are still claimed";
    // Only the second query is left; the repeated reply to the first did not touch the count.
    EXPECT_EQ(router->GetPendingCount(process->GetBrowser(1), nullptr), 1);
}

TEST_F(Router, QueryWhoseRequestCannotBeSentFailsThroughItsTask)
{
    EXPECT_EQ(Eval(context, "var big = cb('x'.repeat(16 * 1024 * 1024)); big.request.length")->GetIntValue(),
              16 * 1024 * 1024);
    EXPECT_EQ(Eval(context, "big.onFailure = function (c, m) { log.push('big fail ' + c + ' ' + m); };"
                            " cefQuery(big)")->GetIntValue(), 1);
    EXPECT_TRUE(SentMessages().empty());
    EXPECT_EQ(router->GetPendingCount(process->GetBrowser(1), nullptr), 0);
    EXPECT_EQ(Log(), "") << "the failure comes from a posted task";
    process->RunPendingTasks();
    EXPECT_EQ(Log(), "big fail -1 The query could not be sent");
    EXPECT_EQ(Eval(context, "cefQueryCancel(1)")->GetBoolValue(), false);

    EXPECT_EQ(Eval(context, "cefQuery(cb('small'))")->GetIntValue(), 2) << "the router goes on";
    EXPECT_EQ(SentMessages().size(), 1u);
}

TEST_F(Router, PersistentQueryLastsUntilFailure)
{
    Eval(context, "var q = cb('p'); q.persistent = true; cefQuery(q)");
    EXPECT_EQ(SentMessages().back(), "cefQueryMsg i:10 i:0 b:true i:1 i:1 s:\"p\" b:true");
    Reply({V::OfInt(1), V::OfInt(1), V::OfBool(true), V::OfString("one")});
    Reply({V::OfInt(1), V::OfInt(1), V::OfBool(true), V::OfString("two")});
    // A failure ends even a persistent query, so the success sent after it has no callback left to
    // reach.
    Reply({V::OfInt(1), V::OfInt(1), V::OfBool(false), V::OfInt(-5), V::OfString("gone")});
    Reply({V::OfInt(1), V::OfInt(1), V::OfBool(true), V::OfString("late")});
    EXPECT_EQ(Log(), "p ok one|p ok two|p fail -5 gone");
}

TEST_F(Router, CancelOnlyPendingRequests)
{
    Eval(context, "cefQuery(cb('c'))");
    EXPECT_TRUE(Eval(context, "cefQueryCancel(1)")->GetBoolValue());
    // The first cancel removed request 1 from the pending ones, so a second finds nothing, just
    // like the id 99 that was never given out.
    EXPECT_FALSE(Eval(context, "cefQueryCancel(1)")->GetBoolValue());
    EXPECT_FALSE(Eval(context, "cefQueryCancel(99)")->GetBoolValue());
    EXPECT_EQ(SentMessages().back(), "cefQueryCancelMsg i:1 i:1");
    // One query and one cancel: the two cancels that returned false sent no message.
    EXPECT_EQ(SentMessages().size(), 2u);
    Reply({V::OfInt(1), V::OfInt(1), V::OfBool(true), V::OfString("after cancel")});
    EXPECT_EQ(Log(), "");
}

TEST_F(Router, ReplyIsLookedUpWhenItsTaskRunsSoACancelBeforeThenDropsIt)
{
    Eval(context, "cefQuery(cb('raced'))");
    process->DeliverMessage(1, "cefQueryMsg", {V::OfInt(1), V::OfInt(1), V::OfBool(true), V::OfString("too late")});
    // Delivering the reply has not ended the query; that happens only in the queued task, which
    // leaves room for the cancel below.
    EXPECT_EQ(router->GetPendingCount(process->GetBrowser(1), nullptr), 1);
    EXPECT_TRUE(Eval(context, "cefQueryCancel(1)")->GetBoolValue());
    process->RunPendingTasks();
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(SentMessages().back(), "cefQueryCancelMsg i:1 i:1");
}

TEST_F(Router, ContextIdsAreAssignedAtAContextsFirstQueryOrCancel)
{
    process->CreateContext(1, 11, false, "https://shop.test/a.html", "");
    process->CreateContext(1, 12, false, "https://shop.test/b.html", "");
    auto a = process->GetFrame(1, 11)->GetV8Context();
    auto b = process->GetFrame(1, 12)->GetV8Context();
    // This cancel fails and sends nothing, yet it gives b context id 1. The queries then give a id
    // 2 and the main frame id 3, although the main context was created first.
    EXPECT_FALSE(Eval(b, "cefQueryCancel(5)")->GetBoolValue());
    Eval(a, "cefQuery({request: 'a'})");
    Eval(context, "cefQuery({request: 'main'})");
    Eval(b, "cefQuery({request: 'b'})");
    // Request ids run 1, 2, 3 across the contexts, in the order of the queries and apart from the
    // context ids.
    EXPECT_EQ(SentMessages(), (std::vector<std::string>{"cefQueryMsg i:11 i:0 b:false i:2 i:1 s:\"a\" b:false",
                                                        "cefQueryMsg i:10 i:0 b:true i:3 i:2 s:\"main\" b:false",
                                                        "cefQueryMsg i:12 i:0 b:false i:1 i:3 s:\"b\" b:false"}));
}

TEST_F(Router, ReleasedContextCancelsItsPendingRequests)
{
    Eval(context, "cefQuery(cb('r')); cefQuery(cb('s'))");
    // The reply to request 1 is only queued here, so the query is still pending when its context
    // is released.
    process->DeliverMessage(1, "cefQueryMsg", {V::OfInt(1), V::OfInt(1), V::OfBool(true), V::OfString("queued")});
    process->ReleaseContext(1, 10);
    process->RunPendingTasks();  // the queued callback finds its context gone
    // A context with nothing pending leaves without a message; context ids keep counting.
    process->CreateContext(1, 10, true, "https://shop.test/next.html", "");
    auto next = process->GetFrame(1, 10)->GetV8Context();
    // The new document in the same frame gets context id 2, while the request id goes on to 3.
    Eval(next, "cefQuery({request: 'n'})");
    process->ReleaseContext(1, 10);
    process->CreateContext(1, 10, true, "https://shop.test/last.html", "");
    process->ReleaseContext(1, 10);
    // Request id 0 in a cancel message covers everything the context had pending, so one message
    // ends both r and s. The last document made no query and leaves no trace.
    EXPECT_EQ(SentMessages(), (std::vector<std::string>{"cefQueryMsg i:10 i:0 b:true i:1 i:1 s:\"r\" b:false",
                                                        "cefQueryMsg i:10 i:0 b:true i:1 i:2 s:\"s\" b:false",
                                                        "cefQueryCancelMsg i:1 i:0",
                                                        "cefQueryMsg i:10 i:0 b:true i:2 i:3 s:\"n\" b:false",
                                                        "cefQueryCancelMsg i:2 i:0"}));
}

TEST_F(Router, ArgumentErrorsThrowIntoScript)
{
    struct Case
    {
        const char* call;
        const char* error;
    } cases[] = {
        {"cefQuery()", "Invalid arguments; expecting a single object"},
        {"cefQuery('text')", "Invalid arguments; expecting a single object"},
        {"cefQuery({request: 'a'}, 2)", "Invalid arguments; expecting a single object"},
        {"cefQuery({})", "Invalid arguments; object member 'request' is required and must have type string"},
        {"cefQuery({request: 5})", "Invalid arguments; object member 'request' is required and must have type string"},
        {"cefQuery({request: 'a', onSuccess: 1})", "Invalid arguments; object member 'onSuccess' must have type function"},
        {"cefQuery({request: 'a', onFailure: 'x'})", "Invalid arguments; object member 'onFailure' must have type function"},
        {"cefQuery({request: 'a', persistent: 1})", "Invalid arguments; object member 'persistent' must have type boolean"},
        {"cefQueryCancel()", "Invalid arguments; expecting a single integer"},
        {"cefQueryCancel('1')", "Invalid arguments; expecting a single integer"},
        {"cefQueryCancel(1, 2)", "Invalid arguments; expecting a single integer"},
    };
    for (const auto& c : cases) {
        // The value of the try statement is the result of the script: the message if the call
        // threw, 'no error' if it did not.
        EXPECT_EQ(EvalString(context, std::string("try { ") + c.call + "; 'no error' } catch (e) { e.message }"), c.error)
            << c.call;
    }
    // Arguments are checked before anything is sent, so even calls with a valid request but a
    // wrong callback leave no message.
    EXPECT_TRUE(SentMessages().empty());
}

TEST_F(Router, FunctionsAreFixedOnEveryContextAndOtherMessagesAreNotClaimed)
{
    // Assigning and deleting have no effect and, outside strict mode, throw nothing. An index of
    // -1 shows that the function is also hidden from enumeration.
    EXPECT_EQ(EvalString(context, "cefQuery = 1; delete window.cefQuery; typeof cefQuery + ' ' + "
                                  "Object.keys(window).indexOf('cefQueryCancel')"),
              "function -1");
    // Frame ids have 64 bits but travel as two 32-bit integers: this one splits into low half 11
    // and high half 1, seen below as "i:11 i:1".
    const int64_t wideFrame = (int64_t{1} << 32) + 11;
    process->CreateContext(1, wideFrame, false, "https://shop.test/frame.html", "");
    auto sub = process->GetFrame(1, wideFrame)->GetV8Context();
    EXPECT_EQ(Eval(sub, "cefQuery({request: 'from frame'})")->GetIntValue(), 1);
    EXPECT_EQ(SentMessages().back(), "cefQueryMsg i:11 i:1 b:false i:1 i:1 s:\"from frame\" b:false");

    // Only the router's own message names are claimed; for this one it returns false, which leaves
    // the message to the application.
    process->DeliverMessage(1, "sendToJS", {V::OfInt(1), V::OfString("sendToJS"), V::OfString("x")});
    EXPECT_EQ(claimed, std::vector<bool>{false});
}

TEST(RouterConfig, EmptyFunctionNameGivesNoRouterAndNamesCarryOver)
{
    CefMessageRouterConfig config;
    EXPECT_EQ(config.js_query_function.ToString(), "cefQuery");
    EXPECT_EQ(config.js_cancel_function.ToString(), "cefQueryCancel");
    EXPECT_TRUE(CefMessageRouterRendererSide::Create(config));
    // Both names are required: an empty one on either side yields a null router, even when the
    // other is set.
    config.js_cancel_function = "";
    EXPECT_FALSE(CefMessageRouterRendererSide::Create(config));
    config.js_cancel_function = "c";
    config.js_query_function = "";
    EXPECT_FALSE(CefMessageRouterRendererSide::Create(config));
}

} // namespace
} // namespace ulmora::test
