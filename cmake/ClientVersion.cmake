# The client's version text and build stamp: one pair of build-time literals.
string(TIMESTAMP ulmora_default_stamp "%Y-%m-%d %H:%M" UTC)
set(ULMORA_CLIENT_VERSION "1.0.0.0" CACHE STRING "Client version: four dot-separated numbers")
set(ULMORA_CLIENT_BUILD "${ulmora_default_stamp}" CACHE STRING "Client build stamp: YYYY-MM-DD HH:MM")
if(NOT ULMORA_CLIENT_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "ULMORA_CLIENT_VERSION must be four dot-separated numbers, got '${ULMORA_CLIENT_VERSION}'")
endif()
if(NOT ULMORA_CLIENT_BUILD MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]$")
  message(FATAL_ERROR "ULMORA_CLIENT_BUILD must read YYYY-MM-DD HH:MM, got '${ULMORA_CLIENT_BUILD}'")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/ClientVersion.h.in
  ${ULMORA_GENERATED_DIR}/fundamentals/ClientVersion.h @ONLY)
