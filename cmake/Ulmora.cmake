# Warnings as errors on our own code.
function(ulmora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wmissing-declarations -Werror)
endfunction()

# ulmora_library(NAME [DIRS dir...] [FILES file...] DEPS target...)
# One static library from every .cpp/.h directly inside the named folders and from the named
# files, all relative to the calling CMakeLists.txt; a folder without any is an error. A file that
# an earlier library named in FILES belongs to that library and is left out of the folders.
function(ulmora_library name)
  cmake_parse_arguments(A "" "" "DIRS;FILES;DEPS" ${ARGN})
  get_property(taken GLOBAL PROPERTY ULMORA_LIBRARY_FILES)
  set(srcs)
  foreach(d IN LISTS A_DIRS)
    file(GLOB found CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.h)
    if(NOT found)
      message(FATAL_ERROR "ulmora_library(${name}): no .cpp or .h file in ${CMAKE_CURRENT_SOURCE_DIR}/${d}")
    endif()
    if(taken)
      list(REMOVE_ITEM found ${taken})
    endif()
    list(APPEND srcs ${found})
  endforeach()
  foreach(f IN LISTS A_FILES)
    list(APPEND srcs ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    set_property(GLOBAL APPEND PROPERTY ULMORA_LIBRARY_FILES ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  set(cpps ${srcs})
  list(FILTER cpps INCLUDE REGEX "\\.cpp$")
  if(cpps)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${ULMORA_GENERATED_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
    ulmora_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${ULMORA_GENERATED_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# ulmora_programs(TARGET program...)
# The target starts the build's programs: each one's path reaches its code as the string literal
# ULMORA_<PROGRAM>_PROGRAM (ulmora-test-renderer gives ULMORA_TEST_RENDERER_PROGRAM), and each is
# built before it.
function(ulmora_programs target)
  foreach(program IN LISTS ARGN)
    string(TOUPPER "${program}" macro)
    string(REPLACE "-" "_" macro "${macro}")
    string(REGEX REPLACE "^ULMORA_" "" macro "${macro}")
    target_compile_definitions(${target} PRIVATE "ULMORA_${macro}_PROGRAM=\"$<TARGET_FILE:${program}>\"")
    add_dependencies(${target} ${program})
  endforeach()
endfunction()

set(ULMORA_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
