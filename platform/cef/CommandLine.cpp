/*
 * Holds a process's arguments as strings and answers switch lookups by scanning them anew each
 * time. The first entry is the program and is not read as a switch; added switches go where the
 * scan still reaches them. CommandLineFromArgs builds such an object from argv, and IntegerSwitch
 * reads one of its switches as a number.
 */
#include "platform/cef/CommandLine.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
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
    void AppendSwitch(const CefString& name) override { insertSwitch("--" + name.ToString()); }
    void AppendSwitchWithValue(const CefString& name, const CefString& value) override
    {
        insertSwitch("--" + name.ToString() + "=" + value.ToString());
    }
    void GetArgv(std::vector<CefString>& argv) override
    {
        argv.clear();
        for (const auto& a : argv_) argv.emplace_back(a);
    }

private:
    // Switches go after the program and before a bare "--", which ends them.
    void insertSwitch(std::string text)
    {
        // The search below starts at begin() + 1, so an empty line first gets a blank program
        // entry. Appending v to "app -- x" gives "app --v -- x".
        if (argv_.empty()) argv_.emplace_back();
        argv_.insert(std::find(argv_.begin() + 1, argv_.end(), "--"), std::move(text));
    }
    // The last occurrence of a switch wins; "--name" and "-name" both name one, with an optional
    // "=value"; nothing after a bare "--" is a switch.
    bool find(const std::string& name, std::string& value) const
    {
        bool found = false;
        for (size_t i = 1; i < argv_.size(); ++i) {
            const std::string& a = argv_[i];
            if (a == "--") break;
            // For "--lang=de" the prefix is 2 and eq is 6, so the name is the 4 characters from 2
            // and the value starts at 7.
            const size_t prefix = a.compare(0, 2, "--") == 0 ? 2 : a.compare(0, 1, "-") == 0 ? 1 : 0;
            const size_t eq = a.find('=', prefix);
            // Skips plain arguments, a lone "-", and entries with no name before the "=", such as
            // "--=x".
            if (prefix == 0 || a.size() == prefix || eq == prefix) continue;
            if (a.compare(prefix, eq == std::string::npos ? std::string::npos : eq - prefix, name) != 0) continue;
            value = eq == std::string::npos ? std::string() : a.substr(eq + 1);
            found = true;
        }
        return found;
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

std::optional<long> IntegerSwitch(CefRefPtr<CefCommandLine> line, const char* name)
{
    const std::string text = line->GetSwitchValue(name).ToString();
    // strtol would read empty text as 0 with end at the terminator, so it has to be caught first.
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0') return std::nullopt;
    return value;
}

} // namespace ulmora::cef_runtime

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine()
{
    return new ulmora::cef_runtime::CommandLineImpl();
}
