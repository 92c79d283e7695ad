# tamrik_module(name dir DEPS ...): one static library per module folder,
# built from every .cpp below it. Headers are included as "<module>/File.h"
# relative to src/.
function(tamrik_module name dir)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(tamrik_${name} STATIC ${srcs})
  target_include_directories(tamrik_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(tamrik_${name} PUBLIC ${M_DEPS})
  target_compile_definitions(tamrik_${name} PUBLIC SPDLOG_FMT_EXTERNAL)
endfunction()

include(GoogleTest)

# tamrik_test(name dir DEPS ...): one GoogleTest executable per test folder,
# each case registered with CTest on its own (listed when ctest runs, so a
# clean clone and sanitizer builds need nothing run at build time) so that
# `ctest -j` spreads them over the cores. Names are "<suite>.<Case>.<test>";
# `ctest -L <suite>` picks one folder. TAMRIK_TEST_SUITES, when set, limits
# which folders get an executable (the ThreadSanitizer build takes only the
# threaded ones).
function(tamrik_test name dir)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  if(TAMRIK_TEST_SUITES AND NOT name IN_LIST TAMRIK_TEST_SUITES)
    return()
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_tests ${srcs})
  target_link_libraries(${name}_tests PRIVATE ${T_DEPS} tamrik_testsupport GTest::gtest GTest::gmock)
  # A property value may not hold a list here (the discovery script splits
  # it), so each variable goes in its own property.
  gtest_discover_tests(${name}_tests
    TEST_PREFIX "${name}."
    EXTRA_ARGS --gtest_brief=1
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES
      LABELS ${name}
      TIMEOUT 300
      ENVIRONMENT "TAMRIK_SERVICE_BIN=$<TARGET_FILE:TamrikService>"
      ENVIRONMENT_MODIFICATION "TAMRIK_SOURCE_DIR=set:${CMAKE_SOURCE_DIR}")
endfunction()
