# SPDX-License-Identifier: Apache-2.0
# What both builds of the tree share, the main one (CMakeLists.txt) and the
# fuzz build (fuzz/CMakeLists.txt): the language, the libraries every build
# links, where the stand-in driver root is assembled, and how a folder adds
# its components. PH_BUILD_STANDINS is set before this is included.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
# A default for a single-configuration build that was given none; a type
# given on the command line or in the cache is left as it is.
get_property(ph_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(NOT ph_multi_config AND NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING
    "Build type (Debug, Release, RelWithDebInfo, MinSizeRel)" FORCE)
endif()
# Every build of the tree warns alike; PH_WERROR, the sanitizers and the
# fuzzers add to this.
add_compile_options(-Wall -Wextra -Wpedantic)

find_package(Threads REQUIRED)
# libxml2 parses and writes the XML format of the stand-in XML library.
if(PH_BUILD_STANDINS)
  find_package(LibXml2 REQUIRED)
endif()
# zlib expands gzip command files: the filter tells a damaged one from a
# complete one, which libcups's reader cannot.
find_package(ZLIB REQUIRED)
# CMake's own module: the header, the library and an imported target.
# ph_cups is what every component links.
find_package(Cups REQUIRED)
add_library(ph_cups INTERFACE)
target_link_libraries(ph_cups INTERFACE Cups::Cups)

# The stand-in driver libraries are assembled here in the layout a real
# driver install has, so tests, benchmarks and the demo load them by path.
set(PH_DRIVER_ROOT ${CMAKE_BINARY_DIR}/driver-root)

# ph_add_component_folders([EXCEPT name...]): every sub-folder of the
# calling folder that has a CMakeLists.txt is one component, added in name
# order; adding a folder is all it takes to add it to the build. No
# component's build depends on that order: a target names the targets it
# needs, wherever they are defined.
function(ph_add_component_folders)
  cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    get_filename_component(name ${child} NAME)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt AND NOT name IN_LIST ARG_EXCEPT)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
