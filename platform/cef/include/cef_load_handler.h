/*
 * An empty counted base, so handler types can return or store one.
 */
#pragma once

#include "include/cef_base.h"

class CefLoadHandler : public virtual CefBaseRefCounted
{
};
