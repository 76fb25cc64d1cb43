#pragma once

#include "platform/host/Host.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace ulmora::test {

namespace wire = ulmora::cef_runtime::wire;

// The build's ulmora-renderer.
std::string RendererPath();
// The client's log folder and a log file in it ("" when the file does not exist).
std::string LogsFolder();
std::string ReadLog(const std::string& fileName);
// Writes "environment.json" into the shared application-support folder.
void WriteEnvironment(const std::string& json);

// A user of its own for this test process: only the processes of this test run under it, so the
// client monitor sees no other test's client.
uid_t IsolatedUser();

// Stands in for the main client application: a sleeping process inside an application bundle with
// the client's bundle identifier, run as the isolated user.
class ClientStandIn
{
public:
    ClientStandIn();
    ~ClientStandIn();
    void Kill();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// One render process served by an in-process host, running as the isolated user with the client
// standing in (unless told otherwise).
class RendererRun
{
public:
    explicit RendererRun(bool withClient = true);
    ~RendererRun();

    bool Start(const std::vector<std::string>& extraArgs = {});
    host::Host& host() { return host_; }
    ClientStandIn* client() { return client_.get(); }

    // Main frame 1 of browser 1 with the page, then everything handled.
    bool OpenMain(const std::string& url, const std::string& script, int browser = 1, int64_t frame = 1);
    // Messages the renderer sent since the last call, after a sync.
    std::vector<host::Event> Messages();
    // ProcessMessage events named `name` among Messages().
    std::vector<host::Event> MessagesNamed(const std::string& name);

private:
    std::unique_ptr<ClientStandIn> client_;
    host::Host host_;
};

// Text of the message's argument, "" when it is not a string.
std::string Text(const host::Event& event, size_t index);
// Command line of setpriv running a program as the isolated user.
std::vector<std::string> AsIsolatedUser(const std::vector<std::string>& argv);

} // namespace ulmora::test
