/*
 * Checks the JSON text that JsonMessageBuilder writes, in two ways. One table compares exact
 * output for objects, arrays, numbers, strings and commands. The other feeds difficult strings
 * through the builder into a V8 context and compares what script reads back, once through
 * JSON.parse and once with the JSON placed in script source. A further test makes sure that
 * look-ups leave an object unchanged and that a returned child reference stays usable.
 */
#include "web/internals/JsonMessageBuilder.h"

#include "include/cef_app.h"
#include "platform/cef/RenderProcess.h"

#include <Poco/UnicodeConverter.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using ulmora::web::JsonMessageBuilder;
using JsonObject = JsonMessageBuilder::JsonObject;
using JsonVar = JsonMessageBuilder::JsonVar;

// Returns the base pointer type, so numbers can stand beside other kinds of values in an array or
// be passed to addProperty.
std::shared_ptr<JsonVar> number(unsigned long long value)
{
    return std::make_shared<JsonMessageBuilder::JsonNumericUnsigned>(value);
}

// Lets a table entry describe just the members to add; each call starts from a fresh object, so
// cases share nothing.
std::string objectText(const std::function<void(JsonObject&)>& fill)
{
    JsonObject object;
    fill(object);
    return object.toString();
}

// Used for texts that are valid UTF-8; what the conversion makes of invalid bytes is not part of
// these tests.
std::wstring wide(const std::string& utf8)
{
    std::wstring text;
    Poco::UnicodeConverter::convert(utf8, text);
    return text;
}

std::string stringText(const std::string& value)
{
    return JsonMessageBuilder::JsonString(value).toString();
}

TEST(JsonMessageBuilder, ExactTexts)
{
    // The text is produced by a function that runs inside the final loop, so each builder works
    // next to its own comparison and a mismatch is reported with the name of its case.
    struct Case {
        const char* what;
        std::function<std::string()> write;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"empty object", [] { return JsonObject().toString(); }, "{}"},
        {"empty array", [] { return JsonMessageBuilder::JsonArray({}).toString(); }, "[  ]"},
        {"array of numbers", [] { return JsonMessageBuilder::JsonArray({number(1), number(2)}).toString(); },
         "[ 1, 2 ]"},
        {"mixed array, one item shared twice",
         [] {
             // The same pointer is placed in the array twice and must be written out both times;
             // the null pointer at the end must become null rather than be dereferenced.
             const auto shared = std::make_shared<JsonMessageBuilder::JsonString>("s");
             const auto child = std::make_shared<JsonObject>();
             child->addBoolProperty("k", false);
             return JsonMessageBuilder::JsonArray({shared, child, shared, nullptr}).toString();
         },
         R"([ "s", {"k":false}, "s", null ])"},
        {"members by name, nested object",
         [] {
             // The add calls return the object they were called on, so they chain, whereas
             // addObject returns the new child: "x" therefore lands inside "c". "a" is added after
             // "b" yet written first, because members are sorted by name.
             return objectText([](JsonObject& o) {
                 o.addBoolProperty("b", true).addNumericUnsignedProperty("a", 5);
                 o.addObject("c").addStringProperty("x", "say \"hi\"");
             });
         },
         R"({"a":5,"b":true,"c":{"x":"say \"hi\""}})"},
        {"byte order of names",
         [] {
             // The expected order follows unsigned byte values: B is 0x42, Z 0x5A, _ 0x5F, a 0x61,
             // and the two-byte letter starts with 0xC3. Comparing as signed char would put that
             // last name first, and a locale-aware order would mix upper and lower case.
             return objectText([](JsonObject& o) {
                 o.addBoolProperty("a", true).addBoolProperty("\xC3\xA9", true).addBoolProperty("Z", true);
                 o.addBoolProperty("_", true).addBoolProperty("B", true).addBoolProperty("ab", true);
             });
         },
         "{\"B\":true,\"Z\":true,\"_\":true,\"a\":true,\"ab\":true,\"\xC3\xA9\":true}"},
        {"same name twice keeps the second",
         [] {
             // Replacing must work across kinds of values: the string "n" gives way to a number,
             // and the object "m" gives way to false, taking its member "gone" with it.
             return objectText([](JsonObject& o) {
                 o.addStringProperty("n", "first").addObject("m").addBoolProperty("gone", true);
                 o.addBoolProperty("m", false).addNumericSignedProperty("n", -1);
             });
         },
         R"({"m":false,"n":-1})"},
        {"64-bit extremes",
         [] {
             // These values need all 64 bits. Passing them through a double would round
             // 18446744073709551615, and treating it as signed would print -1.
             return objectText([](JsonObject& o) {
                 o.addNumericSignedProperty("min", std::numeric_limits<long long>::min())
                     .addNumericSignedProperty("max", std::numeric_limits<long long>::max())
                     .addNumericUnsignedProperty("umax", std::numeric_limits<unsigned long long>::max())
                     .addNumericUnsignedProperty("zero", 0);
             });
         },
         R"({"max":9223372036854775807,"min":-9223372036854775808,"umax":18446744073709551615,"zero":0})"},
        {"floats; not finite is null",
         [] {
             // The finite values are exact in binary, so their decimal text has no rounding
             // digits, and 1.0f is written without a fraction. JSON has no notation for infinity
             // or NaN, hence null.
             return objectText([](JsonObject& o) {
                 o.addFloatProperty("a", 0.5f).addFloatProperty("b", 1.0f).addFloatProperty("c", -2.25f);
                 o.addFloatProperty("d", std::numeric_limits<float>::infinity());
                 o.addFloatProperty("e", std::numeric_limits<float>::quiet_NaN());
             });
         },
         R"({"a":0.5,"b":1,"c":-2.25,"d":null,"e":null})"},
        {"nullable strings, null, literals",
         [] {
             // An Optional without a value gives null, but one holding an empty string gives "". A
             // literal is copied as it stands, including the spaces in "f", while an empty literal
             // becomes {} so that the whole text stays valid JSON.
             return objectText([](JsonObject& o) {
                 o.addNullableStringProperty("a", Poco::Optional<std::string>())
                     .addNullableStringProperty("b", Poco::Optional<std::string>(std::string()))
                     .addNullableStringProperty("c", Poco::Optional<std::string>(std::string("x\"")))
                     .addNull("d")
                     .addObjectFromLiteral("e", "")
                     .addObjectFromLiteral("f", "[1, {\"raw\": true}]");
             });
         },
         R"({"a":null,"b":"","c":"x\"","d":null,"e":{},"f":[1, {"raw": true}]})"},
        {"shared property, empty pointer as null",
         [] {
             return objectText([](JsonObject& o) {
                 o.addProperty("p", number(7));
                 o.addProperty("q", nullptr);
             });
         },
         R"({"p":7,"q":null})"},
        {"command with arguments",
         [] {
             // Called with the name alone, makeCommand returns the arguments object, so "ok" ends
             // up inside "Arguments".
             JsonMessageBuilder builder;
             builder.makeCommand("openPage").addBoolProperty("ok", true);
             return builder.toString();
         },
         R"({"Arguments":{"ok":true},"Command":"openPage"})"},
        {"command with an empty literal",
         [] {
             // With a literal given, the arguments are already fixed and the returned object is
             // the outer one: "extra" lands beside "Command", not inside "Arguments".
             JsonMessageBuilder builder;
             builder.makeCommand("go", "").addBoolProperty("extra", true);
             return builder.toString();
         },
         R"({"Arguments":{},"Command":"go","extra":true})"},
        {"command with a literal",
         [] {
             // The space in {"id": 3} survives, which shows that the literal is inserted and not
             // parsed and written anew.
             JsonMessageBuilder builder;
             builder.makeCommand("go", R"({"id": 3})");
             return builder.toString();
         },
         R"({"Arguments":{"id": 3},"Command":"go"})"},
        {"problem report",
         [] {
             // Has the layout of a command, with "ProblemReport" in place of "Command"; the
             // returned object is again the arguments.
             JsonMessageBuilder builder;
             builder.makeProblemReport("crash").addStringProperty("where", "a\\b");
             return builder.toString();
         },
         R"({"Arguments":{"where":"a\\b"},"ProblemReport":"crash"})"},
        {"escapes of a string",
         [] { return stringText("q\" b\\ n\n \xC3\xA9 t\t r\r nul" + std::string(1, '\0') + " \x1F \x7F end"); },
         "\"q\\\" b\\\\ n\\u000A \xC3\xA9 t\\u0009 r\\u000D nul\\u0000 \\u001F \x7F end\""},
        {"line and paragraph separators, script end tag, other U+20xx kept",
         [] { return stringText("a\xE2\x80\xA8" "b\xE2\x80\xA9" "c</script>\xE2\x80\xA6\xE2\x80\xAA\xE2\x80"); },
         "\"a\\u2028b\\u2029c</script>\xE2\x80\xA6\xE2\x80\xAA\xE2\x80\""},
        {"member names are escaped too",
         [] { return objectText([](JsonObject& o) { o.addBoolProperty("a\"b\\c\n\xE2\x80\xA8", true); }); },
         R"({"a\"b\\c\u000A\u2028":true})"},
        {"wide strings",
         [] {
             // A lone surrogate and a value above U+10FFFF cannot be written as escapes in the
             // literal, so they are appended as numbers. Each must become one U+FFFD, the bytes EF
             // BF BD. The second value needs a wchar_t of 32 bits.
             std::wstring bad = L"x";
             bad.push_back(static_cast<wchar_t>(0xD800));
             bad.push_back(static_cast<wchar_t>(0x110000));
             return objectText([&](JsonObject& o) {
                 o.addWStringProperty("a", L"\u00E9\"\\\n\U0001F600\u2028").addWStringProperty("b", bad);
             });
         },
         "{\"a\":\"\xC3\xA9\\\"\\\\\\u000A\xF0\x9F\x98\x80\\u2028\",\"b\":\"x\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
    };
    // EXPECT rather than ASSERT, so one wrong case does not hide the results of those after it.
    for (const auto& c : cases) EXPECT_EQ(c.write(), c.text) << c.what;
}

TEST(JsonMessageBuilder, LookUpsDoNotChangeTheObject)
{
    JsonObject object;
    object.addStringProperty("name", "v");
    auto& child = object.addObject("child");
    child.addBoolProperty("inner", true);

    // Asking for a missing name gives a null pointer and must not create the member; the full text
    // compared below would show a stray "missing".
    EXPECT_EQ(object.get("missing"), nullptr);
    EXPECT_FALSE(object.containsObject("missing"));
    // A string member counts too, although the method's name speaks of objects.
    EXPECT_TRUE(object.containsObject("name"));
    EXPECT_TRUE(object.containsObject("child"));
    ASSERT_NE(object.get("child"), nullptr);
    EXPECT_EQ(object.get("child")->toString(), R"({"inner":true})");
    EXPECT_EQ(object.toString(), R"({"child":{"inner":true},"name":"v"})");

    // The returned reference fills the stored child, also after other members were added.
    object.addNull("zzz");
    child.addNumericSignedProperty("later", -3);
    EXPECT_EQ(object.toString(), R"({"child":{"inner":true,"later":-3},"name":"v","zzz":null})");
}

// Texts that page script must receive exactly, and what arrives for invalid UTF-8 (each maximal
// invalid part becomes U+FFFD at the framework's UTF-16 boundary).
struct ScriptCase {
    const char* what;
    std::string text;
    // Equal to text when that is valid UTF-8; the test relies on this to decide whether to try the
    // wide variant as well.
    std::string arrives;
};

std::vector<ScriptCase> scriptCases()
{
    // Holds all 32 values from 0x00 to 0x1F. Appending char by char keeps the leading zero byte,
    // which a C string would end at.
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    const std::string fffd = "\xEF\xBF\xBD";
    // The number of replacements follows the maximal invalid parts. E2 80 at the end is the valid
    // start of a sequence and gives one U+FFFD. In ED A0 80 the byte A0 may not follow ED, so each
    // of the three bytes stands alone and gives its own. 80 BF C0 AF gives four for the same
    // reason.
    return {
        {"quotes and backslashes", R"(say "hi" \ \\ \" \u0041 ' `)", R"(say "hi" \ \\ \" \u0041 ' `)"},
        {"every control character", controls, controls},
        {"line breaks", "a\nb\r\nc\rd", "a\nb\r\nc\rd"},
        {"U+2028 and U+2029", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c"},
        {"script end tag and comments", "</script><script>x=1</script><!-- -->", "</script><script>x=1</script><!-- -->"},
        {"non-ASCII", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBB\xBF", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBB\xBF"},
        {"a value that tries to end its literal", "\"; globalThis.hacked = 1; \"", "\"; globalThis.hacked = 1; \""},
        {"lead byte before a quotation mark", "\xE2\"; globalThis.hacked = 1; //", fffd + "\"; globalThis.hacked = 1; //"},
        {"lead byte before a backslash", "\xC3\\", fffd + "\\"},
        {"truncated sequence at the end", "ab\xE2\x80", "ab" + fffd},
        {"stray continuation bytes and overlong forms", "\x80\xBF\xC0\xAF", fffd + fffd + fffd + fffd},
        {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
    };
}

// Supplies the application object that the process requires; it overrides no handler and so adds
// no behaviour.
class PlainApp : public CefApp
{
    IMPLEMENT_REFCOUNTING(PlainApp);
};

// A page context of the framework stand-in, to evaluate the builder's output as script.
class ScriptPage
{
public:
    // The order matters: the process is started before it gets a browser, and the browser exists
    // before a context is made in it. The ids 1 and 10 given to CreateContext must be the ones
    // passed to GetFrame, or another frame would be looked up.
    ScriptPage()
    {
        const char* argv[] = {"renderer", "--type=renderer"};
        auto line = CefCommandLine::CreateCommandLine();
        line->InitFromArgv(2, argv);
        process_ = std::make_unique<ulmora::cef_runtime::RenderProcess>(new PlainApp(), line);
        // Reports each outgoing message as delivered, as there is no browser process on the other
        // side.
        process_->SetOutgoing([](const auto&) { return true; });
        process_->Start();
        process_->CreateBrowser(1);
        process_->CreateContext(1, 10, true, "https://shop.test/page.html", "");
        context_ = process_->GetFrame(1, 10)->GetV8Context();
    }

    // Sets the value as a global variable instead of building a script around it, so the text
    // reaches the engine without any quoting of its own. Enter and Exit must stay paired around
    // the access.
    void setString(const std::string& name, const std::string& value)
    {
        context_->Enter();
        context_->GetGlobal()->SetValue(name, CefV8Value::CreateString(value), V8_PROPERTY_ATTRIBUTE_NONE);
        context_->Exit();
    }

    // The value of the expression; fails the test when the script throws.
    CefRefPtr<CefV8Value> eval(const std::string& code)
    {
        CefRefPtr<CefV8Value> result;
        CefRefPtr<CefV8Exception> exception;
        const bool ok = context_->Eval(code, "", 0, result, exception);
        EXPECT_TRUE(ok) << code << ": " << (exception ? exception->GetMessage().ToString() : std::string());
        return result;
    }

private:
    // Declared before context_, so it is destroyed after it: the context reference is released
    // while the process object still exists.
    std::unique_ptr<ulmora::cef_runtime::RenderProcess> process_;
    CefRefPtr<CefV8Context> context_;
};

// Evaluated as script, the way page data is injected, and read by the engine's strict JSON parser.
TEST(JsonMessageBuilder, EveryTextReachesScriptExactly)
{
    // One page serves all cases. Each round overwrites jsonText and received, whereas a global set
    // by a text that ran as code would remain and be noticed in later rounds too.
    ScriptPage page;
    for (const auto& c : scriptCases()) {
        JsonMessageBuilder builder;
        // The same text is used as command name, string value, member name and list item, since
        // each of these places has to escape it.
        auto& arguments = builder.makeCommand(c.text);
        arguments.addStringProperty("value", c.text);
        arguments.addStringProperty(c.text, "named");
        if (c.text == c.arrives) arguments.addWStringProperty("wide", wide(c.text));
        arguments.addArrayProperty("list", {std::make_shared<JsonMessageBuilder::JsonString>(c.text)});
        const std::string json = builder.toString();

        // JSON.parse rejects raw control characters inside strings, so a missed escape shows up
        // here as a thrown exception.
        page.setString("jsonText", json);
        EXPECT_EQ(page.eval("JSON.parse(jsonText).Arguments.value")->GetStringValue().ToString(), c.arrives) << c.what;

        // Here the JSON is part of the source text, so a quotation mark left unescaped would end
        // the literal and the rest would run as code.
        const auto value = page.eval("window.received = " + json + "; received.Arguments.value");
        ASSERT_TRUE(value && value->IsString()) << c.what;
        EXPECT_EQ(value->GetStringValue().ToString(), c.arrives) << c.what;
        EXPECT_EQ(page.eval("received.Command")->GetStringValue().ToString(), c.arrives) << c.what;
        EXPECT_EQ(page.eval("received.Arguments.list[0]")->GetStringValue().ToString(), c.arrives) << c.what;
        // The text is itself the member's name, so the key is found by its value "named"; quoting
        // it in the expression would need the very escaping under test.
        EXPECT_EQ(page.eval("Object.keys(received.Arguments).filter(k => received.Arguments[k] === 'named')[0]")
                      ->GetStringValue()
                      .ToString(),
                  c.arrives)
            << c.what;
        if (c.text == c.arrives) {
            EXPECT_EQ(page.eval("received.Arguments.wide")->GetStringValue().ToString(), c.arrives) << c.what;
        }
        // Two of the texts assign 1 to globalThis.hacked if they escape their literal; the type
        // would then be "number".
        EXPECT_EQ(page.eval("typeof globalThis.hacked")->GetStringValue().ToString(), "undefined") << c.what;
    }
}

} // namespace
