/* The exported records and variables as callers' compilers lay them out, field for field, on
 * 64-bit (LP64) and 32-bit (ILP32) targets: a moved, resized or reordered field fails to
 * compile. Built for each target the library is built for; the program itself does nothing. */
#include <dazuzoveda/config.h>
#include <dazuzoveda/getphypath.h>
#include <dazuzoveda/hash_map.h>
#include <dazuzoveda/kor_popen.h>
#include <dazuzoveda/kor_random.h>
#include <dazuzoveda/pipeline.h>

#include <stddef.h>

/* The expected figure on this target: the first for LP64, the second for ILP32. */
#define BY_TARGET(lp64, ilp32) (sizeof(void*) == 8 ? (lp64) : (ilp32))
#define AT(record, field, lp64, ilp32) \
  _Static_assert(offsetof(record, field) == BY_TARGET(lp64, ilp32), #record "." #field)
#define SIZE(record, lp64, ilp32) \
  _Static_assert(sizeof(record) == BY_TARGET(lp64, ilp32), "size of " #record)

_Static_assert(sizeof(void*) == 8 || sizeof(void*) == 4, "an LP64 or ILP32 target");

AT(pipeline_stage, argv, 0, 0);
AT(pipeline_stage, argc, 8, 4);
AT(pipeline_stage, pid, 12, 8);
AT(pipeline_stage, out_file, 16, 12);
AT(pipeline_stage, in_file, 24, 16);
AT(pipeline_stage, read_fd, 32, 20);
AT(pipeline_stage, status, 36, 24);
AT(pipeline_stage, index, 40, 28);
AT(pipeline_stage, flags, 44, 32);
AT(pipeline_stage, next, 48, 36);
SIZE(pipeline_stage, 56, 40);

AT(popen_entry, fd, 0, 0);
AT(popen_entry, pid, 4, 4);
AT(popen_entry, next, 8, 8);
SIZE(popen_entry, 16, 12);

AT(kor_config_parameter, name, 0, 0);
AT(kor_config_parameter, options, 8, 4);
AT(kor_config_parameter, next, 16, 8);
SIZE(kor_config_parameter, 24, 12);
AT(kor_config_nameval, name, 0, 0);
AT(kor_config_nameval, value, 8, 4);
AT(kor_config_nameval, next, 16, 8);
SIZE(kor_config_nameval, 24, 12);

AT(phypath_list, count, 0, 0);
AT(phypath_list, paths, 8, 4);
SIZE(phypath_list, 16, 8);
AT(mp_path_info, controller_path, 0, 0);
AT(mp_path_info, unit_address, 1024, 1024);
AT(mp_path_info, path_state, 1280, 1280);
AT(mp_path_info, ext_path_state, 1284, 1284);
AT(mp_path_info, prop_buf_size, 1288, 1288);
AT(mp_path_info, prop_size, 1296, 1292);
AT(mp_path_info, prop_buf, 1304, 1296);
SIZE(mp_path_info, 1312, 1300);
AT(mp_client_request, client_path, 0, 0);
AT(mp_client_request, controller_path, 8, 4);
AT(mp_client_request, address, 16, 8);
AT(mp_client_request, element_count, 24, 12);
AT(mp_client_request, paths, 32, 16);
AT(mp_client_request, returned_count, 40, 20);
SIZE(mp_client_request, 48, 24);

AT(hash_table, buckets, 0, 0);
AT(hash_table, size, 8, 4);
SIZE(hash_table, 16, 8);
AT(list_node, entry, 0, 0);
AT(list_node, next, 8, 4);
SIZE(list_node, 16, 8);
AT(hash_entry, key, 0, 0);
AT(hash_entry, key_len, 8, 4);
AT(hash_entry, value, 16, 8);
SIZE(hash_entry, 24, 12);

AT(random_state, update_index, 0, 0);
AT(random_state, lag_index, 4, 4);
AT(random_state, words, 8, 8);
SIZE(random_state, 448, 448);

/* The exported variables' types. */
_Static_assert(sizeof listhead == sizeof(void*), "listhead");
_Static_assert(sizeof startConfigPtr == sizeof(void*), "startConfigPtr");
_Static_assert(sizeof mutex == BY_TARGET(40, 24), "mutex");
_Static_assert(sizeof thr_vals == 448, "thr_vals");

int main(void) { return 0; }
