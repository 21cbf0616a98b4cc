# Runs at install time, when the prefix is final (cmake --install --prefix may change it):
# writes dazuzoveda.pc with the prefix as one normalised absolute path, as other packages'
# files give it. Its Libs name a directory (-L) only where the linker does not search by
# itself, and a run path only where the loader does not. A tree moved as a whole is still
# found with pkg-config --define-prefix. Expects DZV_PC_IN, DZV_PC_OUT, DZV_LIBDIR,
# DZV_INCLUDEDIR, DZV_ARCH, DZV_VERSION.
include(${CMAKE_CURRENT_LIST_DIR}/dazuzovedaRunPath.cmake)
get_filename_component(pc_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
# Each directory as installed, and as the file names it (from its prefix where it can).
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${DZV_${kind}}")
    get_filename_component(full_${kind} "${DZV_${kind}}" ABSOLUTE)
    set(pc_${kind} "${full_${kind}}")
  else()
    get_filename_component(full_${kind} "${pc_prefix}/${DZV_${kind}}" ABSOLUTE)
    file(RELATIVE_PATH below "${pc_prefix}" "${full_${kind}}")
    set(pc_${kind} "\${prefix}/${below}")
  endif()
endforeach()

dazuzoveda_needs_link_dir("${full_LIBDIR}" "${DZV_ARCH}" needs_link_dir)
dazuzoveda_needs_run_path("${full_LIBDIR}" "${DZV_ARCH}" needs_run_path)
set(pc_link_dir "")
if(needs_link_dir)
  set(pc_link_dir " -L\${libdir}")
endif()
set(pc_run_path "")
if(needs_run_path)
  set(pc_run_path " -Wl,-rpath,\${libdir}")
endif()
# The compiler searches /usr/include itself.
set(pc_include_dir " -I\${includedir}")
if(full_INCLUDEDIR STREQUAL "/usr/include")
  set(pc_include_dir "")
endif()
configure_file("${DZV_PC_IN}" "${DZV_PC_OUT}" @ONLY)
file(INSTALL "${DZV_PC_OUT}" DESTINATION "${full_LIBDIR}/pkgconfig")
