// Device lookup: snapshots of this machine's sysfs and of generated trees of 1,000 to 100,000
// nodes, each beside a plain walk that opens, lists and closes every directory of the same
// tree (x_plain: how many such walks a snapshot costs); snapshots with few descriptors allowed
// and of a single branch thousands of levels deep; path lookups on a fixture tree of 10,000
// nodes, and the node queries on generated trees of 200 to 20,000 nodes, each tree read by a
// process of its own (the snapshot is taken once per process).
//
// The fixture benchmarks move this process into a private mount namespace with a scratch root
// (a tmpfs holding sys/devices, devices and dev) and change root into it, so the machine's own
// directories are never touched; they run after the machine's snapshot has been measured.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <dazuzoveda/devinfo.h>
#include <dazuzoveda/dinfo_util.h>

namespace {

constexpr unsigned kFlags = DINFOSUBTREE | DINFOMINOR | DINFOPROP;

int count_node(di_node_t, void* arg) {
  ++*static_cast<size_t*>(arg);
  return DI_WALK_CONTINUE;
}

// Directories below (and with) `path` that a plain walk opens, lists and closes, following
// no links: the floor that a snapshot of the same tree stands on.
size_t plain_walk(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return 0;
  size_t dirs = 1;
  std::vector<std::string> subdirs;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_type != DT_DIR || std::strcmp(entry->d_name, ".") == 0 ||
        std::strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    subdirs.emplace_back(entry->d_name);
  }
  closedir(dir);
  for (const std::string& sub : subdirs) dirs += plain_walk(path + "/" + sub);
  return dirs;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes, walks and releases snapshots of whatever /sys/devices holds, with no more than
// `max_fds` descriptors allowed (0: the limit as it is), and reports the nodes per snapshot.
// With `beside_plain`, every snapshot is followed by a plain walk of the same tree, and
// x_plain is the snapshots' time over the walks' (the iteration time is the snapshot's alone).
void time_snapshots(benchmark::State& state, rlim_t max_fds, bool beside_plain = false) {
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  if (max_fds != 0) {
    rlimit low = saved;
    low.rlim_cur = max_fds;
    setrlimit(RLIMIT_NOFILE, &low);
  }
  size_t nodes = 0, dirs = 0;
  double snapshots = 0, walks = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    di_node_t root = di_init("/", kFlags);
    if (root == DI_NODE_NIL) {
      state.SkipWithError("no snapshot of /sys/devices");
      break;
    }
    nodes = 0;
    di_walk_node(root, DI_WALK_CLDFIRST, &nodes, count_node);
    di_fini(root);
    double took = seconds_since(start);
    snapshots += took;
    state.SetIterationTime(took);
    if (beside_plain) {
      start = std::chrono::steady_clock::now();
      dirs = plain_walk("/sys/devices");
      walks += seconds_since(start);
    }
  }
  setrlimit(RLIMIT_NOFILE, &saved);
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["nodes_per_s"] =
      benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsIterationInvariantRate);
  if (beside_plain && walks > 0) {
    state.counters["dirs"] = static_cast<double>(dirs);
    state.counters["plain_ms"] = walks * 1000 / static_cast<double>(state.iterations());
    state.counters["x_plain"] = snapshots / walks;
  }
}

void BM_SnapshotOfThisMachine(benchmark::State& state) { time_snapshots(state, 0, true); }
BENCHMARK(BM_SnapshotOfThisMachine)->UseManualTime()->Unit(benchmark::kMillisecond);

// This machine's tree with a limit of 12 descriptors.
void BM_SnapshotOfThisMachineFewDescriptors(benchmark::State& state) {
  time_snapshots(state, 12, true);
}
BENCHMARK(BM_SnapshotOfThisMachineFewDescriptors)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- The fixture tree --------------------------------------------------------------------

bool ok(bool done, const char* what) {
  if (!done) std::perror(what);
  return done;
}

bool write_empty(const std::string& path) {
  std::ofstream out(path);
  return ok(static_cast<bool>(out), path.c_str());
}

// 100 controllers of 99 disks below one bus: 10,001 nodes with the root.
bool lay_out_fixture(const std::string& root) {
  std::string bus = root + "/sys/devices/pci@0,0";
  if (!ok(mkdir((root + "/sys").c_str(), 0755) == 0 &&
              mkdir((root + "/sys/devices").c_str(), 0755) == 0 && mkdir(bus.c_str(), 0755) == 0 &&
              mkdir((root + "/dev").c_str(), 0755) == 0 &&
              mkdir((root + "/dev/dsk").c_str(), 0755) == 0 &&
              mkdir((root + "/devices").c_str(), 0755) == 0 &&
              mkdir((root + "/devices/pci@0,0").c_str(), 0755) == 0,
          "mkdir fixture")) {
    return false;
  }
  if (!write_empty(bus + "/uevent")) return false;
  for (int c = 0; c < 100; ++c) {
    std::string ctl = "/pci@0,0/scsi@" + std::to_string(c);
    std::string dir = root + "/sys/devices" + ctl;
    if (!ok(mkdir(dir.c_str(), 0755) == 0, "mkdir") || !write_empty(dir + "/uevent") ||
        !ok(symlink("../../../bus/scsi/drivers/mpt", (dir + "/driver").c_str()) == 0, "symlink") ||
        !ok(mkdir((root + "/devices" + ctl).c_str(), 0755) == 0, "mkdir")) {
      return false;
    }
    for (int d = 0; d < 99; ++d) {
      std::string disk = ctl + "/disk@" + std::to_string(d) + ",0";
      std::string ddir = root + "/sys/devices" + disk;
      std::string link = "c" + std::to_string(c) + "t" + std::to_string(d) + "d0s0";
      if (!ok(mkdir(ddir.c_str(), 0755) == 0, "mkdir") || !write_empty(ddir + "/uevent") ||
          !ok(symlink("../../../../bus/scsi/drivers/sd", (ddir + "/driver").c_str()) == 0,
              "symlink") ||
          !write_empty(root + "/devices" + disk + ":a") ||
          !ok(symlink(("../../devices" + disk + ":a").c_str(),
                      (root + "/dev/dsk/" + link).c_str()) == 0,
              "symlink")) {
        return false;
      }
    }
  }
  return true;
}

// Enters the scratch root once; false (with the reason printed) where that is not possible.
bool enter_fixture_root() {
  static const bool entered = [] {
    const std::string root = "/tmp/dinfo-bench-root";
    return ok(unshare(CLONE_NEWNS) == 0, "unshare (the fixture needs root)") &&
           ok(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "make / private") &&
           ok(mount("dinfo-bench", "/tmp", "tmpfs", 0, "mode=0755") == 0, "tmpfs /tmp") &&
           ok(mkdir(root.c_str(), 0755) == 0, "mkdir root") && lay_out_fixture(root) &&
           ok(chdir(root.c_str()) == 0 && chroot(".") == 0 && chdir("/") == 0, "chroot");
  }();
  return entered;
}

// ---- Generated trees ----------------------------------------------------------------------

bool touch_at(int dir, const char* name) {
  int fd = openat(dir, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// A tree of `nodes` nodes below `dir` shaped like sysfs: ten children a node, breadth first,
// each with a "uevent" and two attribute files and a "driver" link to one of 50 drivers; the
// last three nodes are bound to the driver "tail". Returns the device paths in the order made.
std::vector<std::string> lay_out_generated(const std::string& dir, int nodes) {
  std::vector<std::string> paths;
  if (!ok(mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST, "mkdir generated")) return {};
  paths.emplace_back("");
  for (int i = 1; i < nodes; ++i) {
    std::string path = paths[static_cast<size_t>(i - 1) / 10] + "/dev" + std::to_string(i) + "@0,0";
    std::string full = dir + path;
    if (!ok(mkdir(full.c_str(), 0755) == 0 || errno == EEXIST, "mkdir generated node")) return {};
    int fd = open(full.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string driver = i >= nodes - 3 ? "tail" : "drv" + std::to_string(i % 50);
    bool made = fd >= 0 && touch_at(fd, "uevent") && touch_at(fd, "vendor") &&
                touch_at(fd, "power_state") &&
                (symlinkat(("../../bus/x/drivers/" + driver).c_str(), fd, "driver") == 0 ||
                 errno == EEXIST);
    if (fd >= 0) close(fd);
    if (!ok(made, "generated node")) return {};
    paths.push_back(path);
  }
  return paths;
}

// Mounts a generated tree of `nodes` nodes over /sys/devices until it goes out of scope.
class GeneratedTree {
 public:
  explicit GeneratedTree(int nodes) {
    if (!enter_fixture_root()) return;
    const std::string dir = "/generated-" + std::to_string(nodes);
    paths_ = lay_out_generated(dir, nodes);
    mounted_ =
        !paths_.empty() &&
        ok(mount(dir.c_str(), "/sys/devices", nullptr, MS_BIND, nullptr) == 0, "bind generated");
  }
  ~GeneratedTree() {
    if (mounted_) umount2("/sys/devices", MNT_DETACH);
  }
  GeneratedTree(const GeneratedTree&) = delete;
  GeneratedTree& operator=(const GeneratedTree&) = delete;
  bool mounted() const { return mounted_; }
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::vector<std::string> paths_;
  bool mounted_ = false;
};

void BM_SnapshotOfGeneratedTree(benchmark::State& state) {
  GeneratedTree tree(static_cast<int>(state.range(0)));
  if (!tree.mounted()) {
    state.SkipWithError("fixture root not available (needs root and mount namespaces)");
    return;
  }
  time_snapshots(state, 0, true);
}
BENCHMARK(BM_SnapshotOfGeneratedTree)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Nanoseconds per call of `query`, the best of five rounds of `calls` calls.
template <typename Query>
double ns_per_call(int calls, Query query) {
  double best = 1e18;
  for (int round = 0; round < 5; ++round) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize(query());
    best = std::min(best, seconds_since(start) * 1e9 / calls);
  }
  return best;
}

struct QueryCosts {
  double path_to_inst, driver_name, dinfo_node, return_inst;
};

// The node queries on a generated tree of `nodes` nodes, in a child process, which takes the
// shared snapshot of that tree (so these run before anything in this process takes it): the
// last node made (deepest, last in walk order among its peers), also by its "/devices" name,
// and the instances of a driver of three nodes.
bool query_costs(int nodes, QueryCosts& out) {
  int ends[2];
  if (pipe(ends) != 0) return false;
  pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    QueryCosts costs{};
    // The parent's mounts are private already, and so are the copies in the new namespace.
    bool done = ok(unshare(CLONE_NEWNS) == 0, "unshare");
    if (done) {
      GeneratedTree tree(nodes);
      const std::string dir = "/generated-" + std::to_string(nodes);
      done = tree.mounted() &&
             ok(mount(dir.c_str(), "/devices", nullptr, MS_BIND, nullptr) == 0, "bind /devices") &&
             ok(kor_get_di_root() != DI_NODE_NIL, "snapshot");
      if (done) {
        const std::string path = tree.paths().back();
        const std::string name = "/devices" + path;
        done = ok(get_path_to_inst(path.c_str()) >= 0, path.c_str()) &&
               ok(kor_get_dinfo_node(name.c_str()) != DI_NODE_NIL, name.c_str());
        costs.path_to_inst = ns_per_call(20000, [&] { return get_path_to_inst(path.c_str()); });
        costs.driver_name = ns_per_call(20000, [&] { return get_driver_name(path.c_str()); });
        costs.dinfo_node = ns_per_call(20000, [&] { return kor_get_dinfo_node(name.c_str()); });
        costs.return_inst = ns_per_call(20000, [] {
          int count = 0;
          int* instances = returnInst("tail", &count);
          std::free(instances);
          return count;
        });
      }
    }
    bool sent = done && write(ends[1], &costs, sizeof costs) == static_cast<ssize_t>(sizeof costs);
    _exit(sent ? 0 : 1);
  }
  close(ends[1]);
  bool got = child > 0 && read(ends[0], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
  close(ends[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_QueriesByTreeSize(benchmark::State& state) {
  if (!enter_fixture_root()) {
    state.SkipWithError("fixture root not available (needs root and mount namespaces)");
    return;
  }
  QueryCosts costs{};
  for (auto _ : state) {
    if (!query_costs(static_cast<int>(state.range(0)), costs)) {
      state.SkipWithError("queries on the generated tree failed");
      break;
    }
  }
  state.counters["nodes"] = static_cast<double>(state.range(0));
  state.counters["path_to_inst_ns"] = costs.path_to_inst;
  state.counters["driver_name_ns"] = costs.driver_name;
  state.counters["dinfo_node_ns"] = costs.dinfo_node;
  state.counters["returnInst_ns"] = costs.return_inst;
}
BENCHMARK(BM_QueriesByTreeSize)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(20000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

struct Fixture {
  std::vector<std::string> paths;  // every node's device path, in walk order
};

int collect(di_node_t node, void* arg) {
  char* path = di_devfs_path(node);
  static_cast<Fixture*>(arg)->paths.emplace_back(path);
  di_devfs_path_free(path);
  return DI_WALK_CONTINUE;
}

const Fixture* fixture() {
  static const Fixture* made = []() -> const Fixture* {
    if (!enter_fixture_root()) return nullptr;
    auto* f = new Fixture;
    di_walk_node(kor_get_di_root(), DI_WALK_CLDFIRST, f, collect);
    return f;
  }();
  return made;
}

// Nanoseconds per node of a strcmp of `target` against every path: what a walk that costs
// one string compare per node would cost.
double strcmp_ns_per_node(const Fixture& f, const std::string& target) {
  constexpr int kRounds = 200;
  size_t hits = 0;
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRounds; ++r) {
    for (const std::string& p : f.paths) hits += std::strcmp(p.c_str(), target.c_str()) == 0;
    benchmark::DoNotOptimize(hits);
  }
  std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / kRounds / static_cast<double>(f.paths.size());
}

// Runs `lookup` and reports microseconds per lookup, nanoseconds per node walked and the
// ratio to a bare strcmp per node.
template <typename Lookup>
void measure(benchmark::State& state, const std::string& target, Lookup lookup) {
  const Fixture* f = fixture();
  if (f == nullptr) {
    state.SkipWithError("fixture root not available (needs root and mount namespaces)");
    return;
  }
  double baseline = strcmp_ns_per_node(*f, target);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(lookup());
  std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  double per_lookup = spent.count() / static_cast<double>(state.iterations());
  double per_node = per_lookup / static_cast<double>(f->paths.size());
  state.counters["nodes"] = static_cast<double>(f->paths.size());
  state.counters["us_per_lookup"] = per_lookup / 1000;
  state.counters["ns_per_node"] = per_node;
  state.counters["vs_strcmp"] = per_node / baseline;
}

const std::string& last_path() { return fixture()->paths.back(); }

void BM_GetPathToInst_LastNode(benchmark::State& state) {
  if (fixture() == nullptr) return measure(state, "", [] { return 0; });
  const std::string target = last_path();
  measure(state, target, [&] { return get_path_to_inst(target.c_str()); });
  if (get_path_to_inst(target.c_str()) != 100 * 99 - 1) state.SkipWithError("wrong instance");
}
BENCHMARK(BM_GetPathToInst_LastNode)->Unit(benchmark::kMicrosecond);

void BM_GetPathToInst_Missing(benchmark::State& state) {
  const std::string target = "/pci@0,0/scsi@99/disk@99,0";
  measure(state, target, [&] { return get_path_to_inst(target.c_str()); });
}
BENCHMARK(BM_GetPathToInst_Missing)->Unit(benchmark::kMicrosecond);

void BM_KorGetDinfoNode_Devices(benchmark::State& state) {
  if (fixture() == nullptr) return measure(state, "", [] { return 0; });
  const std::string name = "/devices" + last_path() + ":a";
  measure(state, last_path(), [&] { return kor_get_dinfo_node(name.c_str()); });
  if (kor_get_dinfo_node(name.c_str()) == DI_NODE_NIL) state.SkipWithError("no node");
}
BENCHMARK(BM_KorGetDinfoNode_Devices)->Unit(benchmark::kMicrosecond);

void BM_KorGetDinfoNode_DevLink(benchmark::State& state) {
  if (fixture() == nullptr) return measure(state, "", [] { return 0; });
  const std::string name = "/dev/dsk/c99t98d0s0";
  measure(state, last_path(), [&] { return kor_get_dinfo_node(name.c_str()); });
  if (kor_get_dinfo_node(name.c_str()) == DI_NODE_NIL) state.SkipWithError("no node");
}
BENCHMARK(BM_KorGetDinfoNode_DevLink)->Unit(benchmark::kMicrosecond);

// For contrast: the same walk when every node's path is copied out, compared and released
// (di_devfs_path per node), which the lookups above avoid.
struct CopyMatch {
  const char* sought;
  di_node_t node;
};

int match_by_copy(di_node_t node, void* arg) {
  auto* match = static_cast<CopyMatch*>(arg);
  char* path = di_devfs_path(node);
  bool same = path != nullptr && std::strcmp(path, match->sought) == 0;
  di_devfs_path_free(path);
  if (!same) return DI_WALK_CONTINUE;
  match->node = node;
  return DI_WALK_TERMINATE;
}

void BM_WalkCopyingEveryPath_LastNode(benchmark::State& state) {
  if (fixture() == nullptr) return measure(state, "", [] { return 0; });
  const std::string target = last_path();
  measure(state, target, [&] {
    CopyMatch match{target.c_str(), DI_NODE_NIL};
    di_walk_node(kor_get_di_root(), DI_WALK_CLDFIRST, &match, match_by_copy);
    return match.node;
  });
}
BENCHMARK(BM_WalkCopyingEveryPath_LastNode)->Unit(benchmark::kMicrosecond);

int visit_only(di_node_t, void*) { return DI_WALK_CONTINUE; }

// The floor: a walk whose callback does nothing.
void BM_WalkVisitingOnly(benchmark::State& state) {
  if (fixture() == nullptr) return measure(state, "", [] { return 0; });
  measure(state, last_path(),
          [] { return di_walk_node(kor_get_di_root(), DI_WALK_CLDFIRST, nullptr, visit_only); });
}
BENCHMARK(BM_WalkVisitingOnly)->Unit(benchmark::kMicrosecond);

// ---- A deep branch ------------------------------------------------------------------------

// One branch `depth` levels deep ("/n/n/...", every level a node) in a directory of its own,
// mounted over /sys/devices for the length of the benchmark.
bool lay_out_deep_branch(const std::string& dir, int depth) {
  if (!ok(mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST, "mkdir deep")) return false;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!ok(fd >= 0, "open deep")) return false;
  for (int level = 0; level < depth; ++level) {
    int made = mkdirat(fd, "n", 0755) == 0 || errno == EEXIST;
    int next = made ? openat(fd, "n", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    int uevent = next >= 0 ? openat(next, "uevent", O_WRONLY | O_CREAT | O_CLOEXEC, 0644) : -1;
    if (uevent >= 0) close(uevent);
    close(fd);
    fd = next;
    if (!ok(uevent >= 0, "deep level")) {
      if (fd >= 0) close(fd);
      return false;
    }
  }
  close(fd);
  return true;
}

// Snapshots of a tree with one branch of range(0) levels, with no more descriptors allowed
// than range(1) (0: the limit as it is).
void BM_SnapshotOfDeepBranch(benchmark::State& state) {
  if (fixture() == nullptr) {
    state.SkipWithError("fixture root not available (needs root and mount namespaces)");
    return;
  }
  const int depth = static_cast<int>(state.range(0));
  const std::string dir = "/deep-" + std::to_string(depth);  // in the scratch root
  if (!lay_out_deep_branch(dir, depth) ||
      !ok(mount(dir.c_str(), "/sys/devices", nullptr, MS_BIND, nullptr) == 0, "bind deep")) {
    state.SkipWithError("deep fixture not available");
    return;
  }
  time_snapshots(state, static_cast<rlim_t>(state.range(1)));
  umount2("/sys/devices", MNT_DETACH);
}
// Depth, descriptor limit.
BENCHMARK(BM_SnapshotOfDeepBranch)
    ->Args({100, 0})
    ->Args({1100, 0})
    ->Args({1100, 1024})
    ->Args({3000, 16})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
