// A program linked with everything ulmora-renderer links. Without arguments it does nothing: the
// start-up cost of the process itself. With --engine it also starts the script engine as a render
// process does, a context group and a first global context, and ends. With --contexts N FILE it
// makes N global contexts of one group, evaluates in each the scripts of FILE (separated by NUL
// bytes), and prints its resident kilobytes (VmRSS) before it ends.
#include <JavaScriptCore/JavaScript.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

int contexts(int count, const char* file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<JSStringRef> scripts;
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        scripts.push_back(JSStringCreateWithUTF8CString(all.substr(start, end - start).c_str()));
        start = end + 1;
    }
    JSContextGroupRef group = JSContextGroupCreate();
    std::vector<JSGlobalContextRef> made;
    for (int i = 0; i < count; ++i) {
        JSGlobalContextRef context = JSGlobalContextCreateInGroup(group, nullptr);
        for (JSStringRef script : scripts) JSEvaluateScript(context, script, nullptr, nullptr, 1, nullptr);
        made.push_back(context);
    }
    std::printf("%ld\n", residentKilobytes());
    for (JSGlobalContextRef context : made) JSGlobalContextRelease(context);
    for (JSStringRef script : scripts) JSStringRelease(script);
    JSContextGroupRelease(group);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--engine") == 0) {
        JSContextGroupRef group = JSContextGroupCreate();
        JSGlobalContextRef context = JSGlobalContextCreateInGroup(group, nullptr);
        JSGlobalContextRelease(context);
        JSContextGroupRelease(group);
    }
    if (argc > 3 && std::strcmp(argv[1], "--contexts") == 0) return contexts(std::atoi(argv[2]), argv[3]);
    return 0;
}
