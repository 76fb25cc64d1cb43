#include "include/wrapper/cef_message_router.h"

#include <map>
#include <vector>

#include "include/wrapper/cef_closure_task.h"

namespace {

// The failure a query gets when its request cannot be sent to the browser process.
constexpr int kNotSentErrorCode = -1;
const char* const kNotSentErrorMessage = "The query could not be sent";

class RendererSide;

class QueryHandler : public CefV8Handler
{
public:
    explicit QueryHandler(CefRefPtr<RendererSide> router) : router_(router) {}
    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override;

private:
    // A strong reference, so the router lives as long as a script function that can call it.
    CefRefPtr<RendererSide> router_;
    IMPLEMENT_REFCOUNTING(QueryHandler);
};

class RendererSide : public CefMessageRouterRendererSide
{
public:
    // Message names come from the function names, so "cefQuery" sends and expects "cefQueryMsg".
    // The browser side has to use the same config and the same argument slots.
    explicit RendererSide(const CefMessageRouterConfig& config)
        : config_(config),
          queryMessage_(config.js_query_function.ToString() + "Msg"),
          cancelMessage_(config.js_cancel_function.ToString() + "Msg")
    {
    }

    int GetPendingCount(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context) override
    {
        int count = 0;
        for (auto& c : contexts_) {
            // A null browser or context matches any, so two nulls count the pending queries of the
            // whole process side.
            if (!browser || !c.browser->IsSame(browser)) continue;
            if (context && !c.context->IsSame(context)) continue;
            count += static_cast<int>(c.pending.size());
        }
        return count;
    }

    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override
    {
        CefRefPtr<CefV8Value> window = context->GetGlobal();
        if (!window) return;
        CefRefPtr<CefV8Handler> handler = new QueryHandler(this);
        auto attributes = static_cast<cef_v8_propertyattribute_t>(
            V8_PROPERTY_ATTRIBUTE_READONLY | V8_PROPERTY_ATTRIBUTE_DONTENUM | V8_PROPERTY_ATTRIBUTE_DONTDELETE);
        // Functions can be created only inside an entered context. The attributes keep the page
        // from replacing, deleting or listing them.
        context->Enter();
        window->SetValue(config_.js_query_function, CefV8Value::CreateFunction(config_.js_query_function, handler), attributes);
        window->SetValue(config_.js_cancel_function, CefV8Value::CreateFunction(config_.js_cancel_function, handler), attributes);
        context->Exit();
        ContextInfo info;
        info.browser = browser;
        info.frame = frame;
        info.context = context;
        contexts_.push_back(info);
    }

    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override
    {
        (void)frame;
        for (auto it = contexts_.begin(); it != contexts_.end(); ++it) {
            if (!it->context->IsSame(context)) continue;
            // One message with request id 0 stands for the context as a whole instead of one per
            // query; request ids start at 1, so 0 names no single query. A context with pending
            // queries has had its id assigned by current(), so the id sent is not 0.
            if (!it->pending.empty()) {
                CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(cancelMessage_);
                message->GetArgumentList()->SetInt(0, it->id);
                message->GetArgumentList()->SetInt(1, 0);
                browser->SendProcessMessage(PID_BROWSER, message);
            }
            // The erase invalidates the iterator, so the loop must end here.
            contexts_.erase(it);
            return;
        }
    }

    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId source_process,
                                  CefRefPtr<CefProcessMessage> message) override
    {
        (void)browser, (void)source_process;
        // False leaves a message of another name to other receivers.
        if (message->GetName() != queryMessage_) return false;
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        Reply reply;
        reply.contextId = args->GetInt(0);
        reply.requestId = args->GetInt(1);
        reply.success = args->GetBool(2);
        // Slots 0 to 2 are the same for both outcomes. Slot 3 holds the response of a success but
        // the error code of a failure, whose text is in slot 4.
        if (reply.success) {
            reply.response = args->GetString(3);
        } else {
            reply.errorCode = args->GetInt(3);
            reply.response = args->GetString(4);
        }
        // The request is looked up when the task runs: a cancel or a release before then drops it.
        CefPostTask(TID_RENDERER, base::Bind(&RendererSide::deliver, this, reply));
        return true;
    }

    bool Execute(const CefString& name, const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                 CefString& exception)
    {
        if (name == config_.js_query_function) return query(arguments, retval, exception);
        if (name == config_.js_cancel_function) return cancel(arguments, retval, exception);
        return false;
    }

private:
    struct Request
    {
        CefRefPtr<CefV8Value> onSuccess;
        CefRefPtr<CefV8Value> onFailure;
        bool persistent = false;
    };
    struct Reply
    {
        int contextId = 0;
        int requestId = 0;
        bool success = false;
        int errorCode = 0;
        CefString response;  // or the error message
    };
    struct ContextInfo
    {
        int id = 0;  // 0 until the context's first query or cancel
        CefRefPtr<CefBrowser> browser;
        CefRefPtr<CefFrame> frame;
        CefRefPtr<CefV8Context> context;
        std::map<int, Request> pending;
    };

    // The pointer goes into contexts_, so it holds only until a context is added or removed; do
    // not keep it across a call that can run script.
    ContextInfo* find(int id)
    {
        for (auto& c : contexts_)
            if (c.id == id) return &c;
        return nullptr;
    }
    // The current context's entry, with its id assigned on first use.
    ContextInfo* current()
    {
        CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
        if (!context) return nullptr;
        for (auto& c : contexts_) {
            if (!c.context->IsSame(context)) continue;
            // The counter only goes up, so the id of a released context is not given to a later
            // one, and a late reply cannot reach the wrong page.
            if (c.id == 0) c.id = nextContextId_++;
            return &c;
        }
        return nullptr;
    }

    bool query(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval, CefString& exception)
    {
        if (arguments.size() != 1 || !arguments[0]->IsObject()) {
            exception = "Invalid arguments; expecting a single object";
            return true;
        }
        CefRefPtr<CefV8Value> arg = arguments[0];
        CefRefPtr<CefV8Value> request = arg->HasValue("request") ? arg->GetValue("request") : nullptr;
        if (!request || !request->IsString()) {
            exception = "Invalid arguments; object member 'request' is required and must have type string";
            return true;
        }
        Request entry;
        if (arg->HasValue("onSuccess")) {
            entry.onSuccess = arg->GetValue("onSuccess");
            if (!entry.onSuccess || !entry.onSuccess->IsFunction()) {
                exception = "Invalid arguments; object member 'onSuccess' must have type function";
                return true;
            }
        }
        if (arg->HasValue("onFailure")) {
            entry.onFailure = arg->GetValue("onFailure");
            if (!entry.onFailure || !entry.onFailure->IsFunction()) {
                exception = "Invalid arguments; object member 'onFailure' must have type function";
                return true;
            }
        }
        if (arg->HasValue("persistent")) {
            CefRefPtr<CefV8Value> persistent = arg->GetValue("persistent");
            if (!persistent || !persistent->IsBool()) {
                exception = "Invalid arguments; object member 'persistent' must have type boolean";
                return true;
            }
            entry.persistent = persistent->GetBoolValue();
        }
        ContextInfo* info = current();
        if (!info) return false;
        int requestId = nextRequestId_++;
        int64_t frameId = info->frame->GetIdentifier();
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(queryMessage_);
        CefRefPtr<CefListValue> list = message->GetArgumentList();
        list->SetInt(0, static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(frameId) & 0xFFFFFFFFu)));
        list->SetInt(1, static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(frameId) >> 32)));
        list->SetBool(2, info->frame->IsMain());
        list->SetInt(3, info->id);
        list->SetInt(4, requestId);
        list->SetString(5, request->GetStringValue());
        list->SetBool(6, entry.persistent);
        info->pending[requestId] = entry;
        if (!info->browser->SendProcessMessage(PID_BROWSER, message)) {
            // A request that cannot go (too large, or the browser is gone) would never be answered:
            // it fails at once, as a reply of the router's own failure would make it.
            info->pending.erase(requestId);
            Reply failure;
            failure.contextId = info->id;
            failure.errorCode = kNotSentErrorCode;
            failure.response = kNotSentErrorMessage;
            CefPostTask(TID_RENDERER, base::Bind(&RendererSide::fail, this, info->context, entry, failure));
        }
        retval = CefV8Value::CreateInt(requestId);
        return true;
    }

    bool cancel(const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval, CefString& exception)
    {
        if (arguments.size() != 1 || !arguments[0]->IsInt()) {
            exception = "Invalid arguments; expecting a single integer";
            return true;
        }
        int requestId = arguments[0]->GetIntValue();
        // Only the current context's queries are searched, so a page cannot cancel another
        // context's query by its number. An id that is unknown, already finished or already
        // cancelled gives false.
        ContextInfo* info = current();
        bool cancelled = false;
        if (info) {
            auto it = info->pending.find(requestId);
            if (it != info->pending.end()) {
                // Neither callback runs for a cancelled query, and a reply already on its way
                // finds no entry in deliver.
                info->pending.erase(it);
                CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(cancelMessage_);
                message->GetArgumentList()->SetInt(0, info->id);
                message->GetArgumentList()->SetInt(1, requestId);
                info->browser->SendProcessMessage(PID_BROWSER, message);
                cancelled = true;
            }
        }
        retval = CefV8Value::CreateBool(cancelled);
        return true;
    }

    // The failure of a request that never left; it has no pending entry.
    void fail(CefRefPtr<CefV8Context> context, const Request& request, const Reply& failure)
    {
        if (request.onFailure && context->IsValid()) call(context, request.onFailure, failure);
    }

    void call(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> callback, const Reply& reply)
    {
        CefV8ValueList args;
        if (!reply.success) args.push_back(CefV8Value::CreateInt(reply.errorCode));
        args.push_back(CefV8Value::CreateString(reply.response));
        context->Enter();
        callback->ExecuteFunctionWithContext(context, nullptr, args);
        context->Exit();
    }

    // A reply's task: a query still pending hears it; one that succeeded without persistence, or
    // failed, ends first.
    void deliver(const Reply& reply)
    {
        ContextInfo* info = reply.contextId > 0 ? find(reply.contextId) : nullptr;
        if (!info) return;
        auto it = info->pending.find(reply.requestId);
        if (it == info->pending.end()) return;
        const Request request = it->second;
        if (!reply.success || !request.persistent) info->pending.erase(it);
        CefRefPtr<CefV8Context> context = info->context;
        CefRefPtr<CefV8Value> callback = reply.success ? request.onSuccess : request.onFailure;
        if (!callback || !context->IsValid()) return;
        call(context, callback, reply);
    }

    CefMessageRouterConfig config_;
    std::string queryMessage_;
    std::string cancelMessage_;
    std::vector<ContextInfo> contexts_;
    int nextContextId_ = 1;
    // Shared by the contexts, so a request id is unique within the router.
    int nextRequestId_ = 1;
    IMPLEMENT_REFCOUNTING(RendererSide);
};

bool QueryHandler::Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                           CefRefPtr<CefV8Value>& retval, CefString& exception)
{
    (void)object;
    return router_->Execute(name, arguments, retval, exception);
}

} // namespace

CefRefPtr<CefMessageRouterRendererSide> CefMessageRouterRendererSide::Create(const CefMessageRouterConfig& config)
{
    if (config.js_query_function.empty() || config.js_cancel_function.empty()) return nullptr;
    return new RendererSide(config);
}
