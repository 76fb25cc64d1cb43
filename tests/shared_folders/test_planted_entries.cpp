// What another local user can plant in the shared folder (or in a folder of the user's own that its
// group may write), at each kind of path the system reads or writes, and what each rule makes of
// it. The entries are planted by forked children under unused uids; the system runs as a further
// unused uid, so permissions hold as they would for a user who is not root.
#include "common/ApplicationEnvironment.h"
#include "common/EnvironmentSettings.h"
#include "fundamentals/internals/Constants.h"
#include "fundamentals/internals/PathAlgorithm.h"
#include "preferences/internals/EnvironmentPreferences.h"
#include "preferences/internals/PreferenceFile.h"
#include "tests/support/OtherUsers.h"
#include "tests/support/TestSupport.h"
#include "website_data/internals/WebCacheResources.h"

#include <Poco/Dynamic/Var.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace ulmora;
using namespace ulmora::test;
namespace constants = fundamentals::constants;
namespace preference_file = preferences::preference_file;

constexpr uid_t userUid = 64103;  // the user the system runs as

enum class Planted { StrangersLink, OwnersLink, UsersLink, Pipe, Socket, Oversized, ReadOnlyFile };

const std::vector<std::pair<Planted, const char*>> plantedKinds = {
    {Planted::StrangersLink, "a stranger's link"}, {Planted::OwnersLink, "the folder owner's link"},
    {Planted::UsersLink, "this user's link"},      {Planted::Pipe, "a pipe"},
    {Planted::Socket, "a socket"},                 {Planted::Oversized, "an oversized file"},
    {Planted::ReadOnlyFile, "another user's read-only file"}};

// Runs body in a forked child under uid; true when it returned 0.
bool RunAs(uid_t uid, const std::function<bool()>& body, std::string* output = nullptr)
{
    const ChildResult result = RunInChild([&] {
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) return 126;
        return body() ? 0 : 1;
    });
    if (output) *output = result.output;
    return result.exitCode == 0;
}

uid_t ownerOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

bool isLink(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Plants the entry at path, as the user it belongs to; a link leads to target.
void plant(Planted kind, const std::string& path, const std::string& target, uid_t folderOwner)
{
    const auto link = [&](uid_t uid) {
        ASSERT_TRUE(RunAs(uid, [&] { return ::symlink(target.c_str(), path.c_str()) == 0; })) << path;
    };
    switch (kind) {
    case Planted::StrangersLink: return link(strangerUid);
    case Planted::OwnersLink: return link(folderOwner);
    case Planted::UsersLink: return link(userUid);
    case Planted::Pipe:
        ASSERT_TRUE(RunAs(strangerUid, [&] { return ::mkfifo(path.c_str(), 0666) == 0; }));
        return;
    case Planted::Socket:
        ASSERT_TRUE(RunAs(strangerUid, [&] {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (path.size() >= sizeof address.sun_path) return false;
            std::strcpy(address.sun_path, path.c_str());
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            return fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }));
        return;
    case Planted::Oversized:
        // Beyond every reader's limit (2 MiB at most), and sparse: cheap to plant, costly to read.
        ASSERT_TRUE(RunAs(strangerUid, [&] {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            return fd >= 0 && ::ftruncate(fd, 9 << 20) == 0 && ::close(fd) == 0;
        }));
        return;
    case Planted::ReadOnlyFile:
        ASSERT_TRUE(RunAs(strangerUid, [&] {
            const std::string text = ReadFile(target);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            return fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                   ::close(fd) == 0;
        }));
        return;
    }
}

void makeFolder(const std::string& path, mode_t mode, uid_t owner)
{
    std::filesystem::create_directories(path);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A kind of path: where the entry is planted, what stands ready for it, and what the system makes
// of it, as the text that the table expects. Other kinds of path (the logs) join the table as
// further entries of pathKinds().
struct PathKind
{
    const char* name;
    std::function<std::string()> entry;   // the path planted at
    std::function<void()> prepare;        // as root, before planting
    std::function<std::string()> probe;   // run as the user
    std::map<Planted, std::string> expected;
};

std::string sharedFolder() { return ApplicationEnvironment::GetApplicationSupportRootPath(); }
std::string userFolder()
{
    const std::string& file = constants::userConfigurationFilePath;
    return file.substr(0, file.rfind('/'));
}
std::string bundleFolder()
{
    return website_data::webCachePathForUserData(ApplicationEnvironment::GetWebcachePath(),
                                                 website_data::usernameWebCacheEncode("abc"));
}

// "written" or "refused": a member written into the configuration file.
std::string written(const std::string& file)
{
    try {
        preference_file::writeMember(file, "written", true, "true");
        return "written";
    } catch (const std::exception&) {
        return "refused";
    }
}

// "read" or "none", then what written() says: a member read and a member written.
std::string readAndWrite(const std::string& file)
{
    Poco::Dynamic::Var member;
    return std::string(preference_file::readMember(file, "stored", member) ? "read" : "none") + "/" + written(file);
}

std::vector<PathKind> pathKinds()
{
    using P = Planted;
    const auto sharedRoot = [] { makeFolder(sharedFolder(), 01777, folderOwnerUid); };
    const auto config = [] {
        return std::map<P, std::string>{{P::StrangersLink, "none/refused"}, {P::OwnersLink, "read/written"},
                                        {P::UsersLink, "read/written"},      {P::Pipe, "none/refused"},
                                        {P::Socket, "none/refused"},         {P::Oversized, "none/refused"},
                                        {P::ReadOnlyFile, "read/refused"}};
    };
    return {
        {"shared configuration", [] { return constants::globalConfigurationFilePath; },
         [=] { sharedRoot(); }, [] { return readAndWrite(constants::globalConfigurationFilePath); },
         config()},
        // The user's own folder, writable by its group: the folder's owner is this user.
        {"per-user configuration", [] { return constants::userConfigurationFilePath; },
         [] {
             makeFolder(userFolder(), 0775, userUid);
             ASSERT_EQ(::chown(userFolder().c_str(), userUid, strangerUid), 0);  // the stranger's group
         },
         [] { return readAndWrite(constants::userConfigurationFilePath); }, config()},
        {"environment file",
         [] { return fundamentals::path_algorithms::appendPath(sharedFolder(), "environment.json"); },
         [=] { sharedRoot(); },
         // Both readers, the logger's start and the environment preferences, see one environment.
         [] {
             service_library::EnvironmentSettings::Initialize();  // the parent has read it already
             const bool logger = service_library::EnvironmentSettings::GetEnvironmentName() == "test";
             const bool preferences = preferences::environment_preferences::GetLoggerConfig().level == 7;
             return logger && preferences ? "read" : !logger && !preferences ? "default" : "read by one reader only";
         },
         {{P::StrangersLink, "default"}, {P::OwnersLink, "read"}, {P::UsersLink, "read"}, {P::Pipe, "default"},
          {P::Socket, "default"}, {P::Oversized, "default"}, {P::ReadOnlyFile, "read"}}},
        // Whatever holds the lock file's name, the write goes ahead (with a warning where it is
        // not locked); the planted entry stays as it is.
        {"lock file", [] { return constants::globalConfigurationFilePath + ".lock"; },
         [=] {
             sharedRoot();
             WriteFile(constants::globalConfigurationFilePath, "{}");
             ASSERT_EQ(::chmod(constants::globalConfigurationFilePath.c_str(), 0666), 0);
         },
         [] { return written(constants::globalConfigurationFilePath); },
         {{P::StrangersLink, "written"}, {P::OwnersLink, "written"}, {P::UsersLink, "written"},
          {P::Pipe, "written"}, {P::Socket, "written"}, {P::Oversized, "written"}, {P::ReadOnlyFile, "written"}}},
        // A damaged file is rewritten only with its content kept: where anything but an earlier
        // copy of this user's stands at "<file>.damaged", in "<file>.damaged-1".
        {"damaged copy", [] { return constants::globalConfigurationFilePath + ".damaged"; },
         [=] {
             sharedRoot();
             WriteFile(constants::globalConfigurationFilePath, "not json");
             ASSERT_EQ(::chmod(constants::globalConfigurationFilePath.c_str(), 0666), 0);
         },
         [] {
             const std::string result = written(constants::globalConfigurationFilePath);
             return result +
                    (ReadFile(constants::globalConfigurationFilePath + ".damaged-1") == "not json" ? "/kept beside"
                                                                                                 : "/lost");
         },
         {{P::StrangersLink, "written/kept beside"}, {P::OwnersLink, "written/kept beside"},
          {P::UsersLink, "written/kept beside"}, {P::Pipe, "written/kept beside"},
          {P::Socket, "written/kept beside"}, {P::Oversized, "written/kept beside"},
          {P::ReadOnlyFile, "written/kept beside"}}},
        {"manifest", [] { return bundleFolder() + "/resources.json"; },
         [] { makeFolder(bundleFolder(), 01777, folderOwnerUid); },
         [] {
             auto resources = website_data::WebCacheResources::CreateWebcacheForUserData(
                 ApplicationEnvironment::GetWebcachePath(), website_data::usernameWebCacheEncode("abc"));
             resources->reload();
             return resources->empty() ? "none" : "loaded";
         },
         {{P::StrangersLink, "none"}, {P::OwnersLink, "loaded"}, {P::UsersLink, "loaded"}, {P::Pipe, "none"},
          {P::Socket, "none"}, {P::Oversized, "none"}, {P::ReadOnlyFile, "loaded"}}},
        // The file a manifest names: the link kinds lead to a file inside the bundle folder.
        {"bundle entry", [] { return bundleFolder() + "/avatars/large.png"; },
         [=] {
             makeFolder(bundleFolder(), 01777, folderOwnerUid);
             makeFolder(bundleFolder() + "/avatars", 01777, folderOwnerUid);
             WriteFile(bundleFolder() + "/resources.json", "{\"avatar/large\" : \"avatars/large.png\"}");
         },
         [] {
             auto resources = website_data::WebCacheResources::CreateWebcacheForUserData(
                 ApplicationEnvironment::GetWebcachePath(), website_data::usernameWebCacheEncode("abc"));
             resources->reload();
             return resources->value("avatar/large").empty() ? "skipped" : "handed on";
         },
         {{P::StrangersLink, "skipped"}, {P::OwnersLink, "handed on"}, {P::UsersLink, "handed on"},
          {P::Pipe, "skipped"}, {P::Socket, "skipped"}, {P::Oversized, "handed on"},
          {P::ReadOnlyFile, "handed on"}}},
    };
}

TEST(PlantedEntries, EachRuleGivesItsResultAtEveryKindOfPath)
{
    if (!IsRoot()) GTEST_SKIP() << "needs root to act as other users";
    const std::string home = std::getenv("HOME");
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    const std::string victims = ScratchDir("victims");
    ASSERT_EQ(::chmod(victims.c_str(), 0755), 0);
    const std::string stored = "{\"stored\" : 1, \"loggingLevel\" : 7, \"environmentType\" : \"test\", "
                               "\"avatar/large\" : \"avatars/large.png\"}";

    for (const PathKind& path : pathKinds()) {
        for (const auto& [kind, kindName] : plantedKinds) {
            SCOPED_TRACE(std::string(kindName) + " at the " + path.name);
            std::filesystem::remove_all(ApplicationEnvironment::GetKelvoSupportRootPath());
            std::filesystem::remove_all(home + "/Library");
            makeFolder(ApplicationEnvironment::GetKelvoSupportRootPath(), 0755, 0);
            std::filesystem::create_directories(userFolder());
            for (std::string up = userFolder(); up != home; up = up.substr(0, up.rfind('/')))
                ASSERT_EQ(::chmod(up.c_str(), 0755), 0);
            // A link of the bundle entry leads inside the bundle (relative: a link to an absolute
            // path counts as leading out); the others lead to a file elsewhere.
            const std::string entry = path.entry();
            const bool inBundle = entry.rfind(bundleFolder(), 0) == 0 && entry != bundleFolder() + "/resources.json";
            const std::string target = inBundle ? "real.png" : victims + "/victim.json";
            WriteFile(victims + "/victim.json", stored);
            ASSERT_EQ(::chmod((victims + "/victim.json").c_str(), 0666), 0);
            path.prepare();
            if (inBundle) WriteFile(bundleFolder() + "/avatars/real.png", "png");
            const uid_t folderOwner = ownerOf(entry.substr(0, entry.rfind('/')));
            plant(kind, entry, target, folderOwner);

            std::string result;
            // The readers met the oversized files too: none cost much memory.
            ASSERT_TRUE(RunAs(userUid, [&] {
                std::cout << path.probe();
                if (MaximumResidentKiB() > 100 * 1024) std::cout << " (" << MaximumResidentKiB() << " KiB resident)";
                std::cout << std::flush;
                return true;
            }, &result));
            EXPECT_EQ(result, path.expected.at(kind));
            // A refused link is never followed, removed or replaced; an oversized file is neither
            // wiped nor moved aside.
            if (kind == Planted::StrangersLink) {
                EXPECT_TRUE(isLink(entry));
                EXPECT_EQ(ReadFile(victims + "/victim.json"), stored);
            }
            if (kind == Planted::Oversized) {
                struct stat info {};
                EXPECT_TRUE(::lstat(entry.c_str(), &info) == 0 && info.st_size == 9 << 20);
                EXPECT_NE(::lstat((entry + ".damaged").c_str(), &info), 0);
            }
        }
    }
}

// A bundle entry that leads out of the bundle folder is skipped whoever made the link: by a relative
// path that climbs out of it, or by an absolute one; also when the manifest separates the path's
// names with a backslash, which the URL turns into "/".
TEST(PlantedEntries, ABundleEntryLeadingOutOfTheBundleIsSkipped)
{
    if (!IsRoot()) GTEST_SKIP() << "needs root to act as other users";
    const std::string secret = ScratchDir("outside") + "/secret.png";
    WriteFile(secret, "secret");
    for (const std::string& target : {secret, std::string("../../../../../../../../../../..") + secret}) {
        for (const std::string path : {"avatars/large.png", "avatars\\\\large.png"}) {
            SCOPED_TRACE(target + " " + path);
            std::filesystem::remove_all(bundleFolder());
            makeFolder(bundleFolder(), 01777, folderOwnerUid);
            makeFolder(bundleFolder() + "/avatars", 01777, folderOwnerUid);
            WriteFile(bundleFolder() + "/resources.json", "{\"avatar/large\" : \"" + path + "\"}");
            plant(Planted::OwnersLink, bundleFolder() + "/avatars/large.png", target, folderOwnerUid);
            auto resources = website_data::WebCacheResources::CreateWebcacheForUserData(
                ApplicationEnvironment::GetWebcachePath(), website_data::usernameWebCacheEncode("abc"));
            resources->reload();
            EXPECT_EQ(resources->size(), 1u);
            EXPECT_EQ(resources->value("avatar/large"), "");
        }
    }
}

} // namespace
