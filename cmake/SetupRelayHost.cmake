# The host of the maker's setup relay, where the one-step Cloudflare setup
# starts ("https://<host>/oauth/sayloom"). A build setting: the default is
# "setup." followed by the maker's site host from src/core/ServiceHosts.h. A
# value that is not a host name stops the configure step.
# Also runs as a script: cmake -DSAYLOOM_CHECK_HOST=<host> -P SetupRelayHost.cmake

function(sayloom_check_relay_host host)
  set(_label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
  string(LENGTH "${host}" _length)
  if(NOT host MATCHES "^(${_label}\\.)+${_label}(:([0-9]+))?$" OR _length GREATER 253)
    message(FATAL_ERROR "SAYLOOM_SETUP_RELAY_HOST \"${host}\" is not a host name "
      "(labels of letters, digits and hyphens joined by dots, an optional :port)")
  endif()
  if(NOT CMAKE_MATCH_5 STREQUAL "" AND (CMAKE_MATCH_5 LESS 1 OR CMAKE_MATCH_5 GREATER 65535))
    message(FATAL_ERROR "SAYLOOM_SETUP_RELAY_HOST \"${host}\" has a port outside 1-65535")
  endif()
  string(REPLACE "." ";" _labels "${host}")
  foreach(_l IN LISTS _labels)
    string(LENGTH "${_l}" _n)
    if(_n GREATER 63)
      message(FATAL_ERROR "SAYLOOM_SETUP_RELAY_HOST \"${host}\" has a label longer than 63 characters")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  sayloom_check_relay_host("${SAYLOOM_CHECK_HOST}")
  return()
endif()

file(STRINGS "${PROJECT_SOURCE_DIR}/src/core/ServiceHosts.h" _maker REGEX "makerWebsite = \"[^\"]+\"")
if(NOT _maker MATCHES "makerWebsite = \"([^\"]+)\"")
  message(FATAL_ERROR "makerWebsite not found in src/core/ServiceHosts.h")
endif()
set(SAYLOOM_SETUP_RELAY_HOST "setup.${CMAKE_MATCH_1}" CACHE STRING
  "Host of the setup relay that connects a Cloudflare account in one step")
sayloom_check_relay_host("${SAYLOOM_SETUP_RELAY_HOST}")
