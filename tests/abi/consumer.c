/* A plain C99 program using the installed library: it must compile without warnings, link
 * against dazuzoveda.so.1 and run, touching each family once. */
#include <dazuzoveda/check_link.h>
#include <dazuzoveda/check_version.h>
#include <dazuzoveda/config.h>
#include <dazuzoveda/dc.h>
#include <dazuzoveda/dinfo_util.h>
#include <dazuzoveda/getphypath.h>
#include <dazuzoveda/hash_map.h>
#include <dazuzoveda/kor_popen.h>
#include <dazuzoveda/kor_random.h>
#include <dazuzoveda/misc_util.h>
#include <dazuzoveda/nvlist.h>
#include <dazuzoveda/pipeline.h>
#include <dazuzoveda/tmpfile_util.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Exercises the library through its public headers alone and compares what comes back with fixed
   expectations. A failed comparison goes through check, which reports it on standard error and
   adds to fails, so the remaining groups still run and main turns the count into the exit status.
   The groups run in sequence in one process and look at library-wide variables, so a stream left
   open or a random number drawn early would upset a later check. */
static int fails;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "consumer: %s\n", what);
    fails++;
  }
}

static void pipelines(void) {
  char** list = NULL;
  uint32_t n = 0;
  pipeline_stage *head = NULL, *tail = NULL;
  char* argv[] = {"/bin/true", NULL};
  check(make_cmd_list("/bin/true | /bin/cat", &list, &n, "|") == 0 && n == 2, "make_cmd_list");
  if (list != NULL) {
    /* The link is looked at only after a 0 result, when head has been set; two commands must give
       a head whose next stage is the tail. */
    check(create_pipeline(list, n, &head, &tail, "r") == 0 && head->next == tail,
          "create_pipeline");
    clear_pipeline(head);
    free_args(list, n);
  }
  check(kor_system(argv) == 0, "kor_system");
}

static void streams(void) {
  char line[32] = "";
  FILE* stream = kor_popen("/bin/echo through a pipeline | /bin/cat", "r", NULL);
  check(stream != NULL && fgets(line, sizeof line, stream) != NULL &&
            strcmp(line, "through a pipeline\n") == 0,
        "kor_popen");
  /* Closed even when the text was wrong, because the next line expects an empty stream list. */
  if (stream != NULL) check(kor_pclose(stream) == 0, "kor_pclose");
  check(listhead == NULL, "listhead");
}

/* Says which program the stream's supervisor runs: the installed one, or this program when
 * it had to be forked. */
static void supervisor(void) {
  char line[4096] = "";
  int stages[2] = {0, 0};
  size_t count = 0;
  /* The shell expands $PPID to its own parent, so the link read names the program that started
     this stage. */
  FILE* stream = kor_popen("/bin/sh -c \"readlink /proc/$PPID/exe\" | /bin/cat", "r", NULL);
  check(stream != NULL && fgets(line, sizeof line, stream) != NULL, "kor_popen of a shell");
  if (stream == NULL) return;
  check(kor_pclose_stages(stream, stages, 2, &count) == 0 && count == 2 && stages[0] == 0 &&
            stages[1] == 0,
        "kor_pclose_stages");
  printf("supervisor: %s", line);
}

static void configuration(void) {
  char* dir = get_conf_file_path(0);
  nvlist_t* list = kor_cfg_nvlist_create();
  char* value = NULL;
  check(dir != NULL && strcmp(dir, "../../lib/conf") == 0, "get_conf_file_path");
  free(dir);
  /* value is compared before the list is destroyed, and is not freed separately. */
  check(list != NULL && nvlist_add_string(list, "All", "fast") == 0 &&
            nvlist_lookup_string(list, "All", &value) == 0 && strcmp(value, "fast") == 0,
        "name-value list");
  kor_cfg_nvlist_destroy(list);
  check(startConfigPtr == NULL, "startConfigPtr");
}

static void data(void) {
  hash_table* table = create_hash(8);
  char* escaped = kor_escape_comma("a,b");
  /* The value's length counts the terminator (5 + 1 = 6), which lets strcmp read what is found;
     the key's length, 3, leaves it out. */
  check(table != NULL && insert_hash(table, "key", 3, "value", 6) == 0, "insert_hash");
  check(table != NULL && strcmp(find_hash(table, "key", 3), "value") == 0, "find_hash");
  destroy_hash(table);
  /* The index is read before the draw. The fixed number belongs to the generator's starting state,
     so nothing may draw earlier. */
  check(thr_vals.lag_index == 24 && kor_random64() == UINT64_C(0x7010DCF7D11201B9), "kor_random64");
  check(escaped != NULL && strcmp(escaped, "a\\,b") == 0, "kor_escape_comma");
  free(escaped);
  /* A calculator that does not start is not counted as a failure. Ten binary ones are 2^10 - 1 =
     1023. */
  if (estb_dc() == 0) {
    const char* decimal = base2tobase10("1111111111");
    check(decimal != NULL && strcmp(decimal, "1023") == 0, "base2tobase10");
  }
}

static void devices_and_host(void) {
  int count = 0;
  int* instances = returnInst("no-such-driver", &count);
  phypath_list* paths = get_physical_path("c0t0d0s0", -1);
  char* name = create_tempname("/tmp", "consumer-");
  free(instances);
  if (paths != NULL) {
    free(paths->paths);
    free(paths);
  }
  check(check_link("/dev/null") == 1, "check_link");
  /* 14 is the length of the prefix: 5 for "/tmp/" and 9 for "consumer-". */
  check(name != NULL && strncmp(name, "/tmp/consumer-", 14) == 0, "create_tempname");
  if (name != NULL) delete_tempfile(name);
  (void)tarvos_version(-1);
  (void)kor_check_version();
  (void)get_total_swap();
}

int main(void) {
  pipelines();
  streams();
  supervisor();
  configuration();
  data();
  devices_and_host();
  if (fails == 0) puts("consumer ran");
  return fails == 0 ? 0 : 1;
}
