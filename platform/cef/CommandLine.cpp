#include "platform/cef/CommandLine.h"

#include <string>
#include <vector>

namespace ulmora::cef_runtime {
namespace {

class CommandLineImpl : public CefCommandLine
{
public:
    void InitFromArgv(int argc, const char* const* argv) override
    {
        argv_.clear();
        for (int i = 0; i < argc; ++i) argv_.push_back(argv[i] ? argv[i] : "");
    }
    CefString GetProgram() override { return argv_.empty() ? CefString() : CefString(argv_[0]); }
    bool HasSwitch(const CefString& name) override
    {
        std::string value;
        return find(name.ToString(), value);
    }
    CefString GetSwitchValue(const CefString& name) override
    {
        std::string value;
        find(name.ToString(), value);
        return value;
    }
    void AppendSwitch(const CefString& name) override { argv_.push_back("--" + name.ToString()); }
    void AppendSwitchWithValue(const CefString& name, const CefString& value) override
    {
        argv_.push_back("--" + name.ToString() + "=" + value.ToString());
    }
    void GetArgv(std::vector<CefString>& argv) override
    {
        argv.clear();
        for (const auto& a : argv_) argv.emplace_back(a);
    }

private:
    bool find(const std::string& name, std::string& value) const
    {
        for (size_t i = 1; i < argv_.size(); ++i) {
            const std::string& a = argv_[i];
            if (a == "--") break;
            if (a.compare(0, 2, "--") != 0) continue;
            std::string body = a.substr(2);
            auto eq = body.find('=');
            if (body.substr(0, eq) != name) continue;
            value = eq == std::string::npos ? std::string() : body.substr(eq + 1);
            return true;
        }
        return false;
    }
    std::vector<std::string> argv_;
    IMPLEMENT_REFCOUNTING(CommandLineImpl);
};

} // namespace

CefRefPtr<CefCommandLine> CommandLineFromArgs(int argc, const char* const* argv)
{
    auto line = CefCommandLine::CreateCommandLine();
    line->InitFromArgv(argc, argv);
    return line;
}

} // namespace ulmora::cef_runtime

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine()
{
    return new ulmora::cef_runtime::CommandLineImpl();
}
