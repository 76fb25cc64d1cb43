// The client render delegate end to end: the real renderer served by the host. Every context, main
// frame or sub-frame, gets the page scripts, the initial data of the signed-in user and the router's
// query functions; the host answers queries; focus moves between editable and other nodes reach
// the host.

#include "tests/renderer/RendererHarness.h"

#include "common/ApplicationEnvironment.h"
#include "fundamentals/ClientVersion.h"
#include "fundamentals/internals/Constants.h"
#include "tests/support/TestSupport.h"
#include "website_data/internals/WebCacheResources.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace ulmora;
using test::Text;
using testing::ElementsAre;
using ulmora::cef_runtime::wire::Value;

const std::string mainUrl = "file:///app/main.html";
const std::string frameUrl = "file:///app/store/frame.html";

Value S(const std::string& text)
{
    return Value::OfString(text);
}

// Argument 2 of a messageClient event holds the page's text. Other kinds and names are skipped, so
// tests that care about them must look at the event list itself.
std::vector<std::string> clientTexts(const std::vector<host::Event>& events)
{
    std::vector<std::string> out;
    for (const auto& event : events) {
        if (event.kind == host::Event::Kind::Message && event.name == "messageClient") out.push_back(Text(event, 2));
    }
    return out;
}

class RenderDelegate : public testing::Test
{
protected:
    // Each test gets a renderer of its own. A failed start is fatal here, and GoogleTest then
    // skips the test body.
    void SetUp() override { ASSERT_TRUE(run.Start()); }

    test::RendererRun run;
};

TEST_F(RenderDelegate, SubFrameGetsTheScriptsAndTheQueryFunctions)
{
    // The same expression runs in both frames, so equal answers show that the sub-frame got what
    // the main frame got. The last element is -1 because Object.keys lists enumerable properties
    // and cefQuery is not one of them, although typeof finds it.
    const std::string probe =
        "JSON.stringify([window.ulmoraVersion, window.ulmoraFeatures, typeof cefQuery, typeof cefQueryCancel,"
        " Object.keys(window).indexOf('cefQuery')])";
    ASSERT_TRUE(run.OpenMain(mainUrl, "sendToClient(" + probe + ");"));
    // The sub-frame sends through its parent, because the page functions are bound in the main
    // frame. The unqualified names in the probe still refer to the sub-frame's own window.
    ASSERT_TRUE(run.host().CreateContext(1, 2, false, frameUrl,
                                         "parent.sendToClient(" + probe + ");"
                                         "window.open('https://example.com/');"
                                         "window.open('https://example.com/named', 'x', 'width=10');"
                                         "history.replaceState({}, '', '../next.html?p=1');"));
    const auto events = run.Messages();
    const std::string expected = std::string("[\"") + fundamentals::client_version::versionText +
                                 "\",{\"menuMicroservice\":true,\"friendSuggestions\":true},"
                                 "\"function\",\"function\",-1]";
    // Two client texts, two window.open reports and one posted message, in the order of the script
    // calls. The fixed size also makes the indexing below valid.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_THAT(clientTexts(events), ElementsAre(expected, expected));

    // The stand-in's window.open reports to the host what the wrapper passes on.
    ASSERT_EQ(events[2].kind, host::Event::Kind::WindowOpen);
    EXPECT_EQ(events[2].frame, 2);
    // A call without a name is given the fixed window name and empty features. The second call
    // brings its own name and features, which pass through unchanged.
    EXPECT_THAT(events[2].texts, ElementsAre("https://example.com/", "ULMORA_FIXED_WINDOW_NAME_FOR_WINDOW_OPEN", ""));
    ASSERT_EQ(events[3].kind, host::Event::Kind::WindowOpen);
    EXPECT_THAT(events[3].texts, ElementsAre("https://example.com/named", "x", "width=10"));

    // The frame's replaceState posts the old and the new address to its parent.
    ASSERT_EQ(events[4].kind, host::Event::Kind::PostMessage);
    EXPECT_EQ(events[4].frame, 2);
    // The texts are the target window, the posted data and the target origin. The JSON is compared
    // as a string, so a change in the order of its keys fails the test too.
    EXPECT_THAT(events[4].texts,
                ElementsAre("parent",
                            "{\"action\":\"injected.replaceStateHook\",\"data\":{\"currentUrl\":\"" + frameUrl +
                                "\",\"newUrl\":\"file:///app/next.html?p=1\"},\"receiver\":\"ulmoraClient\"}",
                            "*"));
}

TEST_F(RenderDelegate, FocusReachesTheHostOnlyWhenEditabilityChanges)
{
    ASSERT_TRUE(run.OpenMain(mainUrl, ""));
    const host::FocusTarget textField{true, "INPUT", 10, 20, 200, 24};
    const host::FocusTarget otherField{true, "TEXTAREA", 10, 60, 200, 80};
    const host::FocusTarget button{false, "BUTTON", 10, 160, 80, 24};
    // One focus move and the reports expected from it: an empty node clears the focus, an empty
    // list means that nothing is sent.
    struct Step
    {
        std::optional<host::FocusTarget> node;
        std::vector<bool> sent;
    };
    // The steps share one renderer, and each result depends on the state the steps before it left.
    // The button at step 4 sends nothing, for example, because false was already reported at step
    // 2, so reordering the rows changes what is expected.
    const Step steps[] = {
        {textField, {true}},
        {otherField, {}},   // text field to text field: nothing
        {button, {false}},  // to a button: one message, false
        {std::nullopt, {}}, // cleared: nothing, it stays false
        {button, {}},
        {otherField, {true}},
    };
    int index = 0;
    for (const auto& step : steps) {
        ASSERT_TRUE(run.host().MoveFocus(1, 1, step.node));
        std::vector<bool> sent;
        // Taking the messages after every move ties each report to its step. The two assertions
        // guard the reads of args[0] and its boolValue.
        for (const auto& event : run.MessagesNamed("ClientRenderer.FocusedNodeChanged")) {
            ASSERT_EQ(event.args.size(), 1u);
            ASSERT_EQ(event.args[0].type, Value::Bool);
            sent.push_back(event.args[0].boolValue);
        }
        EXPECT_EQ(sent, step.sent) << "step " << index;
        ++index;
    }
}

TEST_F(RenderDelegate, FirstFocusReportOnANodeThatIsNotEditableSendsNothing)
{
    ASSERT_TRUE(run.OpenMain(mainUrl, ""));
    ASSERT_TRUE(run.host().MoveFocus(1, 1, host::FocusTarget{false, "A", 0, 0, 10, 10}));
    // Clears the focus with neither frame nor node. The renderer starts out as not editable, so
    // neither this nor the link before it is a change to report.
    ASSERT_TRUE(run.host().MoveFocus(1, std::nullopt, std::nullopt));
    EXPECT_TRUE(run.MessagesNamed("ClientRenderer.FocusedNodeChanged").empty());
}

void writeFile(const std::string& path, const std::string& text)
{
    // Creates the missing parent folders first, since the web cache and configuration paths may
    // not exist yet in a fresh environment.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    test::WriteFile(path, text);
}

// The folder of the user's web cache (production).
std::string userWebCache(const std::string& username)
{
    return ApplicationEnvironment::GetWebcachePath() + "/user-" + website_data::usernameWebCacheEncode(username);
}

// The page's initial data as the main frame and a sub-frame see it, sent to the host as JSON.
class InitialData : public RenderDelegate
{
protected:
    void SetUp() override
    {
        // At the debug level a web cache that is read leaves its lines in the log.
        test::WriteEnvironment(R"({"loggingLevel":7})");
        // The base class starts the renderer, so the environment file has to be written before
        // this call to be there from the beginning.
        RenderDelegate::SetUp();
    }
    // Opens the main page and a sub-frame and returns their data in that order. Files that
    // describe the user must be written before this call, because the contexts are created here.
    // It uses EXPECT because a fatal assertion cannot be used in a function that returns a value.
    std::vector<Poco::JSON::Object::Ptr> framesData()
    {
        const std::string report = "sendToClient(JSON.stringify(window.ulmoraInitData));";
        EXPECT_TRUE(run.OpenMain(mainUrl, report));
        // The prefix changes just the function that is called: in
        // parent.sendToClient(JSON.stringify(window.ulmoraInitData)) the argument is still
        // evaluated with the sub-frame's window, so the sub-frame's own data is reported.
        EXPECT_TRUE(run.host().CreateContext(1, 2, false, frameUrl, "parent." + report));
        std::vector<Poco::JSON::Object::Ptr> data;
        for (const auto& text : clientTexts(run.Messages())) {
            data.push_back(Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>());
        }
        EXPECT_EQ(data.size(), 2u);
        return data;
    }
    static void expectUser(const Poco::JSON::Object::Ptr& data, const std::string& id, const std::string& name,
                           const std::string& avatar)
    {
        const Poco::JSON::Object::Ptr user = data->getObject("userData");
        // A missing userData object would be dereferenced below. The assertion leaves this helper
        // alone; the calling test goes on with its next statement.
        ASSERT_TRUE(user);
        // The exact size catches keys added beside the three that are checked.
        EXPECT_EQ(user->size(), 3u);
        EXPECT_EQ(user->getValue<std::string>("userId"), id);
        EXPECT_EQ(user->getValue<std::string>("username"), name);
        EXPECT_EQ(user->getValue<std::string>("avatar"), avatar);
    }
};

TEST_F(InitialData, NobodySignedInLeavesTheWebCacheUntouched)
{
    // Even a bundle of the empty name stays unread.
    writeFile(userWebCache("") + "/resources.json", R"({ "avatar/large" : "large.png" })");
    for (const auto& data : framesData()) {
        EXPECT_EQ(data->getValue<std::string>("os"), "osx");
        EXPECT_EQ(data->getValue<std::string>("environment"), "prod");
        const Poco::JSON::Object::Ptr settings = data->getObject("settingsData");
        ASSERT_TRUE(settings);
        // Pins the number of settings handed to the page, so adding or removing one means changing
        // this number.
        EXPECT_EQ(settings->size(), 40u);
        EXPECT_TRUE(settings->getValue<bool>("sendBugReports"));
        EXPECT_EQ(settings->getValue<std::string>("extrasPath"), std::string(std::getenv("HOME")) + "/Downloads/");
        // Without a configuration file the id falls back to "0" and both texts stay empty.
        expectUser(data, "0", "", "");
    }
    // Ending the renderer first means that it writes no more lines while the log is searched.
    EXPECT_EQ(run.host().Quit(0), 0);
    EXPECT_THAT(test::ReadLog("ClientHelper-MainWindow.log"), testing::Not(testing::HasSubstr("WebCacheResources")));
}

TEST_F(InitialData, SignedInUserGetsTheLargeAvatarOfTheWebCache)
{
    // The name as the configuration file's JSON writes it, and as it is stored.
    const std::string name = R"(Zo\u00eb \"Q\" \\ </script>\u2028\nnext line)";
    const std::string stored = "Zo\xC3\xAB \"Q\" \\ </script>\xE2\x80\xA8\nnext line";
    writeFile(fundamentals::constants::userConfigurationFilePath,
              "{ \"userId\" : \"48213377\", \"username\" : \"" + name + "\", \"startingPage\" : \"library\" }");
    // The manifest is stored under the decoded name. Its key and value use backslashes,
    // "avatar\large" and "avatars\large.png", yet the expected address ends in /avatars/large.png,
    // so both spellings of the separator have to be accepted.
    writeFile(userWebCache(stored) + "/resources.json",
              R"({ "avatar\\large" : "avatars\\large.png", "avatar/small" : "small.png" })");
    for (const auto& data : framesData()) {
        expectUser(data, "48213377", stored, "file://" + userWebCache(stored) + "/avatars/large.png");
        // The starting page comes from the same configuration file as the user, but arrives in
        // settingsData.
        EXPECT_EQ(data->getObject("settingsData")->getValue<std::string>("startingPage"), "library");
    }
}

TEST_F(InitialData, ManifestWithoutTheLargeAvatarGivesNone)
{
    writeFile(fundamentals::constants::userConfigurationFilePath, R"({ "username" : "abc" })");
    // The small avatar is no substitute for the large one, so the address stays empty. The
    // configuration has no userId either, which gives "0".
    writeFile(userWebCache("abc") + "/resources.json", R"({ "avatar/small" : "small.png" })");
    for (const auto& data : framesData()) expectUser(data, "0", "abc", "");
}

// A page that reports every query callback with sendToClient.
const std::string queryPage = R"JS(
function report(tag) {
  return {
    onSuccess: function (response) { sendToClient(tag + ' success ' + response); },
    onFailure: function (code, message) { sendToClient(tag + ' failure ' + code + ' ' + message); }
  };
}
function query(tag, request, persistent) {
  var callbacks = report(tag);
  return cefQuery({ request: request, persistent: persistent, onSuccess: callbacks.onSuccess,
                    onFailure: callbacks.onFailure });
}
)JS";

// Plays the browser side of the query protocol. ask runs a page call and picks the ids out of the
// renderer's message; succeed and fail send an answer that carries those ids back, which is how
// the renderer finds the waiting callbacks.
class RouterQueries : public RenderDelegate
{
protected:
    // The renderer's query message for the page's call, with its context and request ids.
    struct Query
    {
        int context = 0, request = 0;
    };
    Query ask(const std::string& call, const std::string& request, bool persistent)
    {
        EXPECT_TRUE(run.host().RunScript(1, 1, call));
        const auto sent = run.MessagesNamed("cefQueryMsg");
        EXPECT_EQ(sent.size(), 1u) << call;
        // The ids sit at positions 3 and 4 of seven arguments. For a message of another shape the
        // checks report the failure and the ids stay 0, rather than reading past the end.
        if (sent.size() != 1 || sent[0].args.size() != 7) return {};
        EXPECT_EQ(sent[0].args[2], Value::OfBool(true)) << "from the main frame";
        EXPECT_EQ(sent[0].args[5], S(request));
        EXPECT_EQ(sent[0].args[6], Value::OfBool(persistent));
        return {sent[0].args[3].intValue, sent[0].args[4].intValue};
    }
    void succeed(const Query& query, const std::string& response)
    {
        // An answer is the context id, the request id, a success flag and the response. A failure
        // has false as its flag, followed by the code and the message, five elements in all.
        ASSERT_TRUE(run.host().SendProcessMessage(1, "cefQueryMsg",
                                                  {Value::OfInt(query.context), Value::OfInt(query.request),
                                                   Value::OfBool(true), S(response)}));
    }
    void fail(const Query& query, int code, const std::string& message)
    {
        ASSERT_TRUE(run.host().SendProcessMessage(1, "cefQueryMsg",
                                                  {Value::OfInt(query.context), Value::OfInt(query.request),
                                                   Value::OfBool(false), Value::OfInt(code), S(message)}));
    }
    // Takes the events off the host's list, so each call returns what has arrived since the last
    // one.
    std::vector<std::string> replies() { return clientTexts(run.Messages()); }
};

TEST_F(RouterQueries, HostAnswersWithSuccessOrFailure)
{
    ASSERT_TRUE(run.OpenMain(mainUrl, queryPage));
    const Query one = ask("query('one', 'get \"user\"', false);", "get \"user\"", false);
    succeed(one, "{\"name\":\"\\u00e9\"}");
    succeed(one, "again");  // the query has ended
    EXPECT_THAT(replies(), ElementsAre("one success {\"name\":\"\\u00e9\"}"));

    const Query two = ask("query('two', 'missing', false);", "missing", false);
    fail(two, 404, "not found");
    // A failure ends a query just as a success does, so this answer finds no callback to run.
    succeed(two, "late");
    EXPECT_THAT(replies(), ElementsAre("two failure 404 not found"));
}

TEST_F(RouterQueries, PersistentQueryGetsEveryAnswerUntilAFailure)
{
    ASSERT_TRUE(run.OpenMain(mainUrl, queryPage));
    const Query query = ask("query('sub', 'subscribe', true);", "subscribe", true);
    // With persistent set, a success leaves the callbacks in place for the next one. The failure
    // is the final answer, and what follows it is dropped.
    succeed(query, "first");
    succeed(query, "second");
    fail(query, -1, "closed");
    succeed(query, "after the end");
    EXPECT_THAT(replies(), ElementsAre("sub success first", "sub success second", "sub failure -1 closed"));
}

TEST_F(RouterQueries, CancelledQueryIsToldToTheHostAndGetsNoAnswer)
{
    ASSERT_TRUE(run.OpenMain(mainUrl, queryPage));
    // The id returned by cefQuery is kept on the window, because the cancel calls run in a
    // separate script.
    const Query query = ask("window.id = query('c', 'slow', true);", "slow", true);
    ASSERT_TRUE(run.host().RunScript(1, 1, "sendToClient('cancel ' + cefQueryCancel(window.id));"
                                           "sendToClient('again ' + cefQueryCancel(window.id));"));
    const auto events = run.Messages();
    // One cancel message and two texts. The second cefQueryCancel finds the query gone, returns
    // false and tells the host nothing.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "cefQueryCancelMsg");
    EXPECT_EQ(events[0].args, (std::vector<Value>{Value::OfInt(query.context), Value::OfInt(query.request)}));
    EXPECT_THAT(clientTexts(events), ElementsAre("cancel true", "again false"));
    // The host may answer before it learns of the cancel. Such an answer still names valid-looking
    // ids but must not reach the page.
    succeed(query, "too late");
    EXPECT_TRUE(replies().empty());
}

} // namespace
