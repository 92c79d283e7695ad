# Precompiled headers (TAMRIK_PCH, on by default). The standard headers that
# most translation units include, and in the test code GoogleTest and
# nlohmann JSON, are parsed once per group of targets compiled with the same
# flags instead of once per unity batch; a PCH only adds declarations ahead
# of a file, so what the code does is unchanged.
#
# Groups (one PCH each, reused by the rest of the group with REUSE_FROM; the
# compiler refuses a PCH whose language or optimisation flags differ, so a
# group never mixes them):
# - the product: its libraries, the application's process model and the fuzz
#   targets, all compiled with the tree's flags (host: tamrik_platform);
# - the test executables (host: tamrik_test_pch, an empty object library
#   with their flags), and the tests' support library where its flags are
#   the same (not in the optimised tree, whose test code alone is -O0).
#
# The header check (cmake/Modules.cmake) never takes these: each header is
# compiled alone there, and a PCH would hide an include it misses. A .cpp
# that misses an include compiles here as it does in its unity batch;
# -DTAMRIK_PCH=OFF (with -DTAMRIK_UNITY=OFF) builds without either.
option(TAMRIK_PCH "Precompiled headers for the product, test and fuzz targets (cmake/Pch.cmake)" ON)
# clang stamps a PCH with its build time, which ccache would take for a
# change; without the stamp a cached PCH and the objects built on it are
# found again.
if(TAMRIK_PCH AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
endif()

set(TAMRIK_PCH_PRODUCT
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <deque> <functional> <list> <map>
  <memory> <optional> <set> <string> <string_view> <system_error> <unordered_map> <vector>
  <fmt/core.h>)
set(TAMRIK_PCH_TEST
  ${TAMRIK_PCH_PRODUCT} <condition_variable> <filesystem> <fstream> <mutex> <sstream> <thread>
  <gtest/gtest.h> <nlohmann/json.hpp>)

# With clang the code of what a PCH defines inline (the standard library's,
# GoogleTest's and nlohmann JSON's functions and the templates the headers
# instantiate) is generated once, into an object of its own, instead of once
# per unity batch that includes it: -fpch-codegen, which takes about a fifth
# of a test batch's compile (a product batch gains little: its PCH is only the
# standard headers and fmt). The object is linked through the library named
# by tamrik_pch_host's CODE_IN, which everything reusing the PCH links; it
# cannot be the host itself, whose objects (the PCH among them) wait for the
# code of their library.
include(CMakeDependentOption)
cmake_dependent_option(TAMRIK_PCH_CODEGEN "Generate a PCH's inline code once (clang, static modules)" ON
  "TAMRIK_PCH;CMAKE_CXX_COMPILER_ID MATCHES Clang;NOT TAMRIK_SHARED_MODULES" OFF)

# tamrik_pch_host(target [CODE_IN library] headers...): target builds its
# group's PCH; library, when named, carries its code.
function(tamrik_pch_host target)
  cmake_parse_arguments(P "" "CODE_IN" "" ${ARGN})
  if(NOT TAMRIK_PCH)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${P_UNPARSED_ARGUMENTS})
  if(NOT TAMRIK_PCH_CODEGEN OR NOT P_CODE_IN)
    return()
  endif()
  target_compile_options(${target} PRIVATE -fpch-codegen)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir)
  set(pch ${dir}/cmake_pch.hxx.pch)
  set(code ${dir}/cmake_pch_code.o)
  # The code is generated with the flags the PCH was built with (the
  # sanitizers' and optimisation's among them; its macros are in the PCH).
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  separate_arguments(tree_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
  set(options "$<FILTER:$<TARGET_PROPERTY:${target},COMPILE_OPTIONS>,EXCLUDE,^SHELL:>")
  # It holds every inline function the headers define, also ones nothing
  # calls that name what the installed libraries do not export: each in a
  # section of its own, which the link drops unless something calls it.
  add_custom_command(OUTPUT ${code}
    COMMAND ${CMAKE_CXX_COMPILER} ${tree_flags} ${options} -std=c++${CMAKE_CXX_STANDARD}
            -ffunction-sections -fdata-sections -Wno-unused-command-line-argument -c ${pch} -o ${code}
    DEPENDS ${pch}
    COMMENT "Generating the code of ${target}'s precompiled headers"
    COMMAND_EXPAND_LISTS VERBATIM)
  target_sources(${P_CODE_IN} PRIVATE ${code})
  target_link_options(${P_CODE_IN} INTERFACE -Wl,--gc-sections)
endfunction()

# tamrik_pch_reuse(target host): target includes host's PCH.
function(tamrik_pch_reuse target host)
  if(TAMRIK_PCH AND TARGET ${target} AND TARGET ${host})
    target_precompile_headers(${target} REUSE_FROM ${host})
  endif()
endfunction()
