// A program linked with everything ulmora-renderer links. Without arguments it does nothing: the
// start-up cost of the process itself. With --engine it also starts the script engine as a render
// process does, a context group and a first global context, and ends.
#include <JavaScriptCore/JavaScript.h>

#include <cstring>

int main(int argc, char* argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--engine") == 0) {
        JSContextGroupRef group = JSContextGroupCreate();
        JSGlobalContextRef context = JSGlobalContextCreateInGroup(group, nullptr);
        JSGlobalContextRelease(context);
        JSContextGroupRelease(group);
    }
    return 0;
}
