#pragma once

#include "include/cef_base.h"

class CefRequest : public virtual CefBaseRefCounted
{
public:
    virtual CefString GetURL() = 0;
};
