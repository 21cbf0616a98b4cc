# Runs at install time, when the prefix is final (cmake --install --prefix may change it):
# writes dazuzoveda.pc, with a run path in its Libs when the library directory is not one the
# loader searches by itself. Expects DZV_PC_IN, DZV_PC_OUT, DZV_LIBDIR, DZV_INCLUDEDIR,
# DZV_ARCH, DZV_VERSION.
include(${CMAKE_CURRENT_LIST_DIR}/dazuzovedaRunPath.cmake)
# The prefix is found from where the file lies, however deep the library directory is (lib, or
# lib/x86_64-linux-gnu when the prefix is /usr); an absolute directory is named as it is.
if(IS_ABSOLUTE "${DZV_LIBDIR}")
  set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH to_prefix /${DZV_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" to_prefix "${to_prefix}")
  set(pc_prefix "\${pcfiledir}/${to_prefix}")
endif()
# Each directory as installed, and as the file names it (from its prefix where it can).
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${DZV_${kind}}")
    set(full_${kind} "${DZV_${kind}}")
    set(pc_${kind} "${DZV_${kind}}")
  else()
    set(full_${kind} "${CMAKE_INSTALL_PREFIX}/${DZV_${kind}}")
    set(pc_${kind} "\${prefix}/${DZV_${kind}}")
  endif()
endforeach()

dazuzoveda_needs_run_path("${full_LIBDIR}" "${DZV_ARCH}" needs_run_path)
set(pc_run_path "")
if(needs_run_path)
  set(pc_run_path " -Wl,-rpath,\${libdir}")
endif()
configure_file("${DZV_PC_IN}" "${DZV_PC_OUT}" @ONLY)
file(INSTALL "${DZV_PC_OUT}" DESTINATION "${full_LIBDIR}/pkgconfig")
