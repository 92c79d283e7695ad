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

# tamrik_pch_host(target headers...): target builds its group's PCH.
function(tamrik_pch_host target)
  if(TAMRIK_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# tamrik_pch_reuse(target host): target includes host's PCH.
function(tamrik_pch_reuse target host)
  if(TAMRIK_PCH AND TARGET ${target} AND TARGET ${host})
    target_precompile_headers(${target} REUSE_FROM ${host})
  endif()
endfunction()
