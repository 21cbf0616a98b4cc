/* Writes the host C library's error texts as the entries of a C array, one per error number
 * from 0 on ("nullptr" for a number without one): the texts a supervisor program built against
 * another C library prints, so that its messages read as the library's do. */
#define _GNU_SOURCE
#include <stdio.h>
#include <string.h>

int main(void) {
  int last = 0;
  for (int error = 0; error < 4096; ++error) {
    if (strerrordesc_np(error) != NULL) last = error;
  }
  for (int error = 0; error <= last; ++error) {
    const char* text = strerrordesc_np(error);
    if (text == NULL) {
      puts("nullptr,");
      continue;
    }
    putchar('"');
    for (; *text != '\0'; ++text) {
      if (*text == '"' || *text == '\\') putchar('\\');
      putchar(*text);
    }
    puts("\",");
  }
  return 0;
}
