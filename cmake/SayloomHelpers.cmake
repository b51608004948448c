# One static library per src/ folder; sources are picked up by glob so that a
# new file needs no edit here (CONFIGURE_DEPENDS re-globs on every build).
# RECURSE takes sources from subfolders too (ui/ keeps one folder per window).
function(sayloom_library name dir)
  if("RECURSE" IN_LIST ARGN)
    file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  else()
    file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  endif()
  if(NOT _srcs)
    # A folder whose first sources have not landed yet still makes a library.
    set(_stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${_stub} "")
    set(_srcs ${_stub})
  endif()
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

# Every tests/<folder>/*_test.cpp goes into one test program per folder,
# test_<folder>: a program per file spent most of the build linking the same
# static libraries and Qt again. ctest still lists and runs each test by its
# own name. A new test file needs no edit here (the glob is re-checked).
#   sayloom_tests(<folder> <libraries>... [DISPLAY <gtest filter>])
# DISPLAY names the tests that take turns on the shared test display
# (support/DisplayTurn.h). ctest runs those one at a time and first: they are
# the longest, and a test waiting for its turn would hold a job slot that
# others could use.
function(sayloom_tests folder)
  cmake_parse_arguments(PARSE_ARGV 1 _arg "" "DISPLAY" "")
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  if(NOT _tests)
    return()
  endif()
  set(_target test_${folder})
  add_executable(${_target} ${_tests})
  target_link_libraries(${_target} PRIVATE sayloom_test_support ${_arg_UNPARSED_ARGUMENTS})
  sayloom_test_code(${_target})
  add_dependencies(test_programs ${_target})
  if(SAYLOOM_HAVE_LLD)
    target_link_options(${_target} PRIVATE -fuse-ld=lld)
  endif()
  set(_properties ENVIRONMENT "SAYLOOM_TEST=1" TIMEOUT 300)
  if(_arg_DISPLAY)
    gtest_discover_tests(${_target} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES TEST_FILTER "${_arg_DISPLAY}"
      PROPERTIES ${_properties} RESOURCE_LOCK test_display COST 1000)
    set(_rest TEST_FILTER "-${_arg_DISPLAY}")
  endif()
  gtest_discover_tests(${_target} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES ${_rest}
    PROPERTIES ${_properties})
endfunction()

# Test code is compiled at -Og in the optimised builds: the tests check
# behaviour, and at -O2 compiling them took about 40 % more time.
# The libraries under test keep the build's own level. GCC's "maybe
# uninitialized" warning gives false alarms at -Og (std::stop_source's
# constructor), so it is off there, as it would be at -O0.
function(sayloom_test_code target)
  set(_optimised $<CONFIG:RelWithDebInfo,Release,MinSizeRel>)
  target_compile_options(${target} PRIVATE $<${_optimised}:-Og>
    $<$<AND:${_optimised},$<CXX_COMPILER_ID:GNU>>:-Wno-maybe-uninitialized>)
endfunction()
