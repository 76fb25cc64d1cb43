/*
 * Checks how a bundle folder's resources.json turns into a table from key to file URL, and which
 * manifests and paths are turned down. A test writes a manifest under the web-cache root, has a
 * WebCacheResources load it with reload(), and then compares size(), value() and the recent log
 * text. The folders and the logger outlive a single test, so the manifest has to be in place
 * before loading, and log checks that need a new message compare the log before and after. Folder
 * names are tested apart from this, in child processes.
 */
#include "website_data/internals/WebCacheResources.h"

#include "common/ApplicationEnvironment.h"
#include "common/Logger.h"
#include "fundamentals/internals/PathAlgorithm.h"
#include "fundamentals/internals/Utilities.h"
#include "fundamentals/internals/ZipArchiveReader.h"
#include "tests/support/OtherUsers.h"
#include "tests/support/TestLogger.h"
#include "tests/support/TestSupport.h"

#include <Poco/File.h>
#include <Poco/JSON/Object.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ulmora::fundamentals::ProductId;
using ulmora::service_library::Logger;
using ulmora::website_data::WebCacheResources;
using namespace ulmora::test;
namespace website_data = ulmora::website_data;

// The folder of user "abc": "user-" and the number that usernameWebCacheEncode gives for it. It
// carries no environment suffix, so it matches the folder UserResources reads only while this
// process runs as production.
constexpr const char* abcFolder = "user-5237964368772089671";

std::string Logs() { return Logger::GetRecentLogs(); }

// Searches the whole recent log, so a message from an earlier step matches as well.
bool Logged(const std::string& part) { return Logs().find(part) != std::string::npos; }

// Writes the manifest of a bundle folder under the web-cache root.
std::string WriteManifest(const std::string& folderName, const std::string& content)
{
    // The folder is returned without a slash at its end; callers add "/" when they build the
    // expected URLs.
    const std::string folder = ApplicationEnvironment::GetWebcachePath() + "/" + folderName;
    Poco::File(folder).createDirectories();
    WriteFile(folder + "/resources.json", content);
    return folder;
}

// Loads at once, so the manifest must be on disk before this call. Later changes to the file show
// only after another reload().
std::unique_ptr<WebCacheResources> UserResources(const std::string& userName)
{
    auto resources = WebCacheResources::CreateWebcacheForUserData(ApplicationEnvironment::GetWebcachePath(),
                                                                  website_data::usernameWebCacheEncode(userName));
    resources->reload();
    return resources;
}

// The suffix is fixed at its first use in a process, so each environment is asked in a child.
TEST(WebCacheFolders, NamesPerEnvironment)
{
    const std::string environmentFile = ApplicationEnvironment::GetApplicationSupportRootPath() + "/environment.json";
    struct Case {
        const char* environment;  // nullptr: no environment file (production)
        std::string product, user, abc, empty;
    };
    // Production has to come first: it needs the environment file to be absent, while the later
    // cases write that file and it is removed only after the loop.
    const std::vector<Case> cases = {
        {nullptr, "/r/42", "/r/user-5237964368772089671", "5237964368772089671", "3074457345618258791"},
        {"development", "/r/42-dev", "/r/user-5237964368772089671-dev", "5237964368772089671", "3074457345618258791"},
        {"test", "/r/42-test", "/r/user-5237964368772089671-test", "5237964368772089671", "3074457345618258791"},
    };
    for (const auto& c : cases) {
        if (c.environment) {
            Poco::File(ApplicationEnvironment::GetApplicationSupportRootPath()).createDirectories();
            WriteFile(environmentFile, std::string(R"({"environmentType": ")") + c.environment + "\"}");
        }
        const auto result = RunInChild([] {
            // The suffix belongs to the folder names and not to the encoded user name: with "test"
            // the product folder is "42-test", while the number for "abc" stays the same in the
            // three cases.
            std::cout << website_data::webCachePathForProduct("/r", "42") << "\n"
                      << website_data::webCachePathForUserData("/r", website_data::usernameWebCacheEncode("abc"))
                      << "\n"
                      << website_data::usernameWebCacheEncode("abc") << "\n"
                      << website_data::usernameWebCacheEncode("") << "\n";
            return 0;
        });
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output, c.product + "\n" + c.user + "\n" + c.abc + "\n" + c.empty + "\n")
            << (c.environment ? c.environment : "production");
    }
    // The last case leaves "test" in the file. If the suffix were first asked for in this process
    // after that, folders would end in "-test" and abcFolder would no longer match.
    Poco::File(environmentFile).remove();
}

TEST(WebCacheResources, MissingManifestIsEmptyAndSilent)
{
    StartTestLogger();
    // Silence is tested by comparing the whole log text, so a single new line of any level fails
    // the test.
    const std::string before = Logs();
    const auto resources = UserResources("abc");
    EXPECT_TRUE(resources->empty());
    EXPECT_EQ(resources->size(), 0u);
    // An unknown key gives an empty string and does not throw; the other tests use this to tell
    // that an entry was skipped.
    EXPECT_EQ(resources->value("avatar/large"), "");
    EXPECT_EQ(Logs(), before);
}

TEST(WebCacheResources, ManifestOfTheUserAbc)
{
    StartTestLogger();
    // In this raw string "\\" is the JSON escape for one backslash. The ten members make eight
    // entries, since the two "dup" names become one key and "twice" is repeated.
    const std::string folder = WriteManifest(abcFolder, R"({
        "avatar\\large": "images\\avatar large.png",
        "avatar/small": "images/small#1.png",
        "dup/key": "slash.png",
        "dup\\key": "backslash.png",
        "twice": "first.png",
        "twice": "second.png",
        "number": 5,
        "flag": true,
        "dots": "a..b/c../...",
        "inside/../ok": "sub/./x.png"
    })");
    const auto resources = UserResources("abc");
    const std::string url = "file://" + folder + "/";
    // Backslashes turn into slashes in keys and paths, and the path is then encoded for a URL:
    // "images\avatar large.png" ends as "images/avatar%20large.png". Dot segments are resolved in
    // the path but not in the key, so "inside/../ok" stays as written while "sub/./x.png" becomes
    // "sub/x.png". Numbers and booleans are taken by their text.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"avatar/large", url + "images/avatar%20large.png"},
        {"avatar/small", url + "images/small%231.png"},
        {"dots", url + "a..b/c../..."},
        {"dup/key", url + "backslash.png"},  // the name with "\" sorts after the one with "/"
        {"flag", url + "true"},
        {"inside/../ok", url + "sub/x.png"},
        {"number", url + "5"},
        {"twice", url + "second.png"},
    };
    EXPECT_EQ(resources->size(), expected.size());
    for (const auto& [key, value] : expected) EXPECT_EQ(resources->value(key), value) << key;
    // Keys are converted while loading and not on lookup, so a caller must ask with slashes.
    EXPECT_EQ(resources->value("avatar\\large"), "");

    EXPECT_TRUE(Logged("WebCacheResources loading resources from '" + folder + "/resources.json'."));
    EXPECT_TRUE(Logged("WebCacheResources loaded resource for key: 'avatar/large', value: '" + url +
                       "images/avatar%20large.png'"));

    // A reload reads the manifest again and forgets what it no longer holds.
    WriteManifest(abcFolder, R"({"avatar/large": "new.png"})");
    resources->reload();
    EXPECT_EQ(resources->size(), 1u);
    EXPECT_EQ(resources->value("avatar/large"), url + "new.png");
}

// Every URL is the file URL of the bundle folder joined with the path by appendPath, for paths of
// every shape POCO's path treats alike or apart.
TEST(WebCacheResources, EachUrlIsTheBundleFolderJoinedWithItsPath)
{
    StartTestLogger();
    const std::vector<std::string> paths = {
        "a.png",   "img/a.png",  "img/",       "a//b.png",  "./a.png",   "a/./b.png",  "a/../b.png", "~/x.png",
        "~x.png",  "C:/x.png",   "x:",         "a:b/c.png", "dir/.",     "dir/..",     "...",        "..a/b",
        "a b/#c%20?d.png",       "back\\slash.png",       "\xC3\xA9t\xC3\xA9.png", "a/b/c/d/e/f.png", ".hidden",
    };
    Poco::JSON::Object manifest;
    for (std::size_t i = 0; i < paths.size(); ++i) manifest.set("k" + std::to_string(i), paths[i]);
    // POCO does the JSON escaping here, so the paths above can be written as plain C++ strings,
    // backslash and UTF-8 bytes included.
    std::ostringstream text;
    manifest.stringify(text);
    const std::string folder = WriteManifest(abcFolder, text.str());
    const auto resources = UserResources("abc");
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The expected value comes from the path helpers, so this test holds the loader to their
        // result rather than to fixed texts. A path that leavesFolder reports must give the same
        // empty string as a missing key.
        const std::string expected =
            ulmora::fundamentals::zip_archive::leavesFolder(paths[i])
                ? std::string()
                : ulmora::fundamentals::utilities::ConvertFilePathToUrl(
                      ulmora::fundamentals::path_algorithms::appendPath(folder, paths[i]));
        EXPECT_EQ(resources->value("k" + std::to_string(i)), expected) << paths[i];
    }
}

TEST(WebCacheResources, PathsLeadingOutsideTheBundleAreSkipped)
{
    StartTestLogger();
    // One member stays inside the folder and six lead out of it. In "a/../../43/secret.png" the
    // first ".." only undoes "a" and the second one leaves the bundle, so looking at the start of
    // a path is not enough. The backslash forms must be judged as if written with slashes.
    const std::string folder = WriteManifest("42", R"({
        "parent": "../43/secret.png",
        "deeper": "a/../../43/secret.png",
        "backslashes": "..\\..\\secret.png",
        "absolute": "/etc/passwd",
        "absoluteBackslash": "\\etc\\passwd",
        "only": "..",
        "kept": "img/a.png"
    })");
    const auto resources = WebCacheResources::CreateWebcacheForProduct(ApplicationEnvironment::GetWebcachePath(),
                                                                       ProductId("42"));
    resources->reload();
    EXPECT_EQ(resources->size(), 1u);
    EXPECT_EQ(resources->value("kept"), "file://" + folder + "/img/a.png");
    // The message quotes the path as the manifest gives it, with its backslashes, and names the
    // product by its bare id.
    for (const auto& [key, path] : std::vector<std::pair<std::string, std::string>>{
             {"parent", "../43/secret.png"},
             {"deeper", "a/../../43/secret.png"},
             {"backslashes", "..\\..\\secret.png"},
             {"absolute", "/etc/passwd"},
             {"absoluteBackslash", "\\etc\\passwd"},
             {"only", ".."}}) {
        EXPECT_EQ(resources->value(key), "") << key;
        EXPECT_TRUE(Logged("Skipping resource '" + key + "' of bundle '42': its path '" + path +
                           "' leads outside the bundle folder."))
            << key << "\n"
            << Logs();
    }
}

// A manifest of plain strings is read apart from the JSON layer: each one reads as the same
// members written in a form only the JSON layer reads (a "\u" escape), repeated and colliding
// names, paths outside the bundle and white space included.
TEST(WebCacheResources, PlainManifestsReadAsTheJsonLayerReadsThem)
{
    StartTestLogger();
    // The left manifest of a pair is plain, the right one says the same with an escape. In the
    // third pair both names become "k/x", and "b.png" wins although it stands first, because "/"
    // (0x2F) sorts before "\" (0x5C) and the later name in that order overwrites the earlier one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"a":"x.png","b\/c":"d\\e.png","q\"":"\"q.png"})", R"({"\u0061":"x.png","b/c":"d\\e.png","q\"":"\"q.png"})"},
        {R"({"t":"1.png","t":"2.png","s":"0.png"})", R"({"t":"1.png","t":"2.png","\u0073":"0.png"})"},
        {R"({"k\\x":"b.png","k/x":"s.png"})", R"({"k\\x":"b.png","k\u002Fx":"s.png"})"},
        {R"({"p":"../x.png","q":"ok.png"})", R"({"p":"..\u002Fx.png","q":"ok.png"})"},
        {R"({"u":"../x.png","u":"ok.png"})", R"({"u":"../x.png","\u0075":"ok.png"})"},
        {" \r\n\t{ \"a\" :\t\"b\" ,\n\"c\": \"\" } \n", R"({"a":"\u0062","c":""})"},
        {"{}", ""},
    };
    const std::vector<std::string> keys = {"a", "b/c", "q\"", "t", "s", "k/x", "k\\x", "p", "q", "u", "c"};
    // Returns the number of entries followed by the value of every key used in the cases. The
    // count is needed because value() cannot show entries under keys that are not asked for.
    const auto read = [&](const std::string& manifest) {
        WriteManifest(abcFolder, manifest);
        const auto resources = UserResources("abc");
        std::vector<std::string> values = {std::to_string(resources->size())};
        for (const std::string& key : keys) values.push_back(resources->value(key));
        return values;
    };
    for (const auto& [plain, other] : cases) EXPECT_EQ(read(plain), read(other)) << plain;
    EXPECT_TRUE(Logged("Skipping resource 'p' of bundle '" + website_data::usernameWebCacheEncode("abc") +
                       "': its path '../x.png' leads outside the bundle folder."));
    // Only the last member of a repeated name is looked at.
    EXPECT_FALSE(Logged("Skipping resource 'u'"));
}

TEST(WebCacheResources, UnreadableManifests)
{
    StartTestLogger();
    const std::string encoded = website_data::usernameWebCacheEncode("abc");
    // These are an object that is cut off, valid JSON whose top level is an array, and text that
    // is no JSON. None of them may make reload() throw or leave entries behind.
    for (const std::string content : {"{ \"avatar/large\": \"a.png\", ", "[\"avatar/large\"]", "not json"}) {
        WriteManifest(abcFolder, content);
        const auto resources = UserResources("abc");
        EXPECT_TRUE(resources->empty()) << content;
        EXPECT_TRUE(Logged("[Warning][ (0)] [TID ")) << content;
        EXPECT_TRUE(Logged("Could not reload resources for bundle '" + encoded + "'")) << content;
    }

    // A value without a text form ends the reading; the entries before it stay.
    const std::string folder = WriteManifest(abcFolder, R"({"a": "a.png", "b": null, "c": "c.png"})");
    // Reading stops at "b", so "c" is not loaded although its value is fine. The log message
    // differs from the one for a manifest that cannot be parsed.
    const auto resources = UserResources("abc");
    EXPECT_EQ(resources->size(), 1u);
    EXPECT_EQ(resources->value("a"), "file://" + folder + "/a.png");
    EXPECT_TRUE(Logged("Could not load resources from resources manifest file: '" + folder + "/resources.json'"));
}

// The web cache lies in the shared folder: a link in a folder other users may change is never
// followed to a manifest, and what is no regular file is no manifest.
TEST(WebCacheResources, WhatStandsAtTheManifestsPath)
{
    StartTestLogger();
    const std::string root = ApplicationEnvironment::GetWebcachePath();
    const std::string bundle = root + "/" + abcFolder;
    const std::string manifest = bundle + "/resources.json";
    // The manifest outside the cache holds one entry, so a size of 1 below means that the link was
    // followed and 0 that it was not.
    const std::string elsewhere = ScratchDir("elsewhere");
    WriteFile(elsewhere + "/resources.json", R"({"avatar/large": "planted.png"})");
    const std::string refused = "Failed to read the content of file '" + manifest + "'";

    // Gives back a function instead of acting at once, because the loop clears the bundle folder
    // before it runs a case. Mode and plant are captured by value, as they no longer exist by
    // then. The mode is set with chmod since the umask could take bits away at creation.
    const auto inBundle = [&](mode_t mode, const std::function<void()>& plant) {
        return [&, mode, plant] {
            Poco::File(bundle).createDirectories();
            ASSERT_EQ(::chmod(bundle.c_str(), mode), 0);
            plant();
        };
    };
    // Links belong to the stranger unless an owner is given, and the cases for the user's own link
    // pass geteuid().
    const auto link = [](const std::string& target, const std::string& at, uid_t owner = strangerUid) {
        return [target, at, owner] { ASSERT_TRUE(LinkAs(owner, target, at)); };
    };
    struct Case {
        const char* what;
        mode_t rootMode;
        std::function<void()> plant;
        std::size_t entries;
        bool refused;  // logged as unreadable, and "Could not reload resources"
    };
    // Mode 01777 lets everybody create names in the folder, 0755 only its owner. The same
    // stranger's link is refused in the first and followed in the second, and the user's own link
    // is followed even in the shared folder. A link to nothing is refused or counts as a missing
    // manifest by the same ownership rule. The pipe would block a plain open for reading, as it
    // has no writer.
    const std::vector<Case> cases = {
        {"a link at the name in a shared bundle folder", 0755,
         inBundle(01777, link(elsewhere + "/resources.json", manifest)), 0, true},
        {"the bundle folder a link in a shared web cache", 01777, link(elsewhere, bundle), 0, true},
        {"the user's own link in a shared bundle folder", 0755,
         inBundle(01777, link(elsewhere + "/resources.json", manifest, ::geteuid())), 1, false},
        {"another user's link in a folder only its owner writes", 0755,
         inBundle(0755, link(elsewhere + "/resources.json", manifest)), 1, false},
        {"a stranger's link to nothing", 0755, inBundle(01777, link(elsewhere + "/none.json", manifest)), 0, true},
        {"the user's own link to nothing", 0755,
         inBundle(01777, link(elsewhere + "/none.json", manifest, ::geteuid())), 0, false},
        {"a folder", 0755, inBundle(01777, [&] { Poco::File(manifest).createDirectories(); }), 0, false},
        {"a pipe without a writer", 0755, inBundle(01777, [&] { ASSERT_EQ(::mkfifo(manifest.c_str(), 0666), 0); }), 0,
         false},
    };
    for (const auto& c : cases) {
        // remove_all deletes a link itself and not what it points to, so the manifest in
        // "elsewhere" survives the case where the bundle folder is a link.
        std::filesystem::remove_all(bundle);
        Poco::File(root).createDirectories();
        ASSERT_EQ(::chmod(root.c_str(), c.rootMode), 0);
        c.plant();
        // Messages of earlier cases are still in the log, so the refusals are counted before
        // loading and the case must add exactly one or none.
        const std::size_t refusals = Count(Logs(), refused);
        const auto resources = UserResources("abc");
        EXPECT_EQ(resources->size(), c.entries) << c.what;
        EXPECT_EQ(Count(Logs(), refused), refusals + (c.refused ? 1 : 0)) << c.what << "\n" << Logs();
    }
    EXPECT_TRUE(Logged("Could not reload resources for bundle '" + website_data::usernameWebCacheEncode("abc") + "'"));
    EXPECT_TRUE(Logged("not following the link '" + manifest + "'"));
}

} // namespace
