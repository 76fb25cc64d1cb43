// Context life cycle: creation entered, valid through release, dead afterwards.
#include "tests/platform/cef/RenderFixture.h"

namespace ulmora::test {
namespace {

class V8Context : public RenderFixture
{
};

TEST_F(V8Context, CreatedEnteredAndReleasedValid)
{
    StartProcess();
    // All three flags start false and are set only inside the callbacks, so the checks further
    // down also fail when a callback didn't run.
    bool enteredAtCreation = false, validAtRelease = false, sameAtRelease = false;
    CefRefPtr<CefV8Context> created;
    app->onContextCreated = [&](CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> f, CefRefPtr<CefV8Context> c) {
        enteredAtCreation = c->IsSame(CefV8Context::GetCurrentContext()) && CefV8Context::InContext();
        EXPECT_EQ(b->GetIdentifier(), 1);
        EXPECT_TRUE(f->IsMain());
        EXPECT_TRUE(c->GetFrame()->GetIdentifier() == 10 && c->GetBrowser()->IsSame(b));
        EXPECT_EQ(c->GetGlobal()->GetValue("location")->GetValue("href")->GetStringValue().ToString(),
                  "https://shop.test/main.html") << "the prelude ran before the announcement";
        created = c;
    };
    app->onContextReleased = [&](CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context> c) {
        validAtRelease = c->IsValid();
        // Compared while the callback is still running, because afterwards the context is invalid
        // and IsSame answers false even for the context itself.
        sameAtRelease = c->IsSame(created);
    };
    process->CreateBrowser(1);
    process->CreateContext(1, 10, true, "https://shop.test/main.html", "");
    EXPECT_TRUE(enteredAtCreation);
    EXPECT_FALSE(CefV8Context::InContext()) << "exited after the callback";
    EXPECT_TRUE(process->GetFrame(1, 10)->GetV8Context()->IsSame(created));

    process->ReleaseContext(1, 10);
    EXPECT_TRUE(validAtRelease);
    EXPECT_TRUE(sameAtRelease);
    EXPECT_FALSE(created->IsValid());
    EXPECT_FALSE(created->IsSame(created)) << "an invalid context is the same as nothing";
    EXPECT_FALSE(process->GetFrame(1, 10)->GetV8Context());
    // The whole list is compared, so a repeated or additional callback fails the test just as a
    // wrong order does.
    EXPECT_EQ(app->calls, (std::vector<std::string>{"OnRenderThreadCreated", "OnWebKitInitialized", "OnBrowserCreated",
                                                    "OnContextCreated https://shop.test/main.html",
                                                    "OnContextReleased https://shop.test/main.html"}));
}

TEST_F(V8Context, ValuesAndFunctionsAreDeadAfterRelease)
{
    auto context = MainContext();
    CefRefPtr<RecordingHandler> handler = new RecordingHandler();
    // A function can be created only while a context is current, so the context is entered by hand
    // around the native calls and left again before the evaluations.
    context->Enter();
    auto fn = CefV8Value::CreateFunction("f", handler.get());
    context->GetGlobal()->SetValue("f", fn, V8_PROPERTY_ATTRIBUTE_NONE);
    context->Exit();
    auto object = Eval(context, "({a: 1})");
    auto text = Eval(context, "'primitive'");
    EXPECT_FALSE(handler->HasOneRef()) << "the function holds its handler";

    process->ReleaseContext(1, 10);
    // fn still refers to the function here, so it is the release that lets go of the handler and
    // not the end of the last wrapper.
    EXPECT_TRUE(handler->HasOneRef()) << "the released context's functions dropped their handler";
    // The wrappers outlive the context as C++ objects. Each query on them answers false or null,
    // as it would for a value of the wrong kind, so callers need no check beforehand.
    EXPECT_FALSE(object->IsValid());
    EXPECT_FALSE(object->IsObject());
    EXPECT_FALSE(object->HasValue("a"));
    EXPECT_FALSE(object->GetValue("a"));
    EXPECT_FALSE(object->SetValue("b", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE));
    EXPECT_FALSE(fn->IsFunction());
    EXPECT_FALSE(fn->ExecuteFunctionWithContext(context, nullptr, {}));
    EXPECT_FALSE(context->GetGlobal());
    EXPECT_TRUE(text->IsValid()) << "a primitive belongs to no context";
    EXPECT_EQ(text->GetStringValue().ToString(), "primitive");

    CefRefPtr<CefV8Value> result;
    CefRefPtr<CefV8Exception> exception;
    // Evaluating in a dead context is a refusal and not a script error: it returns false but
    // leaves exception null, unlike code that throws.
    EXPECT_FALSE(context->Eval("1", "", 0, result, exception));
    EXPECT_FALSE(exception);
    EXPECT_FALSE(context->Enter());
}

TEST_F(V8Context, EnterExitNestAndReplacingAContextReleasesTheOldOne)
{
    auto first = MainContext("https://shop.test/one.html");
    EXPECT_FALSE(first->Exit()) << "not entered";
    ASSERT_TRUE(first->Enter());
    // Enters are counted. After two enters the first Exit leaves the context current, and only the
    // second one leaves no current context at all.
    ASSERT_TRUE(first->Enter());
    EXPECT_TRUE(first->Exit());
    EXPECT_TRUE(CefV8Context::GetCurrentContext()->IsSame(first));
    EXPECT_TRUE(first->Exit());
    EXPECT_FALSE(CefV8Context::GetCurrentContext());

    // A new document in the frame: the old context is announced released first.
    auto second = MainContext("https://shop.test/two.html");
    EXPECT_FALSE(first->IsValid());
    EXPECT_TRUE(second->IsValid());
    EXPECT_FALSE(second->IsSame(first));
    EXPECT_EQ(app->calls.back(), "OnContextCreated https://shop.test/two.html");
    // The last two calls are checked together: one.html is released directly before two.html is
    // announced, with no other callback in between.
    EXPECT_EQ(app->calls[app->calls.size() - 2], "OnContextReleased https://shop.test/one.html");
}

TEST_F(V8Context, DestroyingABrowserReleasesItsContextsAndStopsItsMessages)
{
    StartProcess();
    process->CreateBrowser(1);
    process->CreateContext(1, 10, true, "https://shop.test/main.html", "");
    // A second context in the same browser, in a frame that isn't the main one, makes the order of
    // release visible.
    process->CreateContext(1, 11, false, "https://shop.test/frame.html", "");
    auto browser = process->GetBrowser(1);
    auto frame = process->GetFrame(1, 11);
    EXPECT_EQ(browser->GetMainFrame()->GetIdentifier(), 10);
    EXPECT_FALSE(frame->IsMain());
    EXPECT_TRUE(frame->GetBrowser()->IsSame(browser));
    EXPECT_TRUE(browser->SendProcessMessage(PID_BROWSER, CefProcessMessage::Create("before")));
    // The renderer can't address itself: the send fails, and "to self" is missing from the sent
    // messages at the end.
    EXPECT_FALSE(browser->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("to self")));

    process->DestroyBrowser(1);
    // Frame 11 was created last and is released first, then main frame 10, and the browser's own
    // end is announced after both.
    EXPECT_EQ(std::vector<std::string>(app->calls.end() - 3, app->calls.end()),
              (std::vector<std::string>{"OnContextReleased https://shop.test/frame.html",
                                        "OnContextReleased https://shop.test/main.html", "OnBrowserDestroyed"}));
    EXPECT_FALSE(browser->IsValid());
    EXPECT_FALSE(browser->SendProcessMessage(PID_BROWSER, CefProcessMessage::Create("after")));
    // Of three attempts only the one made to the browser process while the browser was valid went
    // out.
    EXPECT_EQ(SentMessages(), std::vector<std::string>{"before"});
}

TEST_F(V8Context, FocusAndMessagesAreValidOnlyDuringTheirCallback)
{
    auto context = MainContext();
    CefRefPtr<CefDOMNode> kept;
    // Starts true, so only a callback that is given no frame can turn it false.
    bool sawFrame = true;
    app->onFocusedNodeChanged = [&](CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> f, CefRefPtr<CefDOMNode> n) {
        sawFrame = f != nullptr;
        // This reference outlives the callback, which lets the checks after MoveFocus see the same
        // node turn invalid.
        kept = n;
        if (n) {
            EXPECT_TRUE(n->IsEditable());
            EXPECT_EQ(n->GetName().ToString(), "INPUT");
            EXPECT_EQ(n->GetElementBounds().width, 30);
        }
    };
    cef_runtime::FocusNode node;
    node.editable = true;
    node.name = "INPUT";
    node.bounds = CefRect(1, 2, 30, 4);
    // The callback has run by the time MoveFocus returns, since the next line already needs the
    // node it stored.
    process->MoveFocus(1, 10, node);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->IsValid());
    EXPECT_FALSE(kept->IsEditable());
    EXPECT_EQ(kept->GetName().ToString(), "");
    // Losing the focus is announced too: the callback runs with a null frame and a null node,
    // which overwrites kept and clears sawFrame.
    process->MoveFocus(1, std::nullopt, std::nullopt);
    EXPECT_FALSE(kept);
    EXPECT_FALSE(sawFrame);

    CefRefPtr<CefProcessMessage> message;
    app->onProcessMessage = [&](CefRefPtr<CefBrowser>, CefRefPtr<CefProcessMessage> m) {
        message = m;
        EXPECT_TRUE(m->IsReadOnly());
        // Written to from inside the callback, while the message is still valid, so the refusal
        // comes from its being read-only and not from its having ended.
        EXPECT_FALSE(m->GetArgumentList()->SetInt(0, 9)) << "read-only";
        EXPECT_EQ(m->GetArgumentList()->GetString(1).ToString(), "text");
        return false;
    };
    process->DeliverMessage(1, "incoming", {wire::Value::OfInt(1), wire::Value::OfString("text")});
    ASSERT_TRUE(message);
    EXPECT_FALSE(message->IsValid());
    // Two arguments were delivered, but the list of an ended message reports size 0, so a kept
    // message can't leak stale arguments.
    EXPECT_EQ(message->GetArgumentList()->GetSize(), 0u);
}

} // namespace
} // namespace ulmora::test
