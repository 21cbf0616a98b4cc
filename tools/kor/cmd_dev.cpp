// kor dev: the device lookups, answered from this machine's device tree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dazuzoveda/check_link.h>
#include <dazuzoveda/devinfo.h>
#include <dazuzoveda/dinfo_util.h>
#include <dazuzoveda/getphypath.h>

#include "command.h"

namespace {

void print_node(di_node_t node) {
  char* path = di_devfs_path(node);
  const char* driver = di_driver_name(node);
  std::printf("%s\t%s\t%d\n", path ? path : "?", driver ? driver : "-", di_instance(node));
  di_devfs_path_free(path);
}

int print_each(di_node_t node, void*) {
  print_node(node);
  return DI_WALK_CONTINUE;
}

void tree() {
  di_node_t root = kor_get_di_root();
  if (root == DI_NODE_NIL) {
    std::fprintf(stderr, "no device-tree snapshot\n");
    kor::fail(1);
  }
  std::printf("device path\tdriver\tinstance\n");
  di_walk_node(root, DI_WALK_CLDFIRST, nullptr, print_each);
}

void node(const std::string& name) {
  di_node_t found = kor_get_dinfo_node(name.c_str());
  if (found == DI_NODE_NIL) {
    std::fprintf(stderr, "%s: no device node\n", name.c_str());
    kor::fail(1);
  }
  print_node(found);
  char* both = get_device_driver_inst(name.c_str());
  if (both != nullptr) std::printf("driver instance: %s\n", both);
  std::free(both);
}

void path_inst(const std::string& path) {
  int instance = get_path_to_inst(path.c_str());
  std::printf("%d\n", instance);
  if (instance == -1) kor::fail(1);
}

void driver(const std::string& path) {
  const char* name = get_driver_name(path.c_str());
  if (name == nullptr) {
    std::fprintf(stderr, "%s: no node or no driver bound\n", path.c_str());
    kor::fail(1);
  }
  std::printf("%s\n", name);
}

void instances(const std::string& name) {
  int count = 0;
  int* numbers = returnInst(name.c_str(), &count);
  std::printf("count %d\n", count);
  for (int i = 0; i < count; ++i) std::printf("%d\n", numbers[i]);
  std::free(numbers);
  if (numbers == nullptr) kor::fail(1);
}

void phys(const std::string& name, int32_t instance) {
  phypath_list* list = get_physical_path(name.c_str(), instance);
  if (list == nullptr) {
    std::fprintf(stderr, "%s: no physical path\n", name.c_str());
    kor::fail(1);
  }
  std::printf("count %d\n", static_cast<int>(list->count));
  for (int32_t i = 0; i < list->count; ++i) {
    std::printf("%d\t%s\n", static_cast<int>(i), list->paths[i][0] ? list->paths[i] : "(not online)");
  }
  std::free(list->paths);
  std::free(list);
}

void link(const std::string& name) {
  int result = check_link(name.c_str());
  const char* meaning = result == 1    ? "exists, not a symbolic link"
                        : result == -1 ? "symbolic link"
                        : result == -2 ? "cannot be examined"
                                       : "does not exist (or other failure)";
  std::printf("%d\t%s\n", result, meaning);
  if (result != 1 && result != -1) kor::fail(1);
}

// What the subcommands were given; kor runs one command per process.
struct Args {
  std::string text;
  int32_t instance = -1;
};

Args& args() {
  static Args given;
  return given;
}

CLI::App* with_text(CLI::App* command, const char* name, const char* what) {
  command->add_option(name, args().text, what)->required();
  return command;
}

void install_dev(CLI::App& app) {
  CLI::App* dev = app.add_subcommand("dev", "device lookups on this machine's device tree");
  dev->require_subcommand(1);
  dev->add_subcommand("tree", "the snapshot: device path, driver, instance of every node")
      ->callback(tree);
  with_text(dev->add_subcommand("node", "the node of a /dev/ or /devices/ file name"), "NAME",
            "device file name")
      ->callback([] { node(args().text); });
  with_text(dev->add_subcommand("path-inst", "instance number of a device path"), "PATH",
            "device path, /devices in front allowed")
      ->callback([] { path_inst(args().text); });
  with_text(dev->add_subcommand("driver", "driver bound to a device path"), "PATH",
            "device path, /devices in front allowed")
      ->callback([] { driver(args().text); });
  with_text(dev->add_subcommand("instances", "instance numbers of a driver's nodes"), "DRIVER",
            "driver name")
      ->callback([] { instances(args().text); });
  CLI::App* phys_cmd = with_text(
      dev->add_subcommand("phys", "physical path(s) of a disk name or a driver instance"), "NAME",
      "disk name (c0t0d0s0) or driver name");
  phys_cmd->add_option("INSTANCE", args().instance, "instance of the driver (default: first)");
  phys_cmd->callback([] { phys(args().text, args().instance); });
  with_text(dev->add_subcommand("link", "whether a file name is a symbolic link"), "NAME",
            "file name")
      ->callback([] { link(args().text); });
}

}  // namespace

KOR_COMMANDS(install_dev);
