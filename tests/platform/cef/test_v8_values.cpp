// Value semantics of the V8 interface over the script engine.
#include "tests/platform/cef/RenderFixture.h"

namespace ulmora::test {
namespace {

// Runs script in a page context and checks what the CEF V8 interface reports for the values,
// functions and exceptions that come back. Values travel both ways: Eval returns handles to script
// results, while values created natively are set as properties and read again from script. Calls
// that set properties or create functions stand between Enter and Exit, as creating a function or
// an object needs a current context. The last tests depend on process state: a stack size switch
// given to StartProcess before the page loads decides whether uncaught exceptions are recorded in
// app->uncaught, and with how many frames.
class V8Values : public RenderFixture
{
};

TEST_F(V8Values, HasValueFollowsThePrototypeChainAndCountsUndefinedProperties)
{
    auto context = MainContext();
    // Object.create puts inherited on the prototype and not on o itself, while own exists and
    // holds undefined. The closing o makes the object the result of the script.
    auto object = Eval(context, "var o = Object.create({inherited: 1}); o.own = undefined; o");
    ASSERT_TRUE(object && object->IsObject());
    struct Case
    {
        const char* key;
        // toString lies two steps up the chain, on Object.prototype. An own property that holds
        // undefined is present too, so HasValue can't be replaced by a test of GetValue for
        // undefined.
        bool present;
    } cases[] = {{"own", true}, {"inherited", true}, {"toString", true}, {"missing", false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(object->HasValue(c.key), c.present) << c.key;
    EXPECT_TRUE(object->GetValue("own")->IsUndefined());
    EXPECT_FALSE(Eval(context, "'text'")->HasValue("length")) << "primitives have no properties here";
}

TEST_F(V8Values, TypePredicatesAndStringValueByKind)
{
    auto context = MainContext();
    struct Case
    {
        const char* code;
        // A function is an object as well, and new String gives an object, not a string. For 4.5,
        // null and undefined none of these is set.
        bool isString, isFunction, isObject, isInt, isBool;
        // Filled only for string primitives. GetStringValue does not convert, so 42 and an object
        // with its own toString both give empty text, and an empty result alone can't tell '' from
        // a value that is no string.
        const char* text;
    } cases[] = {
        {"'abc'", true, false, false, false, false, "abc"},
        {"''", true, false, false, false, false, ""},
        {"42", false, false, false, true, false, ""},
        {"4.5", false, false, false, false, false, ""},
        {"true", false, false, false, false, true, ""},
        {"null", false, false, false, false, false, ""},
        {"undefined", false, false, false, false, false, ""},
        {"({toString: function () { return 'x'; }})", false, false, true, false, false, ""},
        {"[1, 2]", false, false, true, false, false, ""},
        {"(function named() {})", false, true, true, false, false, ""},
        {"(() => 1)", false, true, true, false, false, ""},
        {"new String('boxed')", false, false, true, false, false, ""},
    };
    for (const auto& c : cases) {
        auto v = Eval(context, c.code);
        // Script null and undefined also come back as value objects, so a null pointer here means
        // that no value was returned at all.
        ASSERT_TRUE(v) << c.code;
        EXPECT_EQ(v->IsString(), c.isString) << c.code;
        EXPECT_EQ(v->IsFunction(), c.isFunction) << c.code;
        EXPECT_EQ(v->IsObject(), c.isObject) << c.code;
        EXPECT_EQ(v->IsInt(), c.isInt) << c.code;
        EXPECT_EQ(v->IsBool(), c.isBool) << c.code;
        EXPECT_EQ(v->GetStringValue().ToString(), c.text) << c.code;
    }
    EXPECT_EQ(Eval(context, "-7")->GetIntValue(), -7);
    EXPECT_DOUBLE_EQ(Eval(context, "4.5")->GetDoubleValue(), 4.5);
    EXPECT_TRUE(Eval(context, "[1]")->IsArray());
}

TEST_F(V8Values, NumbersOutsideThe32BitRangeConvertAsScriptDoes)
{
    auto context = MainContext();
    struct Case
    {
        const char* code;
        // Both columns drop the fraction and wrap modulo 2^32. 4294967297 is 2^32 + 1 and gives 1;
        // -4294967297.9 becomes -4294967297, which leaves -1, or 4294967295 unsigned. 1e300 gives
        // 0 because a double that large is a multiple of 2^32; NaN and the infinities convert to
        // 0.
        int32_t asInt;
        uint32_t asUInt;
    } cases[] = {
        {"-1", -1, 4294967295u},
        {"2147483648", INT32_MIN, 2147483648u},
        {"4294967297", 1, 1u},
        {"-4294967297.9", -1, 4294967295u},
        {"1e300", 0, 0u},
        {"-1e300", 0, 0u},
        {"NaN", 0, 0u},
        {"Infinity", 0, 0u},
        {"7.9", 7, 7u},
    };
    for (const auto& c : cases) {
        auto v = Eval(context, c.code);
        EXPECT_EQ(v->GetIntValue(), c.asInt) << c.code;
        EXPECT_EQ(v->GetUIntValue(), c.asUInt) << c.code;
    }
    // A value made natively wraps the same way: -2147483649 + 4294967296 = 2147483647.
    EXPECT_EQ(CefV8Value::CreateDouble(-2147483649.0)->GetIntValue(), INT32_MAX);
}

TEST_F(V8Values, StringsCrossIntoScriptAndBackExactly)
{
    auto context = MainContext();
    // The second text passes its length, 10, as its NUL would otherwise end it.
    const std::string texts[] = {std::string("quote\" back\\slash\nline"), std::string("nul\0inside", 10),
                                 "\xF0\x9F\x98\x80 non-BMP", "caf\xC3\xA9", ""};
    auto global = context->GetGlobal();
    context->Enter();
    for (const auto& text : texts) {
        ASSERT_TRUE(global->SetValue("t", CefV8Value::CreateString(text), V8_PROPERTY_ATTRIBUTE_NONE));
        EXPECT_EQ(global->GetValue("t")->GetStringValue().ToString(), text);
        // Script counts UTF-16 units, as CefString does: the text that starts with U+1F600 has 12
        // bytes but 2 + 8 = 10 units.
        EXPECT_EQ(Eval(context, "t.length")->GetIntValue(), static_cast<int>(CefString(text).length()));
    }
    context->Exit();
    // The doubled backslashes leave the escapes to the script engine, so the pair is formed there
    // and must come out as one four-byte character.
    EXPECT_EQ(EvalString(context, "'\\uD83D\\uDE00'"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(EvalString(context, "'\\uD800'"), "\xEF\xBF\xBD") << "a lone surrogate becomes U+FFFD in UTF-8";

    // A string read from script keeps its units (one byte a character in the engine or two) and goes
    // back as the same string.
    Eval(context, "var latin = 'caf\\u00e9\\u0000', wide = '\\uD800x\\u2028\\uDE00', back = {};");
    context->Enter();
    // latin has 5 units, the last a NUL, which the explicit length keeps. wide has 4, with a lone
    // surrogate at each end.
    for (const auto& [name, units] : {std::pair<std::string, std::u16string>{"latin", std::u16string(u"caf\u00e9\0", 5)},
                                      {"wide", u"\xD800x\u2028\xDE00"}}) {
        auto value = global->GetValue(name);
        EXPECT_EQ(value->GetStringValue().length(), units.size()) << name;
        // Compared as UTF-16, because ToString would turn each lone surrogate into U+FFFD and hide
        // a difference.
        EXPECT_EQ(value->GetStringValue().ToString16(), units) << name;
        ASSERT_TRUE(global->GetValue("back")->SetValue(name, CefV8Value::CreateString(value->GetStringValue()),
                                                       V8_PROPERTY_ATTRIBUTE_NONE));
    }
    context->Exit();
    // === compares the strings unit by unit inside the engine. String() is needed because a
    // boolean result would read as empty text.
    EXPECT_EQ(EvalString(context, "String(back.latin === latin && back.wide === wide)"), "true");
}

TEST_F(V8Values, SetValueAttributesAreEnforcedByScript)
{
    auto context = MainContext();
    auto global = context->GetGlobal();
    context->Enter();
    // Joining the flags with | gives an integer, which C++ does not turn back into the enum
    // without a cast.
    auto all = static_cast<cef_v8_propertyattribute_t>(V8_PROPERTY_ATTRIBUTE_READONLY | V8_PROPERTY_ATTRIBUTE_DONTENUM |
                                                       V8_PROPERTY_ATTRIBUTE_DONTDELETE);
    ASSERT_TRUE(global->SetValue("fixed", CefV8Value::CreateInt(1), all));
    ASSERT_TRUE(global->SetValue("plain", CefV8Value::CreateInt(1), V8_PROPERTY_ATTRIBUTE_NONE));
    context->Exit();
    // Non-strict script ignores a refused assignment or delete without throwing, so the rest still
    // runs. fixed stays 1 and is not among the keys, and '1' + -1 reads 1-1.
    EXPECT_EQ(EvalString(context, "fixed = 2; delete window.fixed; String(fixed) + Object.keys(window).indexOf('fixed')"),
              "1-1");
    // The counterpart without attributes: the assignment holds and the name is listed, so '2' +
    // true reads 2true.
    EXPECT_EQ(EvalString(context, "plain = 2; String(plain) + (Object.keys(window).indexOf('plain') >= 0)"), "2true");
}

TEST_F(V8Values, CreatedFunctionCallsItsHandler)
{
    auto context = MainContext();
    CefRefPtr<RecordingHandler> handler = new RecordingHandler();
    context->Enter();
    auto fn = CefV8Value::CreateFunction("nativeFn", handler.get());
    context->GetGlobal()->SetValue("nativeFn", fn, V8_PROPERTY_ATTRIBUTE_NONE);
    context->Exit();
    ASSERT_TRUE(fn->IsFunction());
    EXPECT_EQ(fn->GetFunctionName().ToString(), "nativeFn");
    EXPECT_EQ(fn->GetFunctionHandler().get(), handler.get());

    handler->returnValue = CefV8Value::CreateString("back");
    // Calling through another property separates name from receiver: the handler is given
    // nativeFn, the name from creation and not f, and gets receiver as its object.
    EXPECT_EQ(EvalString(context, "var receiver = {id: 3}; receiver.f = nativeFn; receiver.f('a', 2)"), "back");
    ASSERT_EQ(handler->names, std::vector<std::string>{"nativeFn"});
    ASSERT_EQ(handler->lastArguments.size(), 2u);
    EXPECT_EQ(handler->lastArguments[0]->GetStringValue().ToString(), "a");
    EXPECT_EQ(handler->lastArguments[1]->GetIntValue(), 2);
    EXPECT_EQ(handler->lastObject->GetValue("id")->GetIntValue(), 3);
    EXPECT_TRUE(handler->lastContext && handler->lastContext->IsSame(context)) << "the current context during a call";

    // Returning false: undefined, whatever was set.
    handler->result = false;
    // returnValue still holds "back" and this text is filled as well, yet the false result
    // overrides both.
    handler->exceptionText = "ignored";
    EXPECT_EQ(EvalString(context, "typeof nativeFn()"), "undefined");

    // An exception text throws an Error with that message.
    handler->result = true;
    // returnValue is still set here too, so this also shows that an exception text goes before a
    // return value.
    handler->exceptionText = "bad call";
    // 'no throw' would mark a call that returned normally, and instanceof tells a real Error from
    // a bare thrown string.
    EXPECT_EQ(EvalString(context, "try { nativeFn(); 'no throw' } catch (e) { (e instanceof Error) + ':' + e.message }"),
              "true:bad call");

    // Without a current context nothing can be created.
    EXPECT_FALSE(CefV8Value::CreateFunction("late", handler.get()));
    EXPECT_FALSE(CefV8Value::CreateObject());
}

TEST_F(V8Values, EvalResultsAndExceptions)
{
    auto context = MainContext();
    struct Case
    {
        const char* code;
        const char* url;
        // The number of the script's first line, where 0 counts as 1. A throw on the second line
        // reads 11 when the first is 10; one on the third line reads 3 when this is 0.
        int startLine;
        // Just the beginning, since the words after SyntaxError: and ReferenceError: are the
        // engine's own.
        const char* messagePrefix;
        int line;
    } cases[] = {
        {"throw new Error('first')", "", 0, "Uncaught Error: first", 1},
        {"\n\nthrow new TypeError('third')", "", 0, "Uncaught TypeError: third", 3},
        {"\nthrow new Error('x')", "https://shop.test/s.js", 10, "Uncaught Error: x", 11},
        {"var = ;", "", 0, "Uncaught SyntaxError: ", 1},
        {"throw 'plain text'", "", 0, "Uncaught plain text", 0},
        {"undefinedName.x", "", 1, "Uncaught ReferenceError: ", 1},
        // A thrown object's own line, as the page set it; one that no int holds reads 0.
        {"throw {line: 7}", "", 0, "Uncaught [object Object]", 7},
        {"throw {line: 1e300}", "", 0, "Uncaught [object Object]", 0},
        {"throw {line: -1e300}", "", 0, "Uncaught [object Object]", 0},
        {"throw {line: NaN}", "", 0, "Uncaught [object Object]", 0},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so an exception from one row can't satisfy the check of the
        // next.
        CefRefPtr<CefV8Value> result;
        CefRefPtr<CefV8Exception> exception;
        EXPECT_FALSE(context->Eval(c.code, c.url, c.startLine, result, exception)) << c.code;
        ASSERT_TRUE(exception) << c.code;
        // rfind from position 0 can match only at the very start, so a result of 0 means that the
        // message has the prefix.
        EXPECT_EQ(exception->GetMessage().ToString().rfind(c.messagePrefix, 0), 0u)
            << c.code << " gave " << exception->GetMessage().ToString();
        EXPECT_EQ(exception->GetLineNumber(), c.line) << c.code;
        EXPECT_EQ(exception->GetScriptResourceName().ToString(), c.url) << c.code;
    }

    CefRefPtr<CefV8Value> result;
    CefRefPtr<CefV8Exception> exception;
    // Empty code fails without an exception, so a caller can't take false to mean that exception
    // is set.
    EXPECT_FALSE(context->Eval("", "", 0, result, exception)) << "empty code";
    EXPECT_FALSE(exception);
    EXPECT_TRUE(context->Eval("6 * 7", "", 0, result, exception));
    EXPECT_EQ(result->GetIntValue(), 42);
}

TEST_F(V8Values, ExecuteFunctionWithContext)
{
    auto context = MainContext();
    // The function is not strict, so a missing receiver becomes window. In strict mode this would
    // stay null or undefined, and the first check below would fail.
    auto fn = Eval(context, "(function (a) { if (a === 'throw') throw new Error('inside'); return this === window ? 'global:' + a : 'this:' + this.tag; })");
    auto receiver = Eval(context, "({tag: 'r'})");

    // This test never calls Enter: the context is passed in, and a string can be created without a
    // current one.
    auto global = fn->ExecuteFunctionWithContext(context, nullptr, {CefV8Value::CreateString("x")});
    ASSERT_TRUE(global);
    EXPECT_EQ(global->GetStringValue().ToString(), "global:x") << "a null receiver is the global object";
    EXPECT_EQ(fn->ExecuteFunctionWithContext(context, receiver, {})->GetStringValue().ToString(), "this:r");

    // A throw gives a null result. The exception is then read from the function value that was
    // called, not from an output parameter as with Eval.
    EXPECT_FALSE(fn->ExecuteFunctionWithContext(context, nullptr, {CefV8Value::CreateString("throw")}));
    ASSERT_TRUE(fn->HasException());
    EXPECT_EQ(fn->GetException()->GetMessage().ToString(), "Uncaught Error: inside");

    // These ill-formed calls return null as well: a receiver that is no object, a callee that is
    // no function, and a null context.
    EXPECT_FALSE(fn->ExecuteFunctionWithContext(context, CefV8Value::CreateString("not an object"), {}));
    EXPECT_FALSE(receiver->ExecuteFunctionWithContext(context, nullptr, {})) << "not a function";
    EXPECT_FALSE(fn->ExecuteFunctionWithContext(nullptr, nullptr, {}));
}

TEST_F(V8Values, HeldObjectsSurviveGarbageCollection)
{
    auto context = MainContext();
    // The object is local to the function that made it and no global refers to it, so the held
    // value has to keep it alive. Its self link makes a cycle.
    auto object = Eval(context, "(function () { var o = {payload: 'kept'}; o.self = o; return o; })()");
    auto fn = Eval(context, "(function () { return 'still here'; })");
    // Enough garbage to make the collector run several times.
    Eval(context, "for (var i = 0; i < 300000; ++i) { var junk = {a: [i, i + 1], b: 'x' + i}; }");
    EXPECT_EQ(object->GetValue("payload")->GetStringValue().ToString(), "kept");
    // Calling the function shows that its code is still usable, not just that the pointer is set.
    EXPECT_EQ(fn->ExecuteFunctionWithContext(context, nullptr, {})->GetStringValue().ToString(), "still here");
}

TEST_F(V8Values, UncaughtExceptionsReachTheHookWithStackFrames)
{
    // Has to come before MainContext, because the page script throws while it is loaded and the
    // size must be set by then.
    StartProcess({"--uncaught-exception-stack-size=10"});
    MainContext("https://shop.test/app/main.html",
                "function inner() { throw new Error('deep'); }\n"
                "function outer() { inner(); }\n"
                "outer();");
    ASSERT_EQ(app->uncaught.size(), 1u);
    const auto& u = app->uncaught[0];
    EXPECT_EQ(u.message, "Uncaught Error: deep");
    EXPECT_EQ(u.script, "https://shop.test/app/main.html");
    EXPECT_EQ(u.line, 1);
    // A frame reads script:line:function, innermost first. Top-level code has no function name, so
    // its entry ends with the colon.
    EXPECT_EQ(u.frames, (std::vector<std::string>{"https://shop.test/app/main.html:1:inner",
                                                  "https://shop.test/app/main.html:2:outer",
                                                  "https://shop.test/app/main.html:3:"}));

    // Eval and function calls that throw reach it too; a caught exception does not.
    auto context = process->GetFrame(1, 10)->GetV8Context();
    CefRefPtr<CefV8Value> result;
    CefRefPtr<CefV8Exception> exception;
    // Handled within the script, so the count stays 1; null.x in the next Eval brings it to 2.
    context->Eval("try { throw 1 } catch (e) {}", "", 0, result, exception);
    context->Eval("null.x", "", 0, result, exception);
    EXPECT_EQ(app->uncaught.size(), 2u);
}

TEST_F(V8Values, StackSizeSwitchLimitsFramesAndZeroDisablesTheHook)
{
    StartProcess({"--uncaught-exception-stack-size=2"});
    // The stack is three deep, with a, b and the top level, so a size of 2 has to drop one frame.
    MainContext("https://shop.test/main.html", "function a() { throw new Error('e'); }\nfunction b() { a(); }\nb();");
    ASSERT_EQ(app->uncaught.size(), 1u);
    EXPECT_EQ(app->uncaught[0].frames.size(), 2u);
}

TEST_F(V8Values, StackSizeBeyondTheEnginesDefaultIsHonouredAndTheLastSwitchWins)
{
    // One dash and two name the same switch. If the first value won, just 2 frames would be
    // recorded.
    StartProcess({"--uncaught-exception-stack-size=2", "-uncaught-exception-stack-size=300"});
    // down runs for n from 250 to 0. The resulting stack stays below the limit of 300 but goes far
    // beyond the 10 frames V8 records by default.
    MainContext("https://shop.test/main.html",
                "function down(n) { if (n === 0) throw new Error('bottom'); down(n - 1); }\n"
                "down(250);");
    ASSERT_EQ(app->uncaught.size(), 1u);
    const auto& frames = app->uncaught[0].frames;
    ASSERT_EQ(frames.size(), 252u) << "251 calls of down and the top level";
    EXPECT_EQ(frames.front(), "https://shop.test/main.html:1:down");
    EXPECT_EQ(frames.back(), "https://shop.test/main.html:2:");
    auto context = process->GetFrame(1, 10)->GetV8Context();
    // The switch value shows up in page script as V8's own Error.stackTraceLimit, so script that
    // reads it sees 300.
    EXPECT_EQ(Eval(context, "Error.stackTraceLimit")->GetIntValue(), 300);
}

TEST_F(V8Values, ThrownValuesThatAreNotErrorsCarryNoPosition)
{
    // The engine records where an error was made; for other thrown values it gives only the value.
    StartProcess({"--uncaught-exception-stack-size=10"});
    MainContext("https://shop.test/main.html", "function f() {\n  throw 'plain';\n}\nf();");
    auto context = process->GetFrame(1, 10)->GetV8Context();
    CefRefPtr<CefV8Value> result;
    CefRefPtr<CefV8Exception> exception;
    EXPECT_FALSE(context->Eval("\nthrow 42", "https://shop.test/e.js", 1, result, exception));
    ASSERT_EQ(app->uncaught.size(), 2u);
    EXPECT_EQ(app->uncaught[0].message, "Uncaught plain");
    // The script name is reported even though the line is not.
    EXPECT_EQ(app->uncaught[0].script, "https://shop.test/main.html");
    EXPECT_EQ(app->uncaught[1].message, "Uncaught 42");
    EXPECT_EQ(app->uncaught[1].script, "https://shop.test/e.js");
    for (const auto& u : app->uncaught) {
        EXPECT_EQ(u.line, 0);
        EXPECT_TRUE(u.frames.empty());
    }
}

TEST_F(V8Values, WithoutStackSizeSwitchNoHook)
{
    // StartProcess is not called with a size here. The page still throws, so an empty list shows
    // that the hook stayed silent.
    MainContext("https://shop.test/main.html", "throw new Error('unseen');");
    EXPECT_TRUE(app->uncaught.empty());
}

} // namespace
} // namespace ulmora::test
