# Third-party libraries, all from Debian packages (scripts/packages.txt).
#
# Each shared library the executable needs costs start-up time in the dynamic loader,
# so builds without sanitizers put into the executable what Debian ships as static
# archives (libcrypto, PCRE2, ICU) or as headers that can be compiled in (fmt, spdlog,
# toml++). The time-zone library has no archive and stays shared, and with it
# libstdc++, which it needs. Sanitised builds link the shared libraries.
if(KESTRUNE_SANITIZE)
  set(static_default OFF)
else()
  set(static_default ON)
endif()
option(KESTRUNE_STATIC_LIBS "Compile or link third-party libraries into the executable"
       ${static_default})

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
set(OPENSSL_USE_STATIC_LIBS ${KESTRUNE_STATIC_LIBS})
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)

add_library(kestrune_fmt INTERFACE)
add_library(kestrune_spdlog INTERFACE)
add_library(kestrune_pcre2 INTERFACE)
add_library(kestrune_tomlplusplus INTERFACE)
if(KESTRUNE_STATIC_LIBS)
  set(shared_suffixes ${CMAKE_FIND_LIBRARY_SUFFIXES})
  set(CMAKE_FIND_LIBRARY_SUFFIXES ${CMAKE_STATIC_LIBRARY_SUFFIX})
  find_package(ICU REQUIRED COMPONENTS uc data)
  find_library(KESTRUNE_PCRE2_ARCHIVE NAMES pcre2-8 REQUIRED)
  set(CMAKE_FIND_LIBRARY_SUFFIXES ${shared_suffixes})
  set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data
               ${CMAKE_DL_LIBS} Threads::Threads)
  target_link_libraries(kestrune_pcre2 INTERFACE ${KESTRUNE_PCRE2_ARCHIVE})
  target_link_libraries(kestrune_fmt INTERFACE fmt::fmt-header-only)
  target_compile_definitions(kestrune_spdlog INTERFACE SPDLOG_FMT_EXTERNAL)
  target_link_libraries(kestrune_spdlog INTERFACE fmt::fmt-header-only Threads::Threads)
  target_compile_definitions(kestrune_tomlplusplus INTERFACE TOML_HEADER_ONLY=1)
else()
  find_package(ICU REQUIRED COMPONENTS uc data)
  pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
  pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
  target_link_libraries(kestrune_pcre2 INTERFACE PkgConfig::PCRE2)
  target_link_libraries(kestrune_fmt INTERFACE fmt::fmt)
  target_link_libraries(kestrune_spdlog INTERFACE spdlog::spdlog)
  target_link_libraries(kestrune_tomlplusplus INTERFACE PkgConfig::TOMLPP)
endif()

if(KESTRUNE_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KESTRUNE_BENCH)
  find_package(benchmark REQUIRED)
endif()
