#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/cef/wire/Wire.h"

namespace ulmora::host {

namespace wire = ulmora::cef_runtime::wire;

// What the renderer sent.
struct Event
{
    enum class Kind { Message, PostMessage, WindowOpen };
    Kind kind = Kind::Message;
    int browser = 0;
    int64_t frame = 0;
    std::string name;                // Message: the process message's name
    std::vector<wire::Value> args;   // Message: its arguments
    std::vector<std::string> texts;  // PostMessage: target, data, origin; WindowOpen: URL, name, features
};

// The line the host prints for an event.
std::string Describe(const Event& event);
// A text in double quotes with \\, \", \n, \r, \t and \xHH escapes for control bytes.
std::string Quote(const std::string& text);
std::string DescribeValue(const wire::Value& value);

struct FocusTarget
{
    bool editable = false;
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
};

// The browser process's side of one render process: starts the renderer with its end of a socket
// pair and sends it the host's commands. What the renderer sends is read by whichever caller waits
// for it (NextEvent, Sync, Wait), one reader at a time, and queued in order.
class Host
{
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Starts `renderer --type=renderer --ulmora-host-fd=N extraArgs...`.
    bool Start(const std::string& rendererPath, const std::vector<std::string>& extraArgs = {},
               std::string* error = nullptr);

    bool CreateBrowser(int browser);
    bool CreateContext(int browser, int64_t frame, bool isMain, const std::string& url, const std::string& script = "");
    bool ReleaseContext(int browser, int64_t frame);
    bool RunScript(int browser, int64_t frame, const std::string& code);
    bool FireDOMContentLoaded(int browser, int64_t frame);
    bool MoveFocus(int browser, std::optional<int64_t> frame, std::optional<FocusTarget> node);
    bool SendProcessMessage(int browser, const std::string& name, const std::vector<wire::Value>& args);
    bool DestroyBrowser(int browser);
    bool Send(const wire::Packet& packet);
    bool SendRaw(const std::string& bytes);

    // Waits until the renderer has handled everything sent so far, its queued tasks included.
    bool Sync(int timeoutMs = 10000);
    std::optional<Event> NextEvent(int timeoutMs = 10000);
    std::vector<Event> TakeEvents();

    // Asks the renderer to quit with the code and returns its exit status (see Wait).
    int Quit(int code, int timeoutMs = 10000);
    // Makes the renderer's framework fail with a standard exception of that text; waits for the end.
    int Fail(const std::string& reason, int timeoutMs = 10000);
    // Closes the host's end of the socket, as when the host dies.
    void CloseConnection();
    // Waits for the renderer to end, reading what it sends meanwhile: its exit code, 128 + signal,
    // or -1 on time-out (it is then killed).
    int Wait(int timeoutMs = 10000);
    pid_t pid() const { return pid_; }

private:
    // Reads until done() holds, the renderer's end closes or the deadline passes; lock held on entry.
    bool pump(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done,
              std::chrono::steady_clock::time_point deadline);
    void apply(wire::Packet&& packet);

    pid_t pid_ = -1;
    int fd_ = -1;
    std::unique_ptr<wire::Channel> channel_;
    std::unique_ptr<wire::Channel> in_;
    std::mutex sendMutex_;
    bool reading_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Event> events_;
    int32_t pingSent_ = 0;
    int32_t pongSeen_ = 0;
    bool closed_ = false;
    int exitStatus_ = -1;
    bool exited_ = false;
};

} // namespace ulmora::host
