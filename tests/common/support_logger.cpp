/*
 * Points descriptor 2 at a file from construction to destruction, keeping a duplicate of the old
 * one to put back, and flushes buffered output before each switch or read.
 */
#include "tests/common/LoggerTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

namespace ulmora::test {

StderrCapture::StderrCapture(const std::string& path) : path_(path)
{
    fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    close(fd);
}

StderrCapture::~StderrCapture()
{
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
}

std::string StderrCapture::text() const
{
    fflush(stderr);
    std::cerr.flush();
    std::clog.flush();
    return ReadFile(path_);
}

} // namespace ulmora::test
