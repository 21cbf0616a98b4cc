# Runs at install time, after the library is in place: where the loader searches the library
# directory through its cache (a directory of /etc/ld.so.conf, such as /usr/local/lib), a
# program linked with plain -ldazuzoveda finds dazuzoveda.so.1 only once ldconfig has listed
# it, so an install by root runs ldconfig, as libraries installed by hand do. An install
# into a staging directory (DESTDIR, a package build) leaves that to the package's own
# scripts; another user is told what is left to do. Expects DZV_LIBDIR.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
if(IS_ABSOLUTE "${DZV_LIBDIR}")
  get_filename_component(ldconfig_dir "${DZV_LIBDIR}" ABSOLUTE)
else()
  get_filename_component(ldconfig_dir "${CMAKE_INSTALL_PREFIX}/${DZV_LIBDIR}" ABSOLUTE)
endif()
find_program(ldconfig_program ldconfig PATHS /sbin /usr/sbin NO_CACHE)
if(NOT ldconfig_program)
  return()
endif()
# The directories the loader's cache is built from, as ldconfig lists them ("DIR: (from ...)",
# the built-in ones as "DIR: (from <builtin>:0)"), without changing anything.
execute_process(COMMAND "${ldconfig_program}" -v -N -X
  OUTPUT_VARIABLE ldconfig_listing ERROR_QUIET RESULT_VARIABLE ldconfig_result)
string(REPLACE "\n" ";" ldconfig_lines "${ldconfig_listing}")
get_filename_component(real_dir "${ldconfig_dir}" REALPATH)
set(searched FALSE)
foreach(line IN LISTS ldconfig_lines)
  # Directory lines start in the first column; the libraries under them are indented.
  if(line MATCHES "^([^\t ][^\t]*):( \\(from .*)?$")
    get_filename_component(entry "${CMAKE_MATCH_1}" REALPATH)
    if(entry STREQUAL real_dir)
      set(searched TRUE)
    endif()
  endif()
endforeach()
if(NOT searched)
  return()
endif()
execute_process(COMMAND id -u OUTPUT_VARIABLE installing_user OUTPUT_STRIP_TRAILING_WHITESPACE)
if(installing_user STREQUAL "0")
  message(STATUS "Updating the loader's cache: ldconfig")
  execute_process(COMMAND "${ldconfig_program}" RESULT_VARIABLE ldconfig_result)
  if(NOT ldconfig_result EQUAL 0)
    message(WARNING "ldconfig failed (${ldconfig_result}): run it as root so that programs "
                    "find dazuzoveda.so.1 in ${ldconfig_dir}")
  endif()
else()
  message(STATUS "${ldconfig_dir} is searched through the loader's cache: run ldconfig as "
                 "root so that programs linked with -ldazuzoveda find dazuzoveda.so.1 there")
endif()
