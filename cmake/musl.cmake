# The stream supervisor program against musl (Debian's musl-tools), statically: musl's start
# does none of the work glibc's static start does (processor-feature probing, IRELATIVE
# relocations), so the program starts in a fraction of the time. The program's sources are the
# ones the library's forked supervisor is built from, compiled a second time, against musl's
# headers and without the C++ runtime (none is built for musl): they include C headers only.
#
# Sets DZV_MUSL_SPECS (a gcc specs file for musl, as a static position-independent program)
# when the program can be built so: gcc, a 64-bit x86 target whose musl is installed, and no
# sanitizer or fuzzing build (their runtimes need glibc). Elsewhere (the -m32 build, clang,
# a machine without musl-tools, DZV_MUSL_SUPERVISOR=OFF) the program is linked statically
# against glibc as before.
option(DZV_MUSL_SUPERVISOR "Build the stream supervisor against musl where it is installed" ON)
set(DZV_MUSL_SPECS "")
string(REPLACE "-gnu" "-musl" dzv_musl_triplet "${CMAKE_LIBRARY_ARCHITECTURE}")
set(DZV_MUSL_LIBRARY_DIR /usr/lib/${dzv_musl_triplet})
set(DZV_MUSL_INCLUDE_DIR /usr/include/${dzv_musl_triplet})
if(DZV_MUSL_SUPERVISOR AND NOT DZV_SANITIZE AND NOT DZV_FUZZ
   AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_C_COMPILER_ID STREQUAL "GNU"
   AND CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64" AND CMAKE_SIZEOF_VOID_P EQUAL 8
   AND dzv_musl_triplet MATCHES "-musl"
   AND EXISTS ${DZV_MUSL_LIBRARY_DIR}/rcrt1.o AND EXISTS ${DZV_MUSL_LIBRARY_DIR}/libc.a
   AND EXISTS ${DZV_MUSL_INCLUDE_DIR}/stdlib.h)
  set(DZV_MUSL_SPECS ${CMAKE_BINARY_DIR}/musl-static-pie.specs)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/musl-static-pie.specs.in ${DZV_MUSL_SPECS} @ONLY)
  message(STATUS "Stream supervisor: static-pie against musl (${DZV_MUSL_LIBRARY_DIR})")
else()
  message(STATUS "Stream supervisor: static-pie against glibc (musl not used here)")
endif()
