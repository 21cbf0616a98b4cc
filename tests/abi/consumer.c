/* A plain C99 program using the installed library: it must compile without warnings,
 * link against dazuzoveda.so.1 and run. */
#include <dazuzoveda/api.h>

#include <stdio.h>

int main(void) {
  puts("consumer ran");
  return 0;
}
