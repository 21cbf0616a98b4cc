# One place for the warning set, applied to our own targets only.
add_library(dzv_warnings INTERFACE)
target_compile_options(dzv_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wcast-qual
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual>)
if(DZV_WERROR)
  target_compile_options(dzv_warnings INTERFACE -Werror)
endif()
