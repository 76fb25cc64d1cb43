# The deployment's service addresses and OAuth client credentials, supplied when configuring:
#   -DULMORA_SELF_UPDATE_ENDPOINT=<host> -DULMORA_PROBLEM_REPORTER_HOST=<host>
#   -DULMORA_OAUTH_CLIENT_ID=<17 digits> -DULMORA_OAUTH_CLIENT_SECRET=<64 lower-case hex digits>
# Defaults are empty or placeholders that never resolve; no real value lives in the repository.
# Values are checked for their format and never printed.
set(ULMORA_SELF_UPDATE_ENDPOINT "" CACHE STRING "Host name of the self-update configuration service")
set(ULMORA_PROBLEM_REPORTER_HOST "problem-reporter.invalid" CACHE STRING "Host name of the problem-report service")
set(ULMORA_OAUTH_CLIENT_ID "" CACHE STRING "OAuth client identifier of the desktop client (17 decimal digits)")
set(ULMORA_OAUTH_CLIENT_SECRET "" CACHE STRING "OAuth client secret of the desktop client (64 lower-case hex digits)")
mark_as_advanced(ULMORA_OAUTH_CLIENT_SECRET)

set(ulmora_host_label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
foreach(var ULMORA_SELF_UPDATE_ENDPOINT ULMORA_PROBLEM_REPORTER_HOST)
  if(NOT "${${var}}" STREQUAL "" AND NOT "${${var}}" MATCHES "^${ulmora_host_label}(\\.${ulmora_host_label})*$")
    message(FATAL_ERROR "${var} must be a bare host name, without scheme, port or path")
  endif()
endforeach()
if(ULMORA_PROBLEM_REPORTER_HOST STREQUAL "")
  message(FATAL_ERROR "ULMORA_PROBLEM_REPORTER_HOST must name a host")
endif()

string(LENGTH "${ULMORA_OAUTH_CLIENT_ID}" ulmora_id_length)
if(NOT ulmora_id_length EQUAL 0 AND (NOT ulmora_id_length EQUAL 17 OR NOT "${ULMORA_OAUTH_CLIENT_ID}" MATCHES "^[0-9]+$"))
  message(FATAL_ERROR "ULMORA_OAUTH_CLIENT_ID must be 17 decimal digits")
endif()
string(LENGTH "${ULMORA_OAUTH_CLIENT_SECRET}" ulmora_secret_length)
if(NOT ulmora_secret_length EQUAL 0 AND (NOT ulmora_secret_length EQUAL 64 OR NOT "${ULMORA_OAUTH_CLIENT_SECRET}" MATCHES "^[0-9a-f]+$"))
  message(FATAL_ERROR "ULMORA_OAUTH_CLIENT_SECRET must be 64 lower-case hexadecimal digits")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/Deployment.h.in
  ${ULMORA_GENERATED_DIR}/fundamentals/Deployment.h @ONLY)
