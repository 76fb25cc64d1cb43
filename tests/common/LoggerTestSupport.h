#pragma once

#include "tests/support/TestSupport.h"

#include <iostream>
#include <string>

namespace ulmora::test {

// Sends standard error (the console channel's stream) to a file while alive.
class StderrCapture
{
public:
    explicit StderrCapture(const std::string& path);
    ~StderrCapture();
    std::string text() const;

private:
    std::string path_;
    int saved_ = -1;
};

// "YYYY-MM-DD HH:MM:SS.mmm [Priority][ (0)] [TID n]: " as a regular expression.
inline std::string LinePrefixPattern(const std::string& priority)
{
    return R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[)" + priority + R"(\]\[ \(0\)\] \[TID \d+\]: )";
}

} // namespace ulmora::test
