# The tests' support library (tests/support): the suites link it, and so do
# the benchmarks (bench/), which reuse it rather than compile its files again.
find_package(GTest REQUIRED)
file(GLOB support_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(tamrik_testsupport STATIC ${support_srcs})
target_include_directories(tamrik_testsupport PUBLIC ${CMAKE_SOURCE_DIR}/tests)
# libcurl: the HTTP client of the monitoring API's tests.
find_package(CURL REQUIRED)
target_link_libraries(tamrik_testsupport PUBLIC tamrik_deps GTest::gtest GTest::gtest_main CURL::libcurl)
tamrik_test_compile_options(tamrik_testsupport)
# Linked into each suite's executable as objects: what every case needs
# before it starts (tests/support/each_case).
add_library(tamrik_test_each_case OBJECT ${CMAKE_SOURCE_DIR}/tests/support/each_case/EachCaseFresh.cpp)
target_link_libraries(tamrik_test_each_case PUBLIC tamrik_platform GTest::gtest)
tamrik_test_compile_options(tamrik_test_each_case)
# Linked as objects into the suites that sweep allocations (every form of
# operator new counted, the Nth failing: tests/support/FailingAlloc.h). A
# replacement of the global forms must sit in the program itself.
add_library(tamrik_test_failing_alloc OBJECT ${CMAKE_SOURCE_DIR}/tests/support/failing_alloc/FailingAlloc.cpp)
target_include_directories(tamrik_test_failing_alloc PUBLIC ${CMAKE_SOURCE_DIR}/tests)
tamrik_test_compile_options(tamrik_test_failing_alloc)
# ThreadSanitizer's runtime brings its own operator new: the forms are left
# to it there, and the tests that need a failure skip.
if(TAMRIK_TSAN)
  target_compile_definitions(tamrik_test_failing_alloc PRIVATE TAMRIK_NO_FAILING_ALLOC=1)
endif()
# The test code's precompiled headers (cmake/Pch.cmake), built by an empty
# object library with the test executables' flags and reused by each suite;
# the support objects reuse them where their flags are the same (in the
# optimised tree only the suites' own code is -O0).
add_library(tamrik_test_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
target_link_libraries(tamrik_test_pch PRIVATE tamrik_platform GTest::gtest nlohmann_json::nlohmann_json)
tamrik_test_compile_options(tamrik_test_pch)
if(TAMRIK_TEST_CODE_O0)
  target_compile_options(tamrik_test_pch PRIVATE -O0)
else()
  foreach(t tamrik_testsupport tamrik_test_each_case)
    tamrik_pch_reuse(${t} tamrik_test_pch)
  endforeach()
endif()
tamrik_pch_host(tamrik_test_pch CODE_IN tamrik_testsupport ${TAMRIK_PCH_TEST})
