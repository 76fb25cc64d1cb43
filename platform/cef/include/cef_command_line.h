#pragma once

#include <string>
#include <vector>

#include "include/cef_base.h"

// Switches of the form --name, -name, --name=value or -name=value, up to a bare "--"; the last
// occurrence of a switch gives its value. Everything else is an argument.
class CefCommandLine : public virtual CefBaseRefCounted
{
public:
    static CefRefPtr<CefCommandLine> CreateCommandLine();

    virtual void InitFromArgv(int argc, const char* const* argv) = 0;
    virtual CefString GetProgram() = 0;
    virtual bool HasSwitch(const CefString& name) = 0;
    virtual CefString GetSwitchValue(const CefString& name) = 0;
    virtual void AppendSwitch(const CefString& name) = 0;
    virtual void AppendSwitchWithValue(const CefString& name, const CefString& value) = 0;
    virtual void GetArgv(std::vector<CefString>& argv) = 0;
};
