/*
 * Gives the fuzz targets one folder per process and writes their inputs there as files. The folder
 * is chosen on the first ScratchFolder call and kept in a static, so later calls return the same
 * path. A setup failure prints its reason to stderr and aborts.
 */
#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ulmora::fuzz {
namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "fuzz target: %s\n", what.c_str());
    std::abort();
}

std::string makeScratchFolder()
{
    if (const char* scratch = std::getenv("ULMORA_TEST_SCRATCH")) {
        std::string folder = std::string(scratch) + "/fuzz";
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) fail("cannot create " + folder + ": " + error.message());
        return folder;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ulmora-fuzz.XXXXXX";
    if (!mkdtemp(pattern.data())) fail("cannot create a folder from " + pattern);
    // std::atexit takes a plain function, so the lambda cannot capture the path; a static holds
    // it, built before the registration and therefore destroyed after the handler has run.
    static const std::string created = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(created, ignored);
    });
    return pattern;
}

} // namespace

const std::string& ScratchFolder()
{
    static const std::string folder = makeScratchFolder();
    return folder;
}

void WriteBytes(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing first flushes the buffer, so a late write failure shows in the test below.
    out.close();
    if (!out) fail("cannot write " + path);
}

} // namespace ulmora::fuzz
