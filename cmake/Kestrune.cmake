# Helpers shared by every component's CMakeLists.txt.
#
# A component is one static library named after its folder. Its sources are the
# .cpp files of the folder and of the sub-folders listed in SUBDIRS (never tests/).
#
#   kestrune_component(ai DEPS platform SUBDIRS providers)
#   kestrune_component_tests(ai DEPS testkit)

set(KESTRUNE_PCH ${CMAKE_CURRENT_LIST_DIR}/pch.h)

function(kestrune_component name)
  cmake_parse_arguments(K "" "" "DEPS;SUBDIRS;SOURCES" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub ${K_SUBDIRS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  string(REPLACE "-" "_" target ${name})
  add_library(${target} STATIC ${sources} ${K_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${K_DEPS})
  # Every library compiles with platform's options, so all share its precompiled
  # header. (Test executables cannot: their data-directory macros differ.)
  if(target STREQUAL "platform")
    target_precompile_headers(${target} PRIVATE ${KESTRUNE_PCH})
  else()
    target_precompile_headers(${target} REUSE_FROM platform)
  endif()
endfunction()

# One gtest executable per component from tests/*.cpp, each test labelled with
# the component's name so that `ctest -L name` runs them.
function(kestrune_component_tests name)
  if(NOT KESTRUNE_TESTS)
    return()
  endif()
  cmake_parse_arguments(K "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  string(REPLACE "-" "_" target ${name})
  add_executable(${target}_tests ${sources})
  target_link_libraries(${target}_tests PRIVATE ${target} ${K_DEPS} GTest::gmock_main)
  target_compile_definitions(${target}_tests PRIVATE
    KESTRUNE_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
    KESTRUNE_BINARY="$<TARGET_FILE_DIR:kestrune>/kestrune")
  target_precompile_headers(${target}_tests PRIVATE ${KESTRUNE_PCH})
  # A loaded machine can take seconds to list a sanitised executable's tests.
  gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${name})
endfunction()
