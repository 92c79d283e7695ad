# Third-party libraries, all from Debian packages (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBEVENT REQUIRED IMPORTED_TARGET libevent libevent_pthreads)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
# The HTTP server of the monitoring API; its flags (TLS, compression) must
# match the library build, so whoever includes httplib.h takes them.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(simdjson REQUIRED)
find_package(CLI11 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Freetype REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)

add_library(tamrik_deps INTERFACE)
target_link_libraries(tamrik_deps INTERFACE
  PkgConfig::LIBEVENT PkgConfig::UUID Threads::Threads
  spdlog::spdlog fmt::fmt ZLIB::ZLIB)
