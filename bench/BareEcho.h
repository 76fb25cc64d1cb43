#pragma once
// The bare floor of the message benchmarks: a peer process that echoes every frame it reads over
// a socket pair, with the framework's own framing and nothing else.
#include "platform/cef/wire/Wire.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace ulmora::bench {

// Reads the next whole packet: false once the channel ends or fails.
inline bool receive(cef_runtime::wire::Channel& channel, cef_runtime::wire::Packet& packet)
{
    std::string error;
    for (;;) {
        const auto r = channel.Next(packet, error);
        if (r == cef_runtime::wire::Channel::Result::Packet) return true;
        if (r != cef_runtime::wire::Channel::Result::NeedMore || !channel.Fill()) return false;
    }
}

// Forks the bare peer, which echoes every frame it reads; returns its pid (or -1) and our end.
inline pid_t startBareEcho(int& fd)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        cef_runtime::wire::Channel channel(fds[1]);
        cef_runtime::wire::Packet p;
        while (receive(channel, p) && channel.Send(p)) {
        }
        _exit(0);
    }
    close(fds[1]);
    fd = fds[0];
    return pid;
}

} // namespace ulmora::bench
