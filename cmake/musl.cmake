# The stream supervisor program against musl (Debian's musl-tools), statically: musl's start
# does none of the work glibc's static start does (processor-feature probing, IRELATIVE
# relocations), so the program starts in a fraction of the time. The program's sources are the
# ones the library's forked supervisor is built from, compiled a second time, against musl's
# headers and without the C++ runtime (none is built for musl): they include C headers only.
#
# Sets DZV_MUSL_PROGRAM when the program can be built so (gcc, a 64-bit x86 target whose musl
# is installed, and no sanitizer or fuzzing build: their runtimes need glibc), with the flags
# that put musl in the place of the C library: DZV_MUSL_COMPILE_FLAGS (musl's headers and
# gcc's own, nothing else), DZV_MUSL_START (the start files, before the program's objects)
# and DZV_MUSL_END (the C library, gcc's support library and the end files, after them).
# Elsewhere (the -m32 build, clang, a machine without musl-tools, DZV_MUSL_SUPERVISOR=OFF)
# the program is linked statically against glibc as before.
option(DZV_MUSL_SUPERVISOR "Build the stream supervisor against musl where it is installed" ON)
set(DZV_MUSL_PROGRAM OFF)
string(REPLACE "-gnu" "-musl" dzv_musl_triplet "${CMAKE_LIBRARY_ARCHITECTURE}")
set(dzv_musl_lib /usr/lib/${dzv_musl_triplet})
set(dzv_musl_include /usr/include/${dzv_musl_triplet})
if(DZV_MUSL_SUPERVISOR AND NOT DZV_SANITIZE AND NOT DZV_FUZZ
   AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_C_COMPILER_ID STREQUAL "GNU"
   AND CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64" AND CMAKE_SIZEOF_VOID_P EQUAL 8
   AND dzv_musl_triplet MATCHES "-musl"
   AND EXISTS ${dzv_musl_lib}/rcrt1.o AND EXISTS ${dzv_musl_lib}/libc.a
   AND EXISTS ${dzv_musl_include}/stdlib.h)
  # gcc's own pieces: its freestanding headers (stddef.h, stdarg.h), its support library and
  # the start and end files of a position-independent program.
  foreach(piece include crtbeginS.o crtendS.o libgcc.a libgcc_eh.a)
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=${piece}
      OUTPUT_VARIABLE dzv_gcc_${piece} OUTPUT_STRIP_TRAILING_WHITESPACE)
  endforeach()
  set(DZV_MUSL_PROGRAM ON)
  set(DZV_MUSL_COMPILE_FLAGS -nostdinc "SHELL:-isystem ${dzv_musl_include}"
    "SHELL:-isystem ${dzv_gcc_include}")
  set(DZV_MUSL_START ${dzv_musl_lib}/rcrt1.o ${dzv_musl_lib}/crti.o ${dzv_gcc_crtbeginS.o})
  set(DZV_MUSL_END ${dzv_musl_lib}/libc.a ${dzv_gcc_libgcc.a})
  if(EXISTS ${dzv_gcc_libgcc_eh.a})
    list(APPEND DZV_MUSL_END ${dzv_gcc_libgcc_eh.a})
  endif()
  list(APPEND DZV_MUSL_END ${dzv_gcc_crtendS.o} ${dzv_musl_lib}/crtn.o)
  message(STATUS "Stream supervisor: static-pie against musl (${dzv_musl_lib})")
else()
  message(STATUS "Stream supervisor: static-pie against glibc (musl not used here)")
endif()
