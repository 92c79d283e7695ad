# tamrik_module(name dir DEPS ...): one static library per module folder,
# built from every .cpp below it. Headers are included as "<module>/File.h"
# relative to src/.
#
# With TAMRIK_UNITY (the default) a library is compiled as unity batches:
# its sources, in path order, are concatenated TAMRIK_UNITY_BATCH at a time
# into one translation unit, so the headers they share are parsed once per
# batch. File-local names (anonymous namespaces, static functions) therefore
# must be unique across the module: give a helper a name that says what it
# does for its file (docs/testing.md); a repeat of a helper goes in a header
# (every module compiles as one batch: -DTAMRIK_UNITY_BATCH=64 builds).
# Eight keeps what an edit recompiles small in a developer's tree; the trees
# the test command builds once take 32 (-DTAMRIK_UNITY_BATCH=32), which took
# the product's compile from 448 to 375 CPU seconds under AddressSanitizer,
# 346 to 248 under ThreadSanitizer and 528 to 442 optimised by GCC.
set(TAMRIK_UNITY_BATCH 8 CACHE STRING "Sources per unity batch of a product library")
# Test code is unoptimised, and its compile is mostly the code generation of
# what every batch instantiates again (GoogleTest's assertions, the standard
# containers): twice the batch took about a sixth off a suite's compile.
set(TAMRIK_TEST_UNITY_BATCH 16 CACHE STRING "Sources per unity batch of a test executable")

# TAMRIK_SHARED_MODULES: each module a shared library, so that the
# thirty-odd test and fuzz executables of a sanitizer tree link only their
# own objects, not the whole product each. Off: on two cores it took about
# 100 s of the sanitizer tree's 2,100 s of compile and link work, and under
# it an allocation sweep of the params suite aborted in its shard and a
# worker count of the monitor suite's slow readers failed now and then,
# neither yet explained.
option(TAMRIK_SHARED_MODULES "Product modules as shared libraries (links only; see above)" OFF)

# tamrik_link_private(target deps...): libraries only the module's own
# sources see. A static module hands them on to what links it, and a shared
# one keeps them: it hands them on for the link alone, so that what links the
# module links as it does against the static one (a test that writes a JPEG
# file with libjpeg), while their headers stay the module's.
function(tamrik_link_private target)
  target_link_libraries(${target} PRIVATE ${ARGN})
  if(TAMRIK_SHARED_MODULES)
    foreach(dep ${ARGN})
      target_link_libraries(${target} INTERFACE $<LINK_ONLY:${dep}>)
    endforeach()
  endif()
endfunction()

function(tamrik_module name dir)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  list(SORT srcs)
  if(TAMRIK_SHARED_MODULES)
    add_library(tamrik_${name} SHARED ${srcs})
    set_target_properties(tamrik_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    add_library(tamrik_${name} STATIC ${srcs})
  endif()
  target_include_directories(tamrik_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(tamrik_${name} PUBLIC ${M_DEPS})
  target_compile_definitions(tamrik_${name} PUBLIC SPDLOG_FMT_EXTERNAL)
  # The product's precompiled headers (cmake/Pch.cmake): the lowest module
  # builds them, every other one reuses them.
  if(name STREQUAL "platform")
    tamrik_pch_host(tamrik_platform ${TAMRIK_PCH_PRODUCT})
  else()
    tamrik_pch_reuse(tamrik_${name} tamrik_platform)
  endif()
  if(TAMRIK_UNITY)
    set_target_properties(tamrik_${name} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${TAMRIK_UNITY_BATCH})
  endif()
  if(TAMRIK_HEADER_CHECK)
    tamrik_header_check(${name} ${dir})
  endif()
endfunction()

# tamrik_header_check(name dir): every header of the module compiled alone,
# as a translation unit of its own that includes only that header, with the
# module's include paths and definitions. Unity batches hide a missing
# include behind the files before it; this does not. One object library per
# module (never unity), all under the target `header_check`, which no other
# target needs; a failure is the header's own compile error
# ("header_check/<module>/<File>.h.cpp" includes it).
function(tamrik_header_check name dir)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.h)
  if(NOT headers)
    return()
  endif()
  list(SORT headers)
  set(units "")
  foreach(header ${headers})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${header})
    set(unit ${CMAKE_BINARY_DIR}/header_check/${rel}.cpp)
    file(GENERATE OUTPUT ${unit} CONTENT "#include \"${rel}\"\n")
    list(APPEND units ${unit})
  endforeach()
  add_library(tamrik_header_check_${name} OBJECT EXCLUDE_FROM_ALL ${units})
  target_link_libraries(tamrik_header_check_${name} PRIVATE tamrik_${name})
  # Only the parse matters: compiled with -fsyntax-only (an empty object
  # stands for the result), not through the compiler cache.
  set_target_properties(tamrik_header_check_${name} PROPERTIES
    CXX_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/scripts/syntax-only.sh)
  # The standard headers the project's headers use most come precompiled
  # before each header: parsing the first four again was two fifths of the
  # check's time, the next twelve a further sixth. A missing include of the
  # project's, or of any other standard header, still fails the check; one
  # of the twelve is caught by the layer check (HEADER_CHECK_PRECOMPILED in
  # scripts/check_layers.py, which holds the same list), since compiled here
  # it would not fail.
  # The first module's check builds them; every other module's reuses that
  # one (its flags are the same), instead of building its own.
  if(NOT name STREQUAL "platform" AND TARGET tamrik_header_check_platform)
    target_precompile_headers(tamrik_header_check_${name} REUSE_FROM tamrik_header_check_platform)
  else()
    target_precompile_headers(tamrik_header_check_${name} PRIVATE <string> <vector> <memory> <functional>
      <atomic> <mutex> <chrono> <map> <set> <optional> <array> <thread> <condition_variable> <deque>
      <unordered_map> <string_view>)
  endif()
  if(NOT TARGET header_check)
    add_custom_target(header_check)
  endif()
  add_dependencies(header_check tamrik_header_check_${name})
endfunction()

include(GoogleTest)

# Test code is compiled like the product (sanitizers, warnings) but without
# the fuzzer's coverage hooks, which only the fuzz targets read, and in unity
# batches like the libraries: the test headers (GoogleTest, JSON) are then
# parsed and their inline code emitted once per batch instead of once per
# file. Test files therefore keep their file-local names unique within their
# folder, as product files do within their module.
function(tamrik_test_compile_options target)
  if(TAMRIK_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  # The ThreadSanitizer tree optimises the product (-O1), which its runs
  # need; the test code itself is not worth the optimiser's time, about
  # half of each test batch's compile. The same where the sanitizer tree's
  # product is optimised (TAMRIK_SANITIZE_PRODUCT_OPT).
  if(TAMRIK_TSAN OR (TAMRIK_SANITIZE AND TAMRIK_SANITIZE_PRODUCT_OPT))
    target_compile_options(${target} PRIVATE -O0)
  endif()
  if(TAMRIK_UNITY)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${TAMRIK_TEST_UNITY_BATCH})
    # GCC takes a test file its batch includes for a header, and warns of
    # every test of a fixture kept file-local (in an anonymous namespace);
    # each file is in one batch only, so no type is defined twice.
    if(NOT TAMRIK_CLANG)
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# tamrik_test(name dir [SHARDS n] DEPS ...): one GoogleTest executable per
# test folder. Names are "<suite>.<...>" and each test carries its suite as a
# label, so `ctest -L <suite>` picks one folder. TAMRIK_TEST_SUITES, when
# set, limits which folders get an executable (the ThreadSanitizer build
# takes only the threaded ones).
#
# With TAMRIK_TEST_PER_CASE each GoogleTest case is its own CTest test
# ("<suite>.<Case>.<test>", listed when ctest starts, so nothing runs at build
# time). Without it (the test command) the suite runs in-process as SHARDS
# processes ("<suite>.shard<i>", GoogleTest's own sharding), which saves a
# process start per case; a failing case is named in the shard's output,
# which scripts/run-shard.sh starts with a summary of what failed (a log
# that keeps only the head of the output still names the fault).
# Each shard runs its cases in a shuffled order (GTEST_SHUFFLE), so that a
# case that leans on one run before it fails; the shard's output begins
# with the seed ("Randomizing tests' orders with a seed of N"), which
# GTEST_RANDOM_SEED=N replays with the same shard variables. Shards start
# before the service scenarios (COST): with no timings of an earlier run, as
# in a fresh clone, ctest starts tests in the order they are declared, and a
# shard of a minute or two left to the end of the run is its tail.
# PER_CASE keeps a suite one process per case whatever the option says (the
# service scenarios each start their own service anyway).
function(tamrik_test name dir)
  cmake_parse_arguments(T "PER_CASE" "SHARDS" "DEPS" ${ARGN})
  if(TAMRIK_TEST_SUITES AND NOT name IN_LIST TAMRIK_TEST_SUITES)
    return()
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  list(SORT srcs)
  add_executable(${name}_tests ${srcs})
  target_link_libraries(${name}_tests PRIVATE ${T_DEPS} tamrik_testsupport tamrik_test_each_case GTest::gtest GTest::gmock)
  tamrik_test_compile_options(${name}_tests)
  # The optimised tree runs every suite against the optimised product; the
  # tests' own code is not worth the optimiser's time there (about half of
  # each test batch's compile), as in the ThreadSanitizer tree.
  if(TAMRIK_TEST_CODE_O0)
    target_compile_options(${name}_tests PRIVATE -O0)
  endif()
  tamrik_pch_reuse(${name}_tests tamrik_test_pch)
  if(TAMRIK_TEST_PER_CASE OR T_PER_CASE)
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
    return()
  endif()
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${name}.shard${i} COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/run-shard.sh $<TARGET_FILE:${name}_tests>)
    set_tests_properties(${name}.shard${i} PROPERTIES
      LABELS ${name}
      TIMEOUT 900
      COST 100
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${i};GTEST_SHUFFLE=1;TAMRIK_SERVICE_BIN=$<TARGET_FILE:TamrikService>;TAMRIK_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endforeach()
endfunction()
