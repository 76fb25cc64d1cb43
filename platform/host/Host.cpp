#include "platform/host/Host.h"

#include "posix/FileDescriptor.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ulmora::host {
namespace {

void hostError(const std::string& text)
{
    std::fprintf(stderr, "ulmora-host: %s\n", text.c_str());
    std::fflush(stderr);
}

// Maps a waitpid status to one number the way shells do: exit(3) gives 3, death by SIGKILL (9)
// gives 137.
int statusCode(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

std::string Quote(const std::string& text)
{
    std::string out = "\"";
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and pass
    // the < 0x20 test. As it is, UTF-8 sequences go through unchanged, while byte 0x1B becomes
    // \x1B.
    for (unsigned char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                out += buf;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out + "\"";
}

std::string DescribeValue(const wire::Value& v)
{
    switch (v.type) {
    case wire::Value::Null: return "null";
    case wire::Value::Bool: return v.boolValue ? "b:true" : "b:false";
    case wire::Value::Int: return "i:" + std::to_string(v.intValue);
    case wire::Value::Double: {
        // The shortest text that reads back as the same double.
        char text[64];
        auto end = std::to_chars(text, text + sizeof text, v.doubleValue).ptr;
        return "d:" + std::string(text, end);
    }
    case wire::Value::String: return "s:" + Quote(v.stringValue);
    case wire::Value::Binary: {
        std::string hex = "x:";
        char pair[3];
        for (unsigned char c : v.stringValue) {
            std::snprintf(pair, sizeof pair, "%02X", c);
            hex += pair;
        }
        return hex;
    }
    }
    return "?";
}

std::string Describe(const Event& e)
{
    std::string line;
    // A missing text prints as an empty pair of quotes, so the number of fields in the line stays
    // the same.
    auto text = [&](size_t i) { return Quote(i < e.texts.size() ? e.texts[i] : std::string()); };
    switch (e.kind) {
    case Event::Kind::Message:
        line = "message " + std::to_string(e.browser) + " " + Quote(e.name);
        for (const auto& v : e.args) line += " " + DescribeValue(v);
        break;
    case Event::Kind::PostMessage:
        // The target is printed without quotes, unlike the data and origin after it.
        line = "postMessage " + std::to_string(e.browser) + " " + std::to_string(e.frame) + " " +
               (e.texts.empty() ? std::string() : e.texts[0]) + " " + text(1) + " " + text(2);
        break;
    case Event::Kind::WindowOpen:
        line = "open " + std::to_string(e.browser) + " " + std::to_string(e.frame) + " " + text(0) + " " + text(1) +
               " " + text(2);
        break;
    }
    return line;
}

Host::Host() = default;

Host::~Host()
{
    // Shutting the socket down first lets the renderer see the end of its stream and leave by
    // itself; Wait kills it if it has not done so after 5 seconds.
    if (pid_ > 0 && !exited_) {
        CloseConnection();
        Wait(5000);
    }
    // Closed last because Wait still polls and reads this descriptor. The channels only borrow it;
    // Host owns it.
    if (fd_ >= 0) close(fd_);
}

bool Host::Start(const std::string& rendererPath, const std::vector<std::string>& extraArgs, std::string* error)
{
    using service_library::posix::FileDescriptor;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        if (error) *error = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    FileDescriptor ours(fds[0]), theirs(fds[1]);
    const int childFd = 3;
    std::vector<std::string> args = {rendererPath, "--type=renderer", "--ulmora-host-fd=" + std::to_string(childFd)};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        if (error) *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    FileDescriptor errorRead(errorPipe[0]), errorWrite(errorPipe[1]);
    pid_t pid = fork();
    if (pid < 0) {
        if (error) *error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // dup2 clears close-on-exec on the copy.
        if (theirs.get() == childFd) fcntl(childFd, F_SETFD, 0);
        else dup2(theirs.get(), childFd);
        execv(argv[0], argv.data());
        int e = errno;
        ssize_t n = write(errorWrite.get(), &e, sizeof e);
        (void)n;
        _exit(127);
    }
    theirs.reset();
    errorWrite.reset();
    int execError = 0;
    const ssize_t n =
        service_library::posix::retryInterrupted([&] { return read(errorRead.get(), &execError, sizeof execError); });
    errorRead.reset();
    if (n == static_cast<ssize_t>(sizeof execError)) {
        if (error) *error = "cannot start " + rendererPath + ": " + std::strerror(execError);
        ours.reset();
        int status = 0;
        waitpid(pid, &status, 0);
        return false;
    }
    pid_ = pid;
    fd_ = ours.release();
    channel_ = std::make_unique<wire::Channel>(fd_);
    in_ = std::make_unique<wire::Channel>(fd_);
    return true;
}

// Returns with the lock held again. The result is whether done() held, so false means the deadline
// passed or the stream ended first.
bool Host::pump(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done,
                std::chrono::steady_clock::time_point deadline)
{
    while (!done()) {
        if (closed_ || !in_) return false;
        // Another thread is reading. Wait for its notification, then test done() again, and take
        // over the reading if that thread has stopped.
        if (reading_) {
            if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return done();
            continue;
        }
        // The flag, not the mutex, guards in_ during the read. The mutex is released so that other
        // threads can take events or start waiting while this one blocks in poll.
        reading_ = true;
        lock.unlock();
        wire::Packet p;
        std::string error;
        bool got = false, end = false;
        while (!got && !end) {
            // Buffered input comes first: one Fill may have brought several frames, and poll would
            // not report those already read.
            auto result = in_->Next(p, error);
            if (result == wire::Channel::Result::Packet) {
                got = true;
            } else if (result == wire::Channel::Result::Malformed) {
                hostError("malformed frame dropped: " + error);
            } else if (result == wire::Channel::Result::Broken) {
                hostError(error);
                end = true;
            } else {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                pollfd pfd{fd_, POLLIN, 0};
                // A deadline already past gives a timeout of 0, so poll still picks up data that
                // has arrived but does not wait.
                int n = poll(&pfd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
                if (n < 0 && errno == EINTR) continue;
                if (n == 0) break;
                if (n < 0 || !in_->Fill()) {
                    if (in_->HasPartial()) hostError("the renderer closed the connection inside a frame");
                    end = true;
                }
            }
        }
        lock.lock();
        reading_ = false;
        // One frame is applied per turn, then done() is tested again, so the reader stops as soon
        // as its condition holds and leaves later frames for the next caller.
        if (got) apply(std::move(p));
        if (end) closed_ = true;
        // Wakes the waiters after a time-out too, since one of them may now have to become the
        // reader.
        changed_.notify_all();
        if (!got && !end) return done();  // deadline
    }
    return true;
}

// Runs with mutex_ held, as it changes pongSeen_ and events_. A pong only updates the number and
// never becomes an event.
void Host::apply(wire::Packet&& p)
{
    Event e;
    e.browser = p.browser;
    e.frame = p.frame;
    switch (p.command) {
    case wire::Command::Pong: pongSeen_ = p.integer(0); return;
    case wire::Command::ProcessMessage:
        e.kind = Event::Kind::Message;
        e.name = std::move(p.texts[0]);
        e.args = std::move(p.values);
        break;
    case wire::Command::PostMessage:
        e.kind = Event::Kind::PostMessage;
        e.texts = std::move(p.texts);
        break;
    case wire::Command::WindowOpen:
        e.kind = Event::Kind::WindowOpen;
        e.texts = std::move(p.texts);
        break;
    default: hostError("unexpected command " + std::to_string(static_cast<int>(p.command)) + " from the renderer"); return;
    }
    events_.push_back(std::move(e));
}

bool Host::Send(const wire::Packet& packet)
{
    std::string frame, error;
    // Encoding happens before sendMutex_ is taken, and a frame over the limits is reported without
    // a byte of it being written.
    if (wire::EncodeWithinLimits(packet, frame, error)) return SendRaw(frame);
    hostError(error);
    return false;
}

// Writes the bytes as given, adding no length prefix. The mutex keeps frames from different
// threads from mixing; before Start there is no channel and the result is false.
bool Host::SendRaw(const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(sendMutex_);
    return channel_ && channel_->SendBytes(bytes);
}

bool Host::CreateBrowser(int browser)
{
    return Send(wire::Packet(wire::Command::CreateBrowser, browser));
}

bool Host::CreateContext(int browser, int64_t frame, bool isMain, const std::string& url, const std::string& script)
{
    const uint8_t flags = isMain ? wire::kMainFrame : 0;
    return Send(wire::Packet(wire::Command::CreateContext, browser, frame, flags, {url, script}));
}

bool Host::ReleaseContext(int browser, int64_t frame)
{
    return Send(wire::Packet(wire::Command::ReleaseContext, browser, frame));
}

bool Host::RunScript(int browser, int64_t frame, const std::string& code)
{
    return Send(wire::Packet(wire::Command::RunScript, browser, frame, 0, {code}));
}

bool Host::FireDOMContentLoaded(int browser, int64_t frame)
{
    return Send(wire::Packet(wire::Command::DomContentLoaded, browser, frame));
}

bool Host::MoveFocus(int browser, std::optional<int64_t> frame, std::optional<FocusTarget> node)
{
    // The flags tell an absent value from a zero one: frame 0 sends flag 1, no frame sends id 0
    // without it. A frame with an editable node gives 1 | 2 | 4 = 7. Without a node, an empty name
    // and four zeros are still sent.
    uint8_t flags = 0;
    if (frame) flags |= wire::kFrameGiven;
    if (node) flags |= wire::kNodeGiven;
    if (node && node->editable) flags |= wire::kEditable;
    const FocusTarget target = node.value_or(FocusTarget());
    return Send(wire::Packet(wire::Command::MoveFocus, browser, frame.value_or(0), flags, {target.name},
                             {target.x, target.y, target.width, target.height}));
}

bool Host::SendProcessMessage(int browser, const std::string& name, const std::vector<wire::Value>& args)
{
    return Send(wire::Packet(wire::Command::ProcessMessage, browser, 0, 0, {name}, {}, args));
}

bool Host::DestroyBrowser(int browser)
{
    return Send(wire::Packet(wire::Command::DestroyBrowser, browser));
}

// Sends a numbered ping and reads until its pong. Frames arrive in order, so events the renderer
// wrote before the pong are queued by the time this returns true.
bool Host::Sync(int timeoutMs)
{
    int32_t sequence;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sequence = ++pingSent_;
    }
    if (!Send(wire::Packet(wire::Command::Ping, 0, 0, 0, {}, {sequence}))) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    // A later number also satisfies the wait: a caller waiting for 3 may wake only after 4 has
    // been recorded.
    return pump(lock, [&] { return pongSeen_ >= sequence; },
                std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
}

std::optional<Event> Host::NextEvent(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The result is not needed, as the queue itself decides. Events queued before the connection
    // closed are still handed out, because pump tests done() before closed_.
    pump(lock, [&] { return !events_.empty(); }, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
    if (events_.empty()) return std::nullopt;
    Event e = std::move(events_.front());
    events_.pop_front();
    return e;
}

// Takes only what is already queued and does not read the socket; calling Sync first brings in
// what the renderer has sent so far.
std::vector<Event> Host::TakeEvents()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Event> out(events_.begin(), events_.end());
    events_.clear();
    return out;
}

int Host::Quit(int code, int timeoutMs)
{
    // A failed send is ignored: the renderer may already have ended, and Wait still collects its
    // status.
    Send(wire::Packet(wire::Command::Quit, 0, 0, 0, {}, {code}));
    return Wait(timeoutMs);
}

int Host::Fail(const std::string& reason, int timeoutMs)
{
    Send(wire::Packet(wire::Command::Fail, 0, 0, 0, {reason}));
    return Wait(timeoutMs);
}

void Host::CloseConnection()
{
    std::lock_guard<std::mutex> lock(sendMutex_);
    // shutdown ends both directions but keeps the descriptor number valid, so a thread polling it
    // in pump wakes to an end of stream and not to a closed or reused descriptor.
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

int Host::Wait(int timeoutMs)
{
    if (pid_ <= 0) return -1;
    // The child can be reaped only once, so later calls return the stored status.
    if (exited_) return exitStatus_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        // WNOHANG lets the loop alternate between checking for the exit and reading for about 2 ms
        // at a time.
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exitStatus_ = statusCode(status);
            break;
        }
        if (r < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            hostError("the renderer did not end in time; killing it");
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            exitStatus_ = -1;
            break;
        }
        // Keep reading meanwhile: a renderer blocked on a full socket could not end.
        std::unique_lock<std::mutex> lock(mutex_);
        // With the stream ended, pump would return at once and the loop would spin, so it sleeps
        // instead.
        if (closed_) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else {
            pump(lock, [&] { return closed_; }, std::chrono::steady_clock::now() + std::chrono::milliseconds(2));
        }
    }
    exited_ = true;
    // The renderer's end is closed now: read what it wrote up to the end.
    if (exitStatus_ == -1) CloseConnection();
    std::unique_lock<std::mutex> lock(mutex_);
    // This drain has its own deadline of timeoutMs, on top of the time already spent above. The
    // events it queues remain available through NextEvent and TakeEvents.
    pump(lock, [&] { return closed_; }, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
    return exitStatus_;
}

} // namespace ulmora::host
