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

# tamrik_test(dir DEPS ...): one GoogleTest executable per test folder.
function(tamrik_test name dir)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_tests ${srcs})
  target_link_libraries(${name}_tests PRIVATE ${T_DEPS} tamrik_testsupport GTest::gtest GTest::gmock)
  add_test(NAME ${name} COMMAND ${name}_tests --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 900
    ENVIRONMENT "TAMRIK_SERVICE_BIN=$<TARGET_FILE:TamrikService>;TAMRIK_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
