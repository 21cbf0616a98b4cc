// The operations the fault sweeps run, family by family, and the fixture they run on.
//
// Each case's settle step describes the result so that the reference run (nothing failing)
// and the documented failures can be told apart, and releases what the operation handed back.
// `err` names the errno a failure of the injected kind gives ("ENOMEM" or "EMFILE").
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dazuzoveda/config.h>
#include <dazuzoveda/dc.h>
#include <dazuzoveda/devinfo.h>
#include <dazuzoveda/dinfo_util.h>
#include <dazuzoveda/getphypath.h>
#include <dazuzoveda/hash_map.h>
#include <dazuzoveda/kor_popen.h>
#include <dazuzoveda/misc_util.h>
#include <dazuzoveda/nvlist.h>
#include <dazuzoveda/pipeline.h>
#include <dazuzoveda/readpid.h>
#include <dazuzoveda/tmpfile_util.h>

#include "device_tree_fixture.h"
#include "support/fault_sweep.h"
#include "support/nvlist_text.h"
#include "support/sandbox.h"
#include "util/stream/supervisor.h"

namespace dzv::test::sweep_cases {

// Results kept between a case's op and settle steps (each run is a fresh child).
struct Scratch {
  // What this holds depends on the case: a return value, a descriptor or a wait status. Its
  // starting 0 is a success code for several of the operations, so a settle step has to report
  // what the op stored here and not assume that the op ran to its end.
  int ret = 0;
  int err = 0;
  // Either a plain count (nodes walked, bytes read, numbers returned) or a record of steps with
  // one decimal digit for each. In the record 1 stands for a step that went through and 2 for one
  // that was refused, so 1121 means that the third of four was refused. A negative value says that
  // a step left the container in a state its result does not explain.
  int count = 0;
  char* text = nullptr;
  void* object = nullptr;
  FILE* stream = nullptr;
  char** list = nullptr;
  uint32_t items = 0;
  // Used in two ways besides holding bytes read. The get_dravik_option case takes its address as
  // the mark for "nothing written", and the stream cases keep a flag in element 200 that chooses
  // the two-letter modes. Reads into it stop at 100 bytes, so they cannot overwrite the flag.
  char out[256] = {};
  // Room for 4000 digits and a terminator. The zero initialisation supplies the terminator,
  // because the case that fills the array leaves the last byte alone.
  char number[4001] = {};
};
inline Scratch results;

// An errno without a name here comes out as its decimal number, so it cannot match a documented
// failure such as "null ENOMEM" by accident and shows up as a different result.
inline std::string err_name(int err) {
  if (err == ENOMEM) return "ENOMEM";
  if (err == EMFILE) return "EMFILE";
  return std::to_string(err);
}

// A text result, released: its contents, or "null".
inline const char* take_text(char* text) {
  if (text == nullptr) return say("null");
  // The prefix keeps a text whose contents are "null" (described as "text=null") apart from a
  // missing one ("null"). The description is made before the free because it reads the text.
  const char* said = say("text=%s", text);
  std::free(text);
  return said;
}

// Takes the list over: nvlist_text frees it after reading it, so a settle step that calls this
// must neither free the list nor touch it again.
inline const char* describe_nvlist(nvlist_t* list) {
  // Answered here because nvlist_text has its own word for a missing list: passing null on would
  // give "list null", which does not match the documented "null".
  if (list == nullptr) return say("null");
  // settle steps may allocate: nothing fails by then
  return say("list %s", nvlist_text(list).c_str());
}

// ---- The fixture (inside the sandbox) ---------------------------------------------------------

inline void lay_out_fixture() {
  // With /w/a/b as the working directory, ../../lib/conf leads to this directory. The file sets
  // the disk's value to 2 where the installed file further down sets 9 for c0t0d0s0, so the value
  // returned tells which file answered.
  write_file("/w/lib/conf/dravik.conf", "disk\tAll=1,c0t0d0=2\n# comment\nnet\tnic=5\n");
  write_file("/w/lib/conf/manufacturing/dravik.conf", "disk\tc0=3\n");
  // The installed file answers otherwise than the relative ones (two disk lines, another
  // value for the same device), so that passing it over shows.
  write_file("/etc/dravik/conf/dravik.conf",
             "disk\tc1t0d0=4,All=7\ncpu\tcount=8\ndisk\tc0t0d0s0=9\n");
  write_file("/etc/dravik/conf/dravik_options.conf", "# options\nTimeout = 30\nkey value\n");
  make_dirs("/w/a/b");
  // ASSERT_EQ returns from this function only, which is why it must stay void. The directory set
  // here is inherited by the children forked later, and relative paths in the operations start
  // from it.
  ASSERT_EQ(chdir("/w/a/b"), 0);
  // A branch deeper than the walk keeps descriptors for, so that giving them up and finding
  // the way back are swept too.
  std::string deep = "/deep";
  // Gives "/deep" followed by forty "/d", a branch of 41 levels.
  for (int level = 0; level < 40; ++level) deep += "/d";
  // Two nodes carry "sd", so the cases that ask by driver name have a first node, a list of
  // several numbers and an instance 1 to find. The net node and the deep branch are given an empty
  // name instead.
  mount_device_tree({{"/pci@0,0", "pci"},
                     {"/pci@0,0/scsi@1", "mpt"},
                     {"/pci@0,0/scsi@1/disk@0,0", "sd"},
                     {"/pci@0,0/scsi@1/disk@1,0", "sd"},
                     {"/pci@0,0/net@2", ""},
                     {deep, ""}});
  // Plain empty files stand at the places the links below lead to. write_file would create missing
  // parents by itself, so a misspelt node path here would add a new directory instead of failing.
  write_file("/devices/pci@0,0/scsi@1/disk@0,0:a", "");
  write_file("/devices/pci@0,0/scsi@1/disk@0,0:a,raw", "");
  // A relative target is resolved from the directory of the link: from /dev/dsk, two levels up is
  // the root, so this one ends at /devices/pci@0,0/scsi@1/disk@0,0:a.
  make_symlink("../../devices/pci@0,0/scsi@1/disk@0,0:a", "/dev/dsk/c0t0d0s0");
  // A link to a link: /dev/disk0 leads to /dev/dsk/c0t0d0s0 and from there into /devices, so a
  // lookup by this name has to follow two steps.
  make_symlink("dsk/c0t0d0s0", "/dev/disk0");
  make_symlink("../../devices/pci@0,0/scsi@1/disk@0,0:a,raw", "/dev/rdsk/c0t0d0s0");
  // The sandbox starts with this directory absent, and the write_pid case, unlike the read_pid
  // ones, has no step of its own that would create it.
  make_dirs("/var/dravik");
}

// ---- Families ------------------------------------------------------------------------------

inline std::vector<SweepCase> config_cases(const std::string& err) {
  (void)err;
  // An entry gives the name, a step that prepares (null where there is nothing to prepare), the
  // operation, the settle step and the descriptions documented for a failure. Whatever belongs to
  // the operation's surroundings goes into the prepare step, so that its own calls are not taken
  // for the operation's. No description in this family carries an errno, hence the unused err.
  return {
      {"create_kor_config_list",
       nullptr,
       [] { results.ret = create_kor_config_list(); },
       [] {
         // Counts the parameters in the outer loop and the options of each in the inner one. This
         // has to come before delete_kor_config_list, which takes down the list being walked. The
         // walk also runs after a failed build and then counts what was added before the failure.
         int params = 0, options = 0;
         for (kor_config_parameter* p = startConfigPtr; p != nullptr; p = p->next, ++params) {
           for (kor_config_nameval* o = p->options; o != nullptr; o = o->next) ++options;
         }
         delete_kor_config_list();
         return say("ret=%d params=%d options=%d", results.ret, params, options);
       },
       // Memory or descriptors ran out (what was added before stays).
       {"ret=1 *"}},
      {"get_kor_config_option_val",
       [] { create_kor_config_list(); },
       [] { results.text = get_kor_config_option_val("disk", "c0t0d0s0"); },
       [] { return take_text(results.text); },
       {"null"}},
      {"get_diskperf_config_option",
       [] { create_kor_config_list(); },
       [] { results.text = get_diskperf_config_option("disk", "All"); },
       [] { return take_text(results.text); },
       {"null"}},
      {"create_kor_config_nameval_node",
       nullptr,
       [] { results.object = create_kor_config_nameval_node("name", "value"); },
       [] {
         // The node owns two strings, so there are three blocks to free, the strings first because
         // they are reached through the node. The description reads both strings and is therefore
         // made before the frees.
         auto* node = static_cast<kor_config_nameval*>(results.object);
         if (node == nullptr) return say("null");
         const char* said = say("%s=%s", node->name, node->value);
         std::free(node->name);
         std::free(node->value);
         std::free(node);
         return said;
       },
       {"null"}},
      {"parseConfigFile",
       nullptr,
       [] { results.object = parseConfigFile("/etc/dravik/conf/dravik.conf", "disk"); },
       [] { return describe_nvlist(static_cast<nvlist_t*>(results.object)); },
       {"null"}},
      {"read_conf_file_nvlist",
       nullptr,
       [] { results.object = read_conf_file_nvlist("disk", 0); },
       [] { return describe_nvlist(static_cast<nvlist_t*>(results.object)); },
       {"null"}},
      {"readConfigParamNVlist",
       nullptr,
       [] { results.object = readConfigParamNVlist("cpu"); },
       [] { return describe_nvlist(static_cast<nvlist_t*>(results.object)); },
       {"null"}},
      // A file that could not be read for want of memory or descriptors fails the lookup:
      // the files before it never answer in its stead.
      {"get_kor_config_option",
       nullptr,
       [] { results.text = get_kor_config_option("disk", "c0t0d0s0"); },
       [] { return take_text(results.text); },
       {"null"}},
      {"get_kor_config_option_entries_count",
       nullptr,
       [] { results.ret = get_kor_config_option_entries_count("disk"); },
       [] { return say("n=%d", results.ret); },
       {"n=0"}},
      {"get_kor_config_param",
       nullptr,
       [] { results.text = get_kor_config_param("disk", "All", 0); },
       [] { return take_text(results.text); },
       {"null"}},
      {"get_conf_file_path",
       nullptr,
       [] { results.text = get_conf_file_path(2); },
       [] { return take_text(results.text); },
       {"null"}},
      {"does_conf_file_exist",
       nullptr,
       [] { results.ret = does_conf_file_exist(2); },
       [] { return say("ret=%d", results.ret); },
       {"ret=0"}},
      {"kor_cfg_nvlist_create",
       nullptr,
       [] { results.object = kor_cfg_nvlist_create(); },
       [] { return describe_nvlist(static_cast<nvlist_t*>(results.object)); },
       {"null"}},
      {"kor_cfg_nvprint",
       [] {
         // The list and the stream are made here so that the operation proper is the printing
         // alone. The settle step closes and destroys both, whatever the printing returned.
         results.object = parseConfigFile("/etc/dravik/conf/dravik.conf", "disk");
         results.stream = std::fopen("/dev/null", "we");
       },
       [] {
         results.ret = kor_cfg_nvprint(static_cast<nvlist_t*>(results.object), results.stream);
       },
       [] {
         std::fclose(results.stream);  // with the buffer the stream took at its first write
         kor_cfg_nvlist_destroy(static_cast<nvlist_t*>(results.object));
         // Positive results are folded into 1, so the description does not depend on how much was
         // printed, while zero and negative results stay as they are.
         return say("ret=%d", results.ret > 0 ? 1 : results.ret);
       },
       {"ret=*"}},
  };
}

inline std::vector<SweepCase> options_cases(const std::string& err) {
  (void)err;
  return {
      {"get_kor_conf_path",
       nullptr,
       [] { results.text = get_kor_conf_path(); },
       [] { return take_text(results.text); },
       {"null"}},
      {"get_kor_conf_options_file",
       nullptr,
       [] { results.text = get_kor_conf_options_file(); },
       [] { return take_text(results.text); },
       {"null"}},
      {"check_dravik_options_exist",
       nullptr,
       [] { results.ret = check_dravik_options_exist(); },
       [] { return say("ret=%d", results.ret); },
       {"ret=0"}},
      {"get_dravik_option",
       [] { results.text = results.out; },
       [] { results.ret = get_dravik_option("timeout", &results.text); },
       [] {
         // The prepare step pointed text at results.out, so an unchanged pointer means that the
         // call wrote nothing there. This must be checked before the free below, because
         // results.out is not a heap block. A null pointer is described separately: the call
         // cleared the pointer without supplying a value.
         if (results.text == results.out) return say("ret=%d untouched", results.ret);
         if (results.text == nullptr) return say("ret=%d null", results.ret);
         const char* said = say("ret=%d %s", results.ret, results.text);
         std::free(results.text);
         return said;
       },
       {"ret=0 untouched", "ret=0 null"}},
  };
}

// Adds pairs one by one; after each, the list must hold what the result says it holds.
inline std::vector<SweepCase> nvlist_cases(const std::string& err) {
  return {
      {"nvlist_alloc and nvlist_add_string",
       nullptr,
       [] {
         nvlist_t* list = nullptr;
         results.ret = nvlist_alloc(&list, NV_UNIQUE_NAME, 0);
         results.object = list;
         results.count = 0;
         if (results.ret != 0) return;
         // The third name repeats the first. Under NV_UNIQUE_NAME adding it replaces the value and
         // does not lengthen the list, so a run without failures goes through 1, 2, 2 and 3 pairs.
         const char* names[] = {"a", "b", "a", "c"};
         int pairs = 0;
         for (int i = 0; i < 4; ++i) {
           char* old = nullptr;
           // The lookup is made before each addition because an earlier one may have failed. If
           // the first "a" was refused, the third step adds a new pair and the list must grow by
           // one; if it was stored, the length must stay the same.
           int expected_if_added =
               pairs + (nvlist_lookup_string(list, names[i], &old) == 0 ? 0 : 1);
           int result = nvlist_add_string(list, names[i], i == 2 ? "again" : "value");
           int now = 0;
           for (nvpair_t* p = nvlist_next_nvpair(list, nullptr); p;
                p = nvlist_next_nvpair(list, p)) {
             ++now;
           }
           bool consistent =
               (result == 0 && now == expected_if_added) || (result != 0 && now == pairs);
           // The offset of one keeps the mark negative even for the first step, and the settle
           // step undoes it: step 2 is stored as -3 and reported as 2.
           if (!consistent) results.count = -1 - i;
           if (result == 0) pairs = now;
           // Appends a digit for the step, so 1111 is reached only when all four additions went
           // through. The guard keeps a negative mark from being turned into a digit record again
           // by later steps.
           if (results.count >= 0) results.count = results.count * 10 + (result == 0 ? 1 : 2);
         }
       },
       [] {
         // Done before the outcome is examined because describing the list also frees it, and the
         // partial and inconsistent outcomes need that too. The text is copied into a string here
         // and used only when everything was stored.
         std::string what = describe_nvlist(static_cast<nvlist_t*>(results.object));
         if (results.ret != 0) return say("alloc=%s", err_name(results.ret).c_str());
         if (results.count < 0) return say("add %d left the list changed", -results.count - 1);
         return results.count == 1111 ? say("%s", what.c_str()) : say("partial");
       },
       {"alloc=" + err, "partial"}},
      {"nvlist_print",
       [] {
         nvlist_alloc(reinterpret_cast<nvlist_t**>(&results.object), NV_UNIQUE_NAME, 0);
         nvlist_add_string(static_cast<nvlist_t*>(results.object), "name", "va\tlue\n");
         results.stream = std::fopen("/dev/null", "we");
       },
       [] { nvlist_print(results.stream, static_cast<nvlist_t*>(results.object)); },
       [] {
         std::fclose(results.stream);
         nvlist_free(static_cast<nvlist_t*>(results.object));
         // Nothing is returned by nvlist_print, so the description is the same whether or not a
         // call failed. That is why no failures are listed for this case.
         return say("printed");
       },
       {}},
  };
}

inline const char* node_path(di_node_t node) {
  if (node == DI_NODE_NIL) return say("null");
  char* path = di_devfs_path(node);
  // The question mark separates a node whose path could not be made from a lookup that found no
  // node, which reads "null".
  const char* said = say("%s", path ? path : "?");
  di_devfs_path_free(path);
  return said;
}

inline std::vector<SweepCase> device_cases(const std::string& err) {
  // Takes the shared snapshot in the prepare step, so that the case's faults fall on the lookup
  // and not on building the snapshot. The returned node is not needed, since the operations ask
  // for the root again themselves.
  auto root = [] { kor_get_di_root(); };
  return {
      {"di_init and di_fini",
       nullptr,
       [] {
         // Cleared so that a failure which sets no errno shows as "null 0" and not as a value left
         // over from an earlier call. The copy is taken straight after the call because later
         // library calls may change errno.
         errno = 0;
         results.object = di_init("/", DINFOSUBTREE | DINFOMINOR | DINFOPROP);
         results.err = errno;
       },
       [] {
         auto top = static_cast<di_node_t>(results.object);
         if (top == DI_NODE_NIL) return say("null %s", err_name(results.err).c_str());
         results.count = 0;
         // The walk takes a plain function pointer, so the lambda can capture nothing and counts
         // through the global results. It must finish before di_fini, which releases the nodes it
         // visits.
         di_walk_node(top, DI_WALK_CLDFIRST, nullptr, [](di_node_t, void*) {
           ++results.count;
           return DI_WALK_CONTINUE;
         });
         di_fini(top);
         return say("nodes=%d", results.count);
       },
       {"null " + err}},
      // The shared snapshot is kept, but no descriptor with it.
      {"kor_get_di_root",
       nullptr,
       [] { results.object = kor_get_di_root(); },
       [] { return node_path(static_cast<di_node_t>(results.object)); },
       {"null"},
       true,
       false},
      {"di_devfs_path",
       root,
       [] {
         errno = 0;
         results.text = di_devfs_path(di_drv_first_node("sd", kor_get_di_root()));
         results.err = errno;
       },
       [] {
         if (results.text == nullptr) return say("null %s", err_name(results.err).c_str());
         const char* said = say("%s", results.text);
         di_devfs_path_free(results.text);
         return said;
       },
       {"null " + err}},
      {"kor_get_dinfo_node",
       root,
       [] { results.object = kor_get_dinfo_node("/dev/disk0"); },
       [] { return node_path(static_cast<di_node_t>(results.object)); },
       {"null"}},
      // Taking the shared snapshot on the way.
      {"kor_get_dinfo_node, snapshot first",
       nullptr,
       [] { results.object = kor_get_dinfo_node("/dev/disk0"); },
       [] { return node_path(static_cast<di_node_t>(results.object)); },
       {"null"},
       true,
       false},
      {"get_path_to_inst",
       root,
       [] { results.ret = get_path_to_inst("/devices/pci@0,0/scsi@1/disk@1,0"); },
       [] { return say("inst=%d", results.ret); },
       {"inst=-1"}},
      {"get_driver_name",
       root,
       [] { results.text = get_driver_name("/pci@0,0/scsi@1"); },
       [] { return say("%s", results.text ? results.text : "null"); },
       {"null"}},
      {"returnInst",
       root,
       [] { results.object = returnInst("sd", &results.count); },
       [] {
         // The count is described together with a null array, since the documented failure is null
         // with -1. Otherwise the numbers are joined with a comma after each, so 0 and 1 would
         // read "0,1,".
         auto* numbers = static_cast<int*>(results.object);
         if (numbers == nullptr) return say("null %d", results.count);
         std::string all;
         for (int i = 0; i < results.count; ++i) all += std::to_string(numbers[i]) + ",";
         std::free(numbers);
         return say("%s", all.c_str());
       },
       {"null -1"}},
      {"get_device_driver_inst",
       root,
       [] { results.text = get_device_driver_inst("/dev/dsk/c0t0d0s0"); },
       [] { return take_text(results.text); },
       {"null"}},
      {"kor_get_di_prom",
       nullptr,
       [] { results.object = kor_get_di_prom(); },
       [] {
         // The word is chosen before the close, and the close runs for both outcomes.
         const char* said = say(results.object ? "open" : "null");
         kor_close_di_prom();
         return said;
       },
       {"null"}},
  };
}

inline const char* take_phypath(phypath_list* list) {
  // Describes the list as its count followed by the paths, so two paths A and B read "2 A B". The
  // release is one free for paths and one for the list itself, with none for single entries.
  if (list == nullptr) return say("null");
  std::string all = std::to_string(list->count);
  for (int32_t i = 0; i < list->count; ++i) all += std::string(" ") + list->paths[i];
  std::free(list->paths);
  std::free(list);
  return say("%s", all.c_str());
}

inline std::vector<SweepCase> phypath_cases(const std::string& err) {
  (void)err;
  // The second argument goes with the kind of name: -1 with a disk name, an instance number with a
  // driver name.
  return {
      {"get_physical_path of a disk",
       nullptr,
       [] { results.object = get_physical_path("c0t0d0s0", -1); },
       [] { return take_phypath(static_cast<phypath_list*>(results.object)); },
       {"null"}},
      {"get_physical_path of a driver instance",
       nullptr,
       [] { results.object = get_physical_path("sd", 1); },
       [] { return take_phypath(static_cast<phypath_list*>(results.object)); },
       {"null"}},
  };
}

// A process id that names no process: a child that has been reaped.
inline pid_t gone_pid() {
  pid_t child = fork();
  // The child leaves by _exit so that it does not run the exit handlers or flush the buffered
  // output it inherited. The parent must reap it, because an unreaped child keeps its process id
  // and would still count as existing.
  if (child == 0) _exit(0);
  int status;
  waitpid(child, &status, 0);
  return child;
}

inline std::vector<SweepCase> pidfile_cases(const std::string& err) {
  (void)err;
  return {
      // A PID file that is there but cannot be read leaves the answer unknown.
      {"read_pid of a process that is gone",
       [] { write_file("/var/dravik/kor.pid", std::to_string(gone_pid()) + "\nKOR_PID\n"); },
       [] { results.ret = read_pid(); },
       [] { return say("ret=%d", results.ret); },
       {"ret=-1"}},
      // The name query runs the shell: 0 for this program's name, -1 when it cannot run.
      {"read_pid of a running program of another name",
       [] { write_file("/var/dravik/kor.pid", std::to_string(getpid()) + "\nKOR_PID\n"); },
       [] { results.ret = read_pid(); },
       [] { return say("ret=%d", results.ret); },
       {"ret=-1"}},
      {"checkProcessName",
       nullptr,
       [] { results.ret = checkProcessName(getpid()); },
       [] { return say("ret=%d", results.ret); },
       {"ret=-1"}},
      {"write_pid",
       [] { unshare(CLONE_NEWIPC); },
       [] {
         // The prepare step moves the process into an IPC namespace of its own, which keeps System
         // V objects made here apart from the machine's. The result is stored before detach_shm
         // runs.
         results.ret = write_pid();
         detach_shm();
       },
       [] { return say("ret=%d", results.ret); },
       {"ret=-1"}},
  };
}

inline std::vector<SweepCase> tmpfile_cases(const std::string& err) {
  (void)err;
  return {
      {"create_tempname",
       nullptr,
       [] { results.text = create_tempname(nullptr, "sw"); },
       [] {
         if (results.text == nullptr) return say("null");
         // 14 is the length of "/tmp/dravik/sw" without its terminator, so just the directory and
         // the prefix are compared and the generated rest may be anything. The comparison comes
         // first because the name is handed to delete_tempfile and not used again.
         bool fits = std::strncmp(results.text, "/tmp/dravik/sw", 14) == 0;
         delete_tempfile(results.text);
         return say(fits ? "named" : "misnamed");
       },
       {"null"}},
      {"create_tempfile",
       [] { make_dirs("/tmp/dravik", 0700); },
       [] { results.ret = create_tempfile("swept"); },
       [] {
         // The descriptor's number is left out of the description, as it depends on what else the
         // process has open. Closing and unlinking leave neither the descriptor nor the file
         // behind.
         if (results.ret < 0) return say("fd=-1");
         close(results.ret);
         unlink("/tmp/dravik/swept");
         return say("fd");
       },
       {"fd=-1"}},
      // The directory is opened to act inside it: without a descriptor nothing is removed.
      {"delete_tempfile",
       [] {
         // Made first with its mode: write_file would otherwise create the missing directory
         // itself, with default permissions instead of 0700.
         make_dirs("/tmp/dravik", 0700);
         write_file("/tmp/dravik/swept", "");
         results.text = strdup("swept");
       },
       [] { delete_tempfile(results.text); },
       [] { return say(access("/tmp/dravik/swept", F_OK) == 0 ? "kept" : "removed"); },
       {"kept"}},
  };
}

// Inserts keys one by one; after each, a key is findable exactly when its insertion succeeded.
inline std::vector<SweepCase> hash_cases(const std::string& err) {
  (void)err;
  return {
      {"create_hash, insert_hash and find_hash",
       nullptr,
       [] {
         errno = 0;
         auto* table = create_hash(4);
         results.err = errno;
         results.object = table;
         results.count = 0;
         if (table == nullptr) return;
         const char* keys[] = {"one", "two", "three", "one"};
         for (int i = 0; i < 4; ++i) {
           int length = static_cast<int>(std::strlen(keys[i]));
           // Looked up before each insertion, because whether the last "one" is a duplicate
           // depends on the run: if the first "one" was refused for want of memory, the fourth
           // step is an ordinary insertion and must return 0.
           bool existed = find_hash(table, keys[i], length) != nullptr;
           int result = insert_hash(table, keys[i], length, "v", 2);
           // Saved before the next lookup, which could change errno.
           int saved = errno;
           bool found = find_hash(table, keys[i], length) != nullptr;
           // The copy is made before the key is looked for, so a key already stored may also
           // meet memory running out.
           bool out_of_memory = result == -2 && saved == ENOMEM;
           // A key that was there must still be found, whether the insertion answered -3 or ran
           // out of memory. A new key must be found after 0 and must not be found after running
           // out of memory. Other combinations are inconsistent.
           bool consistent = existed ? (result == -3 || out_of_memory) && found
                                     : (result == 0 && found) || (out_of_memory && !found);
           results.count = consistent && results.count >= 0
                               ? results.count * 10 + (result == -2 ? 2 : 1)
                               : -1 - i;
         }
       },
       [] {
         // Runs before the outcome is examined so that the partial and inconsistent outcomes
         // release the table too. Afterwards the pointer is only compared with null, to tell
         // whether the creation had failed.
         destroy_hash(static_cast<hash_table*>(results.object));
         if (results.object == nullptr) return say("create=null %s", err_name(results.err).c_str());
         if (results.count < 0) return say("insertion %d is inconsistent", -results.count - 1);
         return results.count == 1111 ? say("stored") : say("partial");
       },
       {"create=null ENOMEM", "partial"}},
  };
}

inline std::vector<SweepCase> text_cases(const std::string& err) {
  (void)err;
  return {
      {"estb_dc",
       nullptr,
       [] { results.ret = estb_dc(); },
       [] { return say("ret=%d", results.ret); },
       {"ret=-1"},
       true},
      {"base2tobase10",
       [] { estb_dc(); },
       [] { results.text = base2tobase10("1011"); },
       [] { return say("%s", results.text ? results.text : "null"); },
       {"null"},
       true},
      // A reply of over a thousand digits, in continued lines, outgrows the fixed buffer.
      {"base2tobase10 of a long number",
       [] {
         estb_dc();
         // Fills 4000 digits and leaves the last byte zero. The number is 2^4000 - 1, which takes
         // 1205 decimal digits.
         std::memset(results.number, '1', sizeof results.number - 1);
       },
       [] { results.text = base2tobase10(results.number); },
       [] { return results.text ? say("%zu digits", std::strlen(results.text)) : say("null"); },
       {"null"},
       true},
      {"kor_escape_comma",
       nullptr,
       [] { results.text = kor_escape_comma("a,b,,c"); },
       [] { return take_text(results.text); },
       {"null"}},
      {"make_cmd_list",
       nullptr,
       [] {
         results.ret =
             make_cmd_list("/bin/echo a | /usr/bin/tr a b", &results.list, &results.items, "|");
       },
       [] {
         if (results.ret != 0) return say("ret=%d", results.ret);
         free_args(results.list, results.items);
         return say("ret=0 n=%u", results.items);
       },
       {"ret=-1"}},
      {"make_cmd_args",
       nullptr,
       [] { results.ret = make_cmd_args("/bin/echo a \"b c\"", &results.list, &results.items); },
       [] {
         if (results.ret != 0) return say("ret=%d", results.ret);
         // Released with MAX_CMD_ARGS, whereas the lists from make_cmd_list are released with
         // their item count. The two must not be swapped when copying a case.
         free_args(results.list, MAX_CMD_ARGS);
         return say("ret=0 n=%u", results.items);
       },
       {"ret=-1"}},
      // On running out of memory create_pipeline has released the list itself.
      {"create_pipeline",
       [] {
         // The command list is made in the prepare step, so the sweep falls on building the stages
         // from it and not on splitting the text.
         make_cmd_list("/bin/echo a > /dev/null| /usr/bin/tr a b", &results.list, &results.items,
                       "|");
       },
       [] {
         pipeline_stage* head = nullptr;
         pipeline_stage* tail = nullptr;
         results.ret = create_pipeline(results.list, results.items, &head, &tail, "r");
         // Only the head is kept, since clear_pipeline is given the head alone. On failure the
         // settle step returns before it looks at this pointer.
         results.object = head;
       },
       [] {
         if (results.ret != 0) return say("ret=%d", results.ret);
         clear_pipeline(static_cast<pipeline_stage*>(results.object));
         free_args(results.list, results.items);
         return say("ret=0");
       },
       {"ret=-1"}},
      {"get_total_swap",
       nullptr,
       [] { results.object = reinterpret_cast<void*>(get_total_swap()); },
       [] { return say("%p", results.object); },
       {say("%p", nullptr)}},
      {"get_yrt_arcsize",
       nullptr,
       [] { results.object = reinterpret_cast<void*>(get_yrt_arcsize()); },
       [] { return say("%p", results.object); },
       {say("%p", reinterpret_cast<void*>(-1))}},
  };
}

inline std::vector<SweepCase> spawn_cases(const std::string& err) {
  (void)err;
  return {
      {"kor_system",
       nullptr,
       [] {
         char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
         results.ret = kor_system(argv);
       },
       [] { return say("status=%d", results.ret); },
       {"status=-1"}},
  };
}

// Streams in every mode, closed early and closed with their stages' statuses, through the
// supervisor program, through the fork that stands in for it, and through the fork that
// follows a program that did not greet.
inline std::vector<SweepCase> stream_cases(const std::string& err) {
  auto read_all = [] {
    // The flag set by the prepare step chooses between "r" and "rr", so one operation serves both
    // modes.
    results.stream =
        kor_popen("/bin/echo hello | /usr/bin/tr a-z A-Z", results.out[200] ? "rr" : "r", nullptr);
    // Taken before other calls can change errno. It is used only when no stream came back, so a
    // leftover value after a successful start does no harm.
    results.err = errno;
    results.count = 0;
    if (results.stream == nullptr) return;
    // An undisturbed run reads "HELLO" and its newline, so n is 6. The limit of 100 bytes stays
    // below the flag in element 200.
    results.count = static_cast<int>(std::fread(results.out, 1, 100, results.stream));
    results.ret = kor_pclose(results.stream);
  };
  auto write_some = [] {
    results.stream = kor_popen("/usr/bin/tr a-z A-Z | /bin/cat > /dev/null",
                               results.out[200] ? "wr" : "w", nullptr);
    results.err = errno;
    if (results.stream == nullptr) return;
    std::fputs("hello\n", results.stream);  // delivered by the close
    results.ret = kor_pclose(results.stream);
  };
  auto with_stages = [] {
    results.stream = kor_popen("/bin/true | /bin/false", "r", nullptr);
    results.err = errno;
    if (results.stream == nullptr) return;
    int statuses[2] = {0, 0};
    std::size_t count = 0;
    results.ret = kor_pclose_stages(results.stream, statuses, 2, &count);
    // In a wait status the exit code sits in the second byte, so 1 << 8, or 256, is the exit code
    // 1 of /bin/false. The case reports n=1 only if two stages were counted and the second ended
    // that way.
    results.count = count == 2 && statuses[1] == 1 << 8 ? 1 : 0;
  };
  auto settle = [] {
    // The stream has been closed by now, so the pointer serves only as a sign of whether the start
    // succeeded and must not be used as a stream.
    if (results.stream == nullptr) return say("null %s", err_name(results.err).c_str());
    return say("n=%d status=%d", results.count, results.ret);
  };
  // A write-mode stream whose pipeline could not start has no reader: the test takes the
  // broken pipe as an error, not as its end.
  auto modal = [](bool quiet, const char* program) {
    // Captures by value because the step is run after modal has returned and its parameters are
    // gone.
    return [quiet, program] {
      results.out[200] = quiet ? 1 : 0;
      signal(SIGPIPE, SIG_IGN);
      dzv::pipe::set_supervisor_program(program);
    };
  };
  // Three documented outcomes: the start failed with the injected errno, the stream closed with
  // 65280, which is 255 << 8 and so an exit code of 255, or the close itself returned -1. The byte
  // count is left open, as a failure may come before or after some output.
  std::vector<std::string> failed = {"null " + err, "n=* status=65280", "n=* status=-1"};
  std::vector<SweepCase> cases;
  // The third start: a program that exits without greeting stands at the supervisor's
  // place, so the fork follows a started program that proved nothing.
  const std::pair<const char*, const char*> starts[] = {{"", DZV_SUPERVISOR_PROGRAM},
                                                        {", forked", "/nonexistent/dzv-supervisor"},
                                                        {", not greeted", "/bin/true"}};
  for (auto [start, program] : starts) {
    // The suffix is part of the name, so the same mode under another start reads differently:
    // "kor_popen r" and "kor_popen r, forked". The six cases below are added for each of the three
    // starts, 18 in all.
    auto named = [start](const char* what) { return std::string("kor_popen ") + what + start; };
    cases.push_back({named("r"), modal(false, program), read_all, settle, failed});
    cases.push_back({named("rr"), modal(true, program), read_all, settle, failed});
    cases.push_back({named("w"), modal(false, program), write_some, settle, failed});
    cases.push_back({named("wr"), modal(true, program), write_some, settle, failed});
    cases.push_back(
        {named("closed with its stages"), modal(false, program), with_stages, settle, failed});
    cases.push_back({named("closed early"),
                     modal(false, program),
                     [] {
                       // The yes program writes without end and nothing is read from it, so the
                       // close always meets a pipeline that is still producing. The settle step
                       // leaves out the close's status and says only that it returned.
                       results.stream = kor_popen("/usr/bin/yes", "r", nullptr);
                       results.err = errno;
                       if (results.stream != nullptr) results.ret = kor_pclose(results.stream);
                     },
                     [] {
                       return results.stream ? say("closed")
                                             : say("null %s", err_name(results.err).c_str());
                     },
                     {"null " + err}});
  }
  return cases;
}

// Sweeps every case of a family, in the sandbox on the fixture; err as for the families.
inline void sweep_family(const Injector& injector,
                         std::vector<SweepCase> (*family)(const std::string& err),
                         const std::string& err) {
  // Capturing by reference is sound because in_sandbox runs the body in its child and waits for it
  // before returning, so the arguments outlive their use.
  in_sandbox([&] {
    // Laid out once for the whole family; the cases share the files and the working directory.
    lay_out_fixture();
    for (const SweepCase& test : family(err)) {
      long faults = sweep(injector, test);
      std::printf("%s: %ld %s calls failed in turn\n", test.name.c_str(), faults, injector.what);
      // Stops the family at its first failing case, so that the last name printed is the one that
      // failed. The return leaves only the body; in_sandbox then turns the recorded failure into
      // the child's exit status.
      if (::testing::Test::HasFailure()) return;
    }
  });
}

}  // namespace dzv::test::sweep_cases
