# Sanitizer builds instrument everything this project compiles and links:
#   -DULMORA_SANITIZE=address,undefined    AddressSanitizer, LeakSanitizer, UndefinedBehaviorSanitizer
#   -DULMORA_SANITIZE=thread               ThreadSanitizer
# scripts/sanitize configures them and sets the runtime options (.ci/sanitizers holds the
# suppressions). The fuzzers' build (ULMORA_BUILD_FUZZERS, scripts/fuzz) instruments every target
# for libFuzzer's coverage beside AddressSanitizer and UndefinedBehaviorSanitizer.
set(ULMORA_SANITIZE "" CACHE STRING "Sanitizers for every target (address,undefined or thread)")
if(ULMORA_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ULMORA_BUILD_FUZZERS needs clang (libFuzzer), e.g. -DCMAKE_CXX_COMPILER=clang++-14")
  endif()
  if(NOT ULMORA_SANITIZE)
    set(ULMORA_SANITIZE address,undefined)
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(ULMORA_SANITIZE)
  if(ULMORA_SANITIZE MATCHES "thread" AND ULMORA_SANITIZE MATCHES "address")
    message(FATAL_ERROR "ULMORA_SANITIZE: thread cannot be combined with address")
  endif()
  add_compile_options(-fsanitize=${ULMORA_SANITIZE} -fno-omit-frame-pointer)
  if(ULMORA_SANITIZE MATCHES "undefined")
    # Undefined behaviour ends the process, so it fails the test instead of printing a line.
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's instrumentation makes -Wmaybe-uninitialized report false positives in the standard
    # library's own headers (<regex>, <functional>); the plain build keeps the warning.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=${ULMORA_SANITIZE})
endif()
