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
