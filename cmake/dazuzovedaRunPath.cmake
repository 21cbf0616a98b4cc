# Sets OUT to whether DIR (made absolute) is none of the directories given after OUT, each
# also taken with /ARCH appended when ARCH is set.
function(dazuzoveda_dir_outside dir arch out)
  set(defaults)
  foreach(base IN LISTS ARGN)
    list(APPEND defaults ${base})
    if(arch)
      list(APPEND defaults ${base}/${arch})
    endif()
  endforeach()
  get_filename_component(dir "${dir}" ABSOLUTE)
  # list(FIND), not IN_LIST: install scripts run without the project's policies.
  list(FIND defaults "${dir}" found)
  if(found EQUAL -1)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Whether a program linked with dazuzoveda.so.1 from DIR needs a run path to find it again.
# The loader looks, without help, in its cache and its own default directories. ldconfig reads
# only files named lib*: the cache lists dazuzoveda.so.1 only where the development link
# libdazuzoveda.so lies beside it and ldconfig has run since, which nothing guarantees for a
# directory named in ld.so.conf (/usr/local/lib). Only the default directories remain.
# Used at install time (the pkg-config file) and when a consumer finds the CMake package.
function(dazuzoveda_needs_run_path dir arch out)
  dazuzoveda_dir_outside("${dir}" "${arch}" outside /lib /usr/lib)
  set(${out} ${outside} PARENT_SCOPE)
endfunction()

# Whether the linker needs -L DIR to find -ldazuzoveda there: not for the directories it
# searches by itself, where a -L would only put the system's copy before a user's own -L.
function(dazuzoveda_needs_link_dir dir arch out)
  dazuzoveda_dir_outside("${dir}" "${arch}" outside /lib /usr/lib /usr/local/lib)
  set(${out} ${outside} PARENT_SCOPE)
endfunction()
