#pragma once

#include "include/cef_base.h"

// A DOM node handed to a callback; valid only during that callback.
class CefDOMNode : public virtual CefBaseRefCounted
{
public:
    virtual bool IsValid() = 0;
    virtual bool IsEditable() = 0;
    virtual CefString GetName() = 0;
    virtual CefRect GetElementBounds() = 0;
};
