# Where a driver package puts the programs:
#   commandfilter  -> the CUPS filter folder (cups-config --serverbin, /filter)
#   procwrap, jbigenc -> the driver's own libexec folder
#   drivercheck    -> beside them: the diagnosis a packager runs by hand
# The stand-in driver libraries and the tools that play the outside world are
# for tests and the demo; they are installed only with PH_INSTALL_STANDINS.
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

# CUPS runs a filter only when it is owned by root and writable by no one
# else: 0755, whatever the umask of the build.
set(ph_program_modes OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
install(TARGETS commandfilter RUNTIME DESTINATION ${PH_CUPS_FILTER_DIR}
  PERMISSIONS ${ph_program_modes})
install(TARGETS procwrap jbigenc drivercheck RUNTIME DESTINATION ${PH_DRIVER_LIBEXEC_DIR}
  PERMISSIONS ${ph_program_modes})
# The PPD lines a queue needs, for packagers to copy.
set(PH_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/printer-driver-helpers" CACHE STRING
  "Documentation folder, relative to the install prefix unless absolute")
install(FILES examples/printer-driver-helpers.ppd DESTINATION ${PH_DOC_DIR}/examples)

# The stand-ins form their own component: left out of a plain install
# unless PH_INSTALL_STANDINS is on, and always installable on their own with
# cmake --install <build> --component standins.
if(PH_INSTALL_STANDINS)
  set(ph_standin_scope "")
else()
  set(ph_standin_scope EXCLUDE_FROM_ALL)
endif()
set(ph_standin_root ${PH_DRIVER_LIBEXEC_DIR}/driver-root)
install(TARGETS ovxmlwrap LIBRARY DESTINATION ${ph_standin_root}/Bidi
  COMPONENT standins ${ph_standin_scope})
install(TARGETS portwardr probr LIBRARY DESTINATION ${ph_standin_root}/Libs
  COMPONENT standins ${ph_standin_scope})
install(TARGETS devicesim replyclient pagefeed pagegen procwrap-demo RUNTIME
  DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT standins ${ph_standin_scope})
# The simulated printer links the XML dictionary library: installed, it finds
# it beside itself, relative to its own place, so the tree can move.
if(IS_ABSOLUTE "${ph_standin_root}")
  set(ph_bidi_from_bin "${ph_standin_root}/Bidi")
else()
  file(RELATIVE_PATH ph_bidi_relative "/${CMAKE_INSTALL_BINDIR}" "/${ph_standin_root}/Bidi")
  set(ph_bidi_from_bin "$ORIGIN/${ph_bidi_relative}")
endif()
set_target_properties(devicesim PROPERTIES INSTALL_RPATH "${ph_bidi_from_bin}")
# private-cupsd makes its queue from the example PPD; a stand-ins install on
# its own carries a copy where the script looks for it.
install(FILES examples/printer-driver-helpers.ppd DESTINATION ${PH_DOC_DIR}/examples
  COMPONENT standins ${ph_standin_scope})
install(PROGRAMS tools/privatecups/private-cupsd tools/privatecups/process.sh
  DESTINATION ${CMAKE_INSTALL_DATADIR}/printer-driver-helpers/privatecups
  COMPONENT standins ${ph_standin_scope})
