#pragma once

#include "include/cef_browser.h"
#include "include/cef_process_message.h"

#include <string>
#include <vector>

namespace ulmora::test {

// A browser without frames that records each process message sent through it as one line,
// "<target> <name>" and then " i:<int>", " s:<text>" or " ?" per argument, and takes it when
// `accept` is set.
class FakeBrowser : public CefBrowser
{
public:
    explicit FakeBrowser(int id) : id_(id) {}
    bool IsValid() override { return true; }
    int GetIdentifier() override { return id_; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
    CefRefPtr<CefFrame> GetMainFrame() override { return nullptr; }
    bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override
    {
        std::string line = std::to_string(target) + " " + message->GetName().ToString();
        auto args = message->GetArgumentList();
        for (size_t i = 0; i < args->GetSize(); ++i) {
            switch (args->GetType(i)) {
            case VTYPE_INT: line += " i:" + std::to_string(args->GetInt(i)); break;
            case VTYPE_STRING: line += " s:" + args->GetString(i).ToString(); break;
            default: line += " ?"; break;
            }
        }
        sent.push_back(line);
        return accept;
    }

    std::vector<std::string> sent;
    bool accept = true;

private:
    int id_;
    IMPLEMENT_REFCOUNTING(FakeBrowser);
};

} // namespace ulmora::test
