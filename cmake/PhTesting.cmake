# SPDX-License-Identifier: Apache-2.0
# ph_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [DEFINES ...] [DEPENDS ...]
#          [PROPERTIES prop value ...])
# Builds one GoogleTest program and registers each of its cases with CTest.
function(ph_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;DEFINES;DEPENDS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINES})
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 120 ${ARG_PROPERTIES})
endfunction()
