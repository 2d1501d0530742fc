# Where a driver package puts the programs:
#   commandfilter  -> the CUPS filter folder (cups-config --serverbin, /filter)
#   procwrap, jbigenc -> the driver's own libexec folder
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

install(TARGETS commandfilter RUNTIME DESTINATION ${PH_CUPS_FILTER_DIR})
install(TARGETS procwrap jbigenc RUNTIME DESTINATION ${PH_DRIVER_LIBEXEC_DIR})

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
install(TARGETS devicesim replyclient pagefeed procwrap-demo RUNTIME
  DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT standins ${ph_standin_scope})
install(PROGRAMS tools/privatecups/private-cupsd tools/privatecups/process.sh
  DESTINATION ${CMAKE_INSTALL_DATADIR}/printer-driver-helpers/privatecups
  COMPONENT standins ${ph_standin_scope})
