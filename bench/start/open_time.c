/* Opens the shared object named by its argument with dlopen(RTLD_NOW) and prints how long
 * that took, in nanoseconds; with a second argument, opens that one first (what is then
 * already loaded costs nothing).   open_time LIBRARY [PRELOADED] */
#include <dlfcn.h>
#include <stdio.h>
#include <time.h>

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (argc > 2 && dlopen(argv[2], RTLD_NOW) == NULL) return 3;
  long long start = now_ns();
  void* library = dlopen(argv[1], RTLD_NOW);
  long long took = now_ns() - start;
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  printf("%lld\n", took);
  return 0;
}
