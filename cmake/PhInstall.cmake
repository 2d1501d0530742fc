# SPDX-License-Identifier: Apache-2.0
# Where a driver package puts the programs:
#   commandfilter     -> the CUPS filter folder (cups-config --serverbin, /filter)
#   procwrap, jbigenc -> the driver's own libexec folder: only other programs
#                        start them
#   drivercheck       -> the PATH: the diagnosis a packager runs by hand
# and a man page for each. The stand-in driver libraries and the tools that
# play the outside world are for tests and the demo; they form the component
# "standins", installed only with PH_INSTALL_STANDINS.
include(GNUInstallDirs)

option(PH_INSTALL_STANDINS "Also install the stand-in driver libraries and tools" OFF)

# cups-config answers an absolute folder such as /usr/lib/cups; under the
# usual /usr it is kept relative so that --prefix and DESTDIR both apply.
execute_process(COMMAND cups-config --serverbin
  OUTPUT_VARIABLE ph_cups_serverbin OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT ph_cups_serverbin)
  set(ph_cups_serverbin /usr/lib/cups)
endif()
string(REGEX REPLACE "^/usr/" "" ph_cups_serverbin_relative "${ph_cups_serverbin}")
set(PH_CUPS_FILTER_DIR "${ph_cups_serverbin_relative}/filter" CACHE STRING
  "CUPS filter folder, relative to the install prefix unless absolute")
set(PH_DRIVER_LIBEXEC_DIR "${CMAKE_INSTALL_LIBEXECDIR}/printer-driver-helpers" CACHE STRING
  "Folder of the driver's helper programs, relative to the install prefix unless absolute")
set(PH_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/printer-driver-helpers" CACHE STRING
  "Documentation folder, relative to the install prefix unless absolute")
set(PH_DATA_DIR "${CMAKE_INSTALL_DATADIR}/printer-driver-helpers" CACHE STRING
  "Data folder of the stand-in tools, relative to the install prefix unless absolute")
# Libraries, not programs, so not under libexec; and not under the
# multiarch library folder, since the example PPD names this path and a PPD
# cannot depend on the architecture.
set(PH_STANDIN_ROOT_DIR "lib/printer-driver-helpers/driver-root" CACHE STRING
  "The stand-in driver root, relative to the install prefix unless absolute")

# CUPS runs a filter only when it is owned by root and writable by no one
# else: 0755, whatever the umask of the build.
set(ph_program_modes OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(ph_data_modes OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS commandfilter RUNTIME DESTINATION ${PH_CUPS_FILTER_DIR}
  PERMISSIONS ${ph_program_modes})
install(TARGETS procwrap jbigenc RUNTIME DESTINATION ${PH_DRIVER_LIBEXEC_DIR}
  PERMISSIONS ${ph_program_modes})
install(TARGETS drivercheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PERMISSIONS ${ph_program_modes})
# The PPD lines a queue needs, for packagers to copy.
install(FILES examples/printer-driver-helpers.ppd DESTINATION ${PH_DOC_DIR}/examples)
install(FILES man/drivercheck.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES man/procwrap.8 man/commandfilter.8 man/jbigenc.8
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

if(NOT PH_BUILD_STANDINS)
  return()
endif()

# The stand-ins form their own component: left out of a plain install
# unless PH_INSTALL_STANDINS is on, and always installable on their own with
# cmake --install <build> --component standins.
if(PH_INSTALL_STANDINS)
  set(ph_standin_scope "")
else()
  set(ph_standin_scope EXCLUDE_FROM_ALL)
endif()

# How to reach install folder `to` from install folder `from`, both as the
# cache variables above give them: relative to the prefix, so that the tree
# can move, unless `to` is absolute.
function(ph_install_path_from out from to)
  if(IS_ABSOLUTE "${${to}}")
    set(${out} "${${to}}" PARENT_SCOPE)
    return()
  endif()
  if(IS_ABSOLUTE "${${from}}")
    file(RELATIVE_PATH relative "${${from}}" "${CMAKE_INSTALL_PREFIX}/${${to}}")
  else()
    file(RELATIVE_PATH relative "/${${from}}" "/${${to}}")
  endif()
  set(${out} "${relative}" PARENT_SCOPE)
endfunction()

# Shared libraries are read, never run: 0644.
install(TARGETS ovxmlwrap LIBRARY DESTINATION ${PH_STANDIN_ROOT_DIR}/Bidi
  PERMISSIONS ${ph_data_modes} COMPONENT standins ${ph_standin_scope})
install(TARGETS portwardr probr LIBRARY DESTINATION ${PH_STANDIN_ROOT_DIR}/Libs
  PERMISSIONS ${ph_data_modes} COMPONENT standins ${ph_standin_scope})
set(ph_tools devicesim replyclient pagefeed pagegen procwrap-demo)
install(TARGETS ${ph_tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PERMISSIONS ${ph_program_modes} COMPONENT standins ${ph_standin_scope})
# The simulated printer links the XML dictionary library: installed, it finds
# it relative to its own place, so the tree can move.
ph_install_path_from(ph_root_from_bin CMAKE_INSTALL_BINDIR PH_STANDIN_ROOT_DIR)
if(IS_ABSOLUTE "${ph_root_from_bin}")
  set(ph_bidi_from_bin "${ph_root_from_bin}/Bidi")
else()
  set(ph_bidi_from_bin "$ORIGIN/${ph_root_from_bin}/Bidi")
endif()
# In the build tree it finds the library relative to its own place as well:
# an absolute build folder in its run path would reach the link, and so the
# build id, which then differs with the folder the package is built in,
# though the install rewrites the path itself.
set_target_properties(devicesim PROPERTIES INSTALL_RPATH "${ph_bidi_from_bin}"
  BUILD_RPATH_USE_ORIGIN ON)

# private-cupsd is a script with a helper that it sources (process.sh: not
# a program, so not executable); it is put on the PATH through a symbolic
# link, and finds its helper, the version and its copy of the example PPD
# beside its real place. That copy is its own because a system may leave
# out what is installed under the documentation.
install(PROGRAMS tools/privatecups/private-cupsd DESTINATION ${PH_DATA_DIR}/privatecups
  COMPONENT standins ${ph_standin_scope})
install(FILES tools/privatecups/process.sh DESTINATION ${PH_DATA_DIR}/privatecups
  PERMISSIONS ${ph_data_modes} COMPONENT standins ${ph_standin_scope})
file(WRITE ${CMAKE_BINARY_DIR}/install/version "${PROJECT_VERSION}\n")
install(FILES examples/printer-driver-helpers.ppd ${CMAKE_BINARY_DIR}/install/version
  DESTINATION ${PH_DATA_DIR} PERMISSIONS ${ph_data_modes}
  COMPONENT standins ${ph_standin_scope})
ph_install_path_from(ph_data_from_bin CMAKE_INSTALL_BINDIR PH_DATA_DIR)
file(CREATE_LINK ${ph_data_from_bin}/privatecups/private-cupsd
  ${CMAKE_BINARY_DIR}/install/private-cupsd SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/install/private-cupsd DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT standins ${ph_standin_scope})

# Every tool on the PATH has its page.
list(TRANSFORM ph_tools APPEND .1 OUTPUT_VARIABLE ph_tool_pages)
list(TRANSFORM ph_tool_pages PREPEND man/)
install(FILES ${ph_tool_pages} man/private-cupsd.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT standins ${ph_standin_scope})
