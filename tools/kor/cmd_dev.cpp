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

using kor::output_form;

// Looks up device nodes, drivers, instance numbers, physical paths and links, and prints them as
// plain text, bare values or JSON. install_dev describes the subcommands; parsing fills the one
// record behind args(), and the callbacks then pass its fields to a function that does the lookup
// and the printing. Those functions share a pattern: ask the library, report a missing result on
// standard error and call kor::fail, otherwise print in the chosen form and free what was
// returned. The code after a failed test relies on kor::fail not returning.
void print_node(di_node_t node) {
  char* path = di_devfs_path(node);
  const char* driver = di_driver_name(node);
  std::printf("%s\t%s\t%d\n", path ? path : "?", driver ? driver : "-", di_instance(node));
  di_devfs_path_free(path);
}

// One node as a JSON record: {"path": ..., "driver": ... or null, "instance": ...}.
void print_node_json(di_node_t node) {
  // The path is allocated by libdevinfo and has to go back through di_devfs_path_free, after the
  // printing that uses it. The driver name is not freed here, as it belongs to the snapshot.
  char* path = di_devfs_path(node);
  std::printf("{\"path\": %s, \"driver\": %s, \"instance\": %d}", kor::json(path).c_str(),
              kor::json(di_driver_name(node)).c_str(), di_instance(node));
  di_devfs_path_free(path);
}

int print_each(di_node_t node, void*) {
  print_node(node);
  // DI_WALK_CONTINUE keeps the walk going through children and siblings alike; another code would
  // prune or end it.
  return DI_WALK_CONTINUE;
}

// The JSON array's elements, a comma before every one but the first.
int print_each_json(di_node_t node, void* first) {
  // The walk's user pointer carries a bool from tree's stack, which is valid because di_walk_node
  // finishes before tree returns. It is cleared at the first node, so later ones start with a
  // comma.
  bool& is_first = *static_cast<bool*>(first);
  std::printf(is_first ? "\n  " : ",\n  ");
  is_first = false;
  print_node_json(node);
  return DI_WALK_CONTINUE;
}

void tree(bool json) {
  di_node_t root = kor_get_di_root();
  if (root == DI_NODE_NIL) {
    std::fprintf(stderr, "kor dev tree: no device-tree snapshot\n");
    kor::fail();
  }
  if (json) {
    bool first = true;
    std::printf("[");
    // DI_WALK_CLDFIRST visits a node's children before its siblings, so a parent is printed ahead
    // of its subtree. The brackets are printed outside the walk, the elements by the callback.
    di_walk_node(root, DI_WALK_CLDFIRST, &first, print_each_json);
    std::printf("\n]\n");
    return;
  }
  std::printf("device path\tdriver\tinstance\n");
  di_walk_node(root, DI_WALK_CLDFIRST, nullptr, print_each);
}

void node(const std::string& name, output_form form) {
  // The node is looked up before anything is printed, so a name without one leaves standard output
  // empty.
  di_node_t found = kor_get_dinfo_node(name.c_str());
  if (found == DI_NODE_NIL) {
    std::fprintf(stderr, "kor dev node: %s: no device node\n", name.c_str());
    kor::fail();
  }
  // May be null for a node that exists but has no driver or no instance. The value form treats
  // that as failure, since it has nothing else to print; the text form just leaves the line out.
  char* both = get_device_driver_inst(name.c_str());
  if (form == output_form::json) {
    std::printf("{\"name\": %s, \"node\": ", kor::json(name).c_str());
    print_node_json(found);
    std::printf(", \"driver_instance\": %s}\n", kor::json(both).c_str());
  } else if (form == output_form::value) {
    // One answer: the driver and instance, as get_device_driver_inst gives them.
    if (both == nullptr) {
      std::fprintf(stderr, "kor dev node: %s: no driver or no instance\n", name.c_str());
      kor::fail();
    }
    std::printf("%s\n", both);
  } else {
    print_node(found);
    if (both != nullptr) std::printf("driver instance: %s\n", both);
  }
  std::free(both);
}

void path_inst(const std::string& path) {
  int instance = get_path_to_inst(path.c_str());
  // The value -1 covers both a missing node and a node without an instance number, so the message
  // names the two together.
  if (instance == -1) {
    std::fprintf(stderr, "kor dev path-inst: %s: no node, or no instance number\n", path.c_str());
    kor::fail();
  }
  std::printf("%d\n", instance);
}

void driver(const std::string& path) {
  const char* name = get_driver_name(path.c_str());
  if (name == nullptr) {
    std::fprintf(stderr, "kor dev driver: %s: no node or no driver bound\n", path.c_str());
    kor::fail();
  }
  std::printf("%s\n", name);
}

void instances(const std::string& name, output_form form) {
  int count = 0;
  // Returns an allocated array and stores its length in count. For instances 0 and 1 the text form
  // prints "count 2", then 0 and 1 on their own lines; the value form drops the count line, and
  // JSON gives "instances": [0, 1].
  int* numbers = returnInst(name.c_str(), &count);
  if (numbers == nullptr) {
    std::fprintf(stderr, "kor dev instances: %s: no node of this driver\n", name.c_str());
    kor::fail();
  }
  if (form == output_form::json) {
    std::printf("{\"driver\": %s, \"count\": %d, \"instances\": [", kor::json(name).c_str(), count);
    for (int i = 0; i < count; ++i) std::printf("%s%d", i == 0 ? "" : ", ", numbers[i]);
    std::printf("]}\n");
  } else {
    if (form == output_form::text) std::printf("count %d\n", count);
    for (int i = 0; i < count; ++i) std::printf("%d\n", numbers[i]);
  }
  std::free(numbers);
}

// A path that is not online is an empty text in the list.
void phys(const std::string& name, int32_t instance, bool json) {
  phypath_list* list = get_physical_path(name.c_str(), instance);
  if (list == nullptr) {
    std::fprintf(stderr, "kor dev phys: %s: no physical path\n", name.c_str());
    kor::fail();
  }
  if (json) {
    std::printf("{\"name\": %s, \"instance\": %d, \"count\": %d, \"paths\": [",
                kor::json(name).c_str(), static_cast<int>(instance), static_cast<int>(list->count));
    // Paths that are not online keep their position and are included in count, so an index means
    // the same path in either form. An empty text becomes null in JSON and "(not online)" in plain
    // output.
    for (int32_t i = 0; i < list->count; ++i) {
      std::printf("%s%s", i == 0 ? "" : ", ",
                  list->paths[i][0] ? kor::json(list->paths[i]).c_str() : "null");
    }
    std::printf("]}\n");
  } else {
    std::printf("count %d\n", static_cast<int>(list->count));
    for (int32_t i = 0; i < list->count; ++i) {
      std::printf("%d\t%s\n", static_cast<int>(i),
                  list->paths[i][0] ? list->paths[i] : "(not online)");
    }
  }
  // The paths are freed first, because the pointer to them is read from list.
  std::free(list->paths);
  std::free(list);
}

void link(const std::string& name, output_form form) {
  // Two results count as success, 1 and -1, so a negative number alone is not a failure. With -2
  // or 0 the number and its meaning go to standard error and nothing is printed on standard
  // output.
  int result = check_link(name.c_str());
  const char* meaning = result == 1    ? "exists, not a symbolic link"
                        : result == -1 ? "symbolic link"
                        : result == -2 ? "cannot be examined"
                                       : "does not exist (or other failure)";
  if (result != 1 && result != -1) {
    std::fprintf(stderr, "kor dev link: %s: %d, %s\n", name.c_str(), result, meaning);
    kor::fail();
  }
  if (form == output_form::json) {
    std::printf("{\"name\": %s, \"check_link\": %d, \"meaning\": %s}\n", kor::json(name).c_str(),
                result, kor::json(meaning).c_str());
  } else if (form == output_form::value) {
    std::printf("%d\n", result);
  } else {
    std::printf("%d\t%s\n", result, meaning);
  }
}

// What the subcommands were given; kor runs one command per process.
struct parsed_args {
  std::string text;
  // The default -1 asks for the first instance, as the INSTANCE help says.
  int32_t instance = -1;
  bool json = false, value = false;
};

parsed_args& args() {
  // A function-local static is created at the first call and lives until the process ends, so
  // references that the options take to its fields stay valid when the callbacks run.
  static parsed_args given;
  return given;
}

CLI::App* with_json(CLI::App* command, const char* what = "the record as JSON") {
  return kor::with_json(command, args().json, what);
}

CLI::App* with_json_or_value(CLI::App* command, const char* value) {
  return kor::with_json_or_value(command, args().json, args().value, value);
}

// Must be called from a callback, after parsing; during install_dev both flags are still false,
// and the result would not reflect the command line.
output_form form() { return kor::form_of(args().json, args().value); }

// A lookup subcommand of one text argument, with its example.
CLI::App* lookup(CLI::App* dev, const char* name, const char* what, const char* argument,
                 const char* argument_what, const char* example) {
  // The argument is bound to the shared text field, so a command made here can have one text
  // argument. The command is returned so that the caller can add flags and set its callback.
  CLI::App* command = dev->add_subcommand(name, what);
  command->add_option(argument, args().text, argument_what)->required();
  kor::example(command, example);
  return command;
}

void install_dev(CLI::App& app) {
  CLI::App* dev = app.add_subcommand("dev", "device lookups on this machine's device tree");
  // Requires exactly one subcommand, so "kor dev" alone is a usage error.
  dev->require_subcommand(1);
  kor::example(dev, "kor dev tree --json");

  CLI::App* tree_cmd =
      dev->add_subcommand("tree", "the snapshot: device path, driver, instance of every node");
  with_json(tree_cmd, "the nodes as a JSON array of records");
  tree_cmd->callback([] { tree(args().json); });
  kor::example(tree_cmd, "kor dev tree | head -n 5");

  CLI::App* node_cmd = lookup(dev, "node", "the node of a /dev/ or /devices/ file name", "NAME",
                              "device file name", "kor dev node /dev/null");
  with_json_or_value(node_cmd,
                     "only the driver and instance (virtio_blk0), for a node with a driver");
  node_cmd->callback([] { node(args().text, form()); });

  lookup(dev, "path-inst", "instance number of a device path", "PATH",
         "device path, /devices in front allowed", "kor dev path-inst /devices/platform/serial8250")
      ->callback([] { path_inst(args().text); });
  lookup(dev, "driver", "driver bound to a device path", "PATH",
         "device path, /devices in front allowed", "kor dev driver /platform/serial8250")
      ->callback([] { driver(args().text); });

  CLI::App* instances_cmd = lookup(dev, "instances", "instance numbers of a driver's nodes",
                                   "DRIVER", "driver name", "kor dev instances serial8250 --value");
  with_json_or_value(instances_cmd, "only the numbers, one a line");
  instances_cmd->callback([] { instances(args().text, form()); });

  CLI::App* phys_cmd =
      lookup(dev, "phys", "physical path(s) of a disk name or a driver instance", "NAME",
             "disk name (c0t0d0s0) or driver name", "kor dev phys serial8250 0");
  // The range starts at -1, so the default can also be given explicitly; anything lower is refused
  // while parsing.
  phys_cmd->add_option("INSTANCE", args().instance, "instance of the driver (default: first)")
      ->check(kor::whole_number(-1, INT32_MAX));
  with_json(phys_cmd, "the paths as one JSON record (null for a path not online)");
  phys_cmd->callback([] { phys(args().text, args().instance, args().json); });

  CLI::App* link_cmd = lookup(dev, "link", "whether a file name is a symbolic link", "NAME",
                              "file name", "kor dev link /dev/stdin");
  with_json_or_value(link_cmd, "only check_link's number (1 or -1)");
  link_cmd->callback([] { link(args().text, form()); });
}

}  // namespace

KOR_COMMANDS(install_dev);
