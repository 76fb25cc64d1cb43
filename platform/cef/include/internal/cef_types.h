/*
 * Plain enums and structs that the other framework headers share, covering processes, threads,
 * value types, property attributes, navigation, rectangles and program arguments.
 */
#pragma once

#include <cstdint>

typedef enum {
    PID_BROWSER = 0,
    PID_RENDERER = 1,
} cef_process_id_t;
typedef cef_process_id_t CefProcessId;

typedef enum {
    TID_UI = 0,
    TID_DB = 1,
    TID_FILE = 2,
    TID_FILE_USER_BLOCKING = 3,
    TID_PROCESS_LAUNCHER = 4,
    TID_CACHE = 5,
    TID_IO = 6,
    TID_RENDERER = 7,
} cef_thread_id_t;
typedef cef_thread_id_t CefThreadId;

typedef enum {
    // List lookups return this for an index past the end, which keeps a missing element apart from
    // one that holds null.
    VTYPE_INVALID = 0,
    VTYPE_NULL,
    VTYPE_BOOL,
    VTYPE_INT,
    VTYPE_DOUBLE,
    VTYPE_STRING,
    VTYPE_BINARY,
    VTYPE_DICTIONARY,
    VTYPE_LIST,
} cef_value_type_t;
typedef cef_value_type_t CefValueType;

// Bit flags that combine with OR: READONLY | DONTDELETE is 1 | 4 = 5.
typedef enum {
    V8_PROPERTY_ATTRIBUTE_NONE = 0,
    V8_PROPERTY_ATTRIBUTE_READONLY = 1 << 0,
    V8_PROPERTY_ATTRIBUTE_DONTENUM = 1 << 1,
    V8_PROPERTY_ATTRIBUTE_DONTDELETE = 1 << 2,
} cef_v8_propertyattribute_t;

typedef enum {
    NAVIGATION_LINK_CLICKED = 0,
    NAVIGATION_FORM_SUBMITTED,
    NAVIGATION_BACK_FORWARD,
    NAVIGATION_RELOAD,
    NAVIGATION_FORM_RESUBMITTED,
    NAVIGATION_OTHER,
} cef_navigation_type_t;
typedef cef_navigation_type_t NavigationType;

struct CefRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    CefRect() = default;
    CefRect(int x_, int y_, int w, int h) : x(x_), y(y_), width(w), height(h) {}
};

// The sandbox is not used here.
struct CefMainArgs
{
    int argc = 0;
    // Borrowed: the struct copies the pointer alone, so the argument array has to outlive it.
    char** argv = nullptr;
    CefMainArgs() = default;
    CefMainArgs(int argc_, char** argv_) : argc(argc_), argv(argv_) {}
};
