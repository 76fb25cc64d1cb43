#pragma once
// Process-wide objects built before main, in a fixed order that does not depend on the link order
// of a binary. Objects given a priority here are built, lowest number first, before every object
// without one; within one source file they are built in the order of their definitions.
// The logger's instance is a function-local static and is created on first use, so it is ready
// for any of them.

#define ULMORA_INIT_PRIORITY(n) __attribute__((init_priority(n)))

// The neutral-language constants.
#define ULMORA_INIT_NEUTRAL_LANGUAGE 1100
// The table of named constants (some composed from the application folders).
#define ULMORA_INIT_CONSTANTS 1200
// The names of the operating systems.
#define ULMORA_INIT_OPERATING_SYSTEM_NAMES 1300
// The empty product identifier.
#define ULMORA_INIT_EMPTY_PRODUCT_ID 1400
