#include "tests/renderer/RendererHarness.h"

#include "common/ApplicationEnvironment.h"
#include "tests/support/TestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <grp.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ulmora::test {

namespace {

// Cuts at the last slash: "/a/b" gives "/a" and "/a" gives "". A path without a slash comes back
// unchanged, so pass absolute paths.
std::string parentOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

// Folders the isolated user writes into, created by us and open to it.
void openSharedFolders()
{
    const char* shared = std::getenv("ULMORA_SHARED_USERS_DIR");
    const std::string sharedRoot = shared ? shared : "";
    Poco::File(LogsFolder()).createDirectories();
    // Climbs from the log folder and stops once the path is no longer than the shared root, which
    // keeps its mode. With root "/s" and logs "/s/a/b" it opens "/s/a/b" and "/s/a".
    for (std::string folder = LogsFolder(); folder.size() > sharedRoot.size(); folder = parentOf(folder)) {
        chmod(folder.c_str(), 0777);
    }
}

std::string launcherScript()
{
    static const std::string path = [] {
        const std::string script = ScratchDir("renderer-launcher") + "/ulmora-renderer";
        // The shell's exec and setpriv both replace the running program in place, so the renderer
        // keeps the process id of the started script. The quoted $@ passes the arguments on
        // unsplit.
        std::string text = "#!/bin/sh\nexec /usr/bin/setpriv --reuid=" + std::to_string(IsolatedUser()) +
                           " --regid=" + std::to_string(IsolatedUser()) + " --clear-groups '" + RendererPath() +
                           "' \"$@\"\n";
        WriteFile(script, text);
        chmod(script.c_str(), 0755);
        return script;
    }();
    return path;
}

} // namespace

std::string RendererPath()
{
    return ULMORA_RENDERER_PROGRAM;
}

std::string LogsFolder()
{
    return ApplicationEnvironment::GetLogsPath();
}

std::string ReadLog(const std::string& fileName)
{
    const std::string path = LogsFolder() + "/" + fileName;
    if (!std::filesystem::exists(path)) return std::string();
    return ReadFile(path);
}

void WriteEnvironment(const std::string& json)
{
    Poco::File(ApplicationEnvironment::GetApplicationSupportRootPath()).createDirectories();
    WriteFile(ApplicationEnvironment::GetApplicationSupportRootPath() + "/environment.json", json);
}

uid_t IsolatedUser()
{
    // Process 1234 gets user 201234. The static keeps the first value, so a child forked later
    // still names its parent's user.
    static const uid_t user = static_cast<uid_t>(200000 + getpid());
    return user;
}

std::vector<std::string> AsIsolatedUser(const std::vector<std::string>& argv)
{
    openSharedFolders();
    std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(IsolatedUser()),
                                        "--regid=" + std::to_string(IsolatedUser()), "--clear-groups"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

ClientStandIn::ClientStandIn()
{
    const std::string bundle = ScratchDir("client") + "/KELVO Ulmora.app";
    std::filesystem::create_directories(bundle + "/Contents/MacOS");
    WriteFile(bundle + "/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
              "<key>CFBundleIdentifier</key>\n<string>com.kelvo.ulmora</string>\n</dict></plist>\n");
    const std::string executable = bundle + "/Contents/MacOS/client";
    // A copy, not a link: /proc/PID/exe names the resolved file, and the loop below waits for the
    // path inside the bundle.
    std::filesystem::copy_file("/bin/sleep", executable, std::filesystem::copy_options::overwrite_existing);
    chmod(executable.c_str(), 0755);

    const uid_t user = IsolatedUser();
    const gid_t group = static_cast<gid_t>(user);
    pid_ = fork();
    if (pid_ == 0) {
        // Groups go first, because after the user change the process has no right left to alter
        // them. _exit ends a failed child without running the test program's exit handlers.
        if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 || setresuid(user, user, user) != 0) {
            _exit(126);
        }
        execl(executable.c_str(), "client", "600", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Running once the bundle's executable has replaced the forked copy of the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        char buffer[PATH_MAX];
        const ssize_t n = readlink(("/proc/" + std::to_string(pid_) + "/exe").c_str(), buffer, sizeof(buffer) - 1);
        if (n > 0 && std::string(buffer, static_cast<size_t>(n)) == executable) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ClientStandIn::~ClientStandIn()
{
    Kill();
}

void ClientStandIn::Kill()
{
    // kill with -1 would signal every process it may reach, so an unset pid stops here. Resetting
    // pid_ after the reaping lets the destructor call this again after an explicit Kill.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

RendererRun::RendererRun(bool withClient)
{
    openSharedFolders();
    if (withClient) client_ = std::make_unique<ClientStandIn>();
}

RendererRun::~RendererRun()
{
    // Runs while both members still exist; afterwards host_ is destroyed before client_, the
    // reverse of their declaration.
    host_.Wait(100);
}

bool RendererRun::Start(const std::vector<std::string>& extraArgs)
{
    std::string error;
    if (!host_.Start(launcherScript(), extraArgs, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    return true;
}

bool RendererRun::OpenMain(const std::string& url, const std::string& script, int browser, int64_t frame)
{
    return host_.CreateBrowser(browser) && host_.CreateContext(browser, frame, true, url, script) && host_.Sync();
}

std::vector<host::Event> RendererRun::Messages()
{
    host_.Sync();
    return host_.TakeEvents();
}

std::vector<host::Event> RendererRun::MessagesNamed(const std::string& name)
{
    std::vector<host::Event> found;
    // Messages() empties the host's list, so events of other names are dropped here and a later
    // call will not find them.
    for (auto& event : Messages()) {
        if (event.kind == host::Event::Kind::Message && event.name == name) found.push_back(event);
    }
    return found;
}

std::string Text(const host::Event& event, size_t index)
{
    if (index >= event.args.size() || event.args[index].type != wire::Value::String) return std::string();
    return event.args[index].stringValue;
}

} // namespace ulmora::test
