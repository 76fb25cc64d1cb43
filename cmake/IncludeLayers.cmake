# The layers of the source folders, lowest first. A source may include from its own layer and the
# layers below it, never from one above: the folders of a layer are built into libraries that link
# only what stands below them. "include/..." is the framework's headers, in platform/cef.
set(ULMORA_INCLUDE_LAYERS
  "posix"
  "error_handling;web;platform"
  "common"
  "fundamentals;operating_system"
  "preferences;website_data"
  "frontend_communication"
  "browser"
  "renderer")

# ulmora_upward_includes(<root> <variable>)
# Sets the variable to one "<file> includes <header>" line for every quoted include under root
# that reaches a higher layer than its file's own.
function(ulmora_upward_includes root variable)
  set(rank 0)
  foreach(layer IN LISTS ULMORA_INCLUDE_LAYERS)
    foreach(folder IN LISTS layer)
      set(rank_of_${folder} ${rank})
    endforeach()
    math(EXPR rank "${rank} + 1")
  endforeach()
  set(rank_of_include ${rank_of_platform})
  set(found)
  foreach(layer IN LISTS ULMORA_INCLUDE_LAYERS)
    foreach(folder IN LISTS layer)
      file(GLOB_RECURSE sources ${root}/${folder}/*.cpp ${root}/${folder}/*.h)
      foreach(source IN LISTS sources)
        file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*/")
        foreach(line IN LISTS lines)
          string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
          string(REGEX REPLACE "/.*$" "" top "${header}")
          if(DEFINED rank_of_${top} AND rank_of_${top} GREATER rank_of_${folder})
            file(RELATIVE_PATH shown ${root} ${source})
            list(APPEND found "${shown} includes ${header}")
          endif()
        endforeach()
      endforeach()
    endforeach()
  endforeach()
  set(${variable} ${found} PARENT_SCOPE)
endfunction()

# ulmora_check_include_layers(<root>): a fatal error that names every upward include under root.
function(ulmora_check_include_layers root)
  ulmora_upward_includes(${root} upward)
  if(upward)
    list(JOIN upward "\n  " shown)
    message(FATAL_ERROR "Includes from a higher layer of folders (see cmake/IncludeLayers.cmake):\n  ${shown}")
  endif()
endfunction()

# As a script: cmake -DULMORA_SOURCE_DIR=<root> -P cmake/IncludeLayers.cmake
if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  ulmora_check_include_layers(${ULMORA_SOURCE_DIR})
  message(STATUS "No include from a higher layer of folders under ${ULMORA_SOURCE_DIR}")
endif()
