// kor config ... and kor option: the test configuration and the suite options from a shell.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <dazuzoveda/config.h>
#include <dazuzoveda/misc_util.h>
#include <dazuzoveda/nvlist.h>

#include "base/owners.h"
#include "command.h"
#include "util/config/device_rule.h"

namespace {

using kor::form_of;
using kor::output_form;

using owned_text = dzv::malloc_ptr<char>;

// Reports where dravik.conf and the suite options file are looked for, what the merged
// configuration holds, and which option applies to a parameter and device. install_config binds
// the command line to one static record, whose fields the subcommand callbacks hand to the
// functions above it. For a lookup, look_up gathers the library's answers and decide works out
// separately, in words, which option name led to them; printing comes afterwards. The merged list
// is global state, so it is read between create_kor_config_list and delete_kor_config_list.
// Answers go to standard output, failure messages to standard error before kor::fail.
std::string shown(const char* text) {
  // The null marker has no quotes, so it cannot be confused with a value that is literally (none),
  // which prints as "(none)". A value of a, tab, b prints as "a\tb" on one line.
  if (text == nullptr) return "(none)";
  std::string out = "\"";
  for (const char* c = text; *c != '\0'; ++c) {
    switch (*c) {
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += *c;
    }
  }
  return out + "\"";
}

// Indexed by location number, so the order must stay that of the library's locations 0, 1 and 2.
// The longest name has 13 letters, which is where the %-13s columns below come from.
const char* const location_names[] = {"general", "manufacturing", "installed"};

// A null directory from the library becomes a readable placeholder instead of a path, so callers
// can print the result without a test. The directory text is freed when dir goes out of scope.
std::string location_file(int location) {
  owned_text dir(get_conf_file_path(location));
  return dir ? std::string(dir.get()) + "/dravik.conf" : std::string("(path too long)");
}

// Why the configuration directory is what it is.
std::string directory_reason() {
  const char* value = std::getenv("KOR_CONF_DIR");
  // The order of the tests matters: a null value must be caught before it is dereferenced, and an
  // empty one before access, which would fail on it and give the wrong reason.
  if (value == nullptr) return "KOR_CONF_DIR is not set, so the default";
  if (*value == '\0') return "KOR_CONF_DIR is empty, so the default";
  // Tests read permission on the directory itself; whether a dravik.conf is in it is told
  // separately by state_of.
  if (access(value, R_OK) != 0) {
    return std::string("KOR_CONF_DIR=") + value + " cannot be read, so the default";
  }
  return "from KOR_CONF_DIR";
}

// One location's file, what it resolves to ("" when it is itself), and whether it is read.
struct location_state {
  // An empty resolved means that realpath failed or gave back the same text, so printing shows a
  // second path just when it adds something. The state points to a string literal and needs no
  // freeing.
  std::string file, resolved;
  const char* state;
};

location_state state_of(int location) {
  location_state here{location_file(location), "", nullptr};
  char full[PATH_MAX];
  // The buffer is compared after realpath has succeeded, since its content is not defined on
  // failure. A symbolic link anywhere in the path makes the two texts differ.
  if (realpath(here.file.c_str(), full) != nullptr && here.file != full) here.resolved = full;
  // The library's own verdict comes first, and the later tests explain a refusal. Length counts
  // for the whole file name: a directory of 1015 characters plus the 12 of "/dravik.conf" makes
  // 1027, reported as unusable even though the directory alone was short enough. Then access with
  // F_OK separates a file that is there but unreadable from one that is missing.
  here.state = does_conf_file_exist(location) != 0    ? "read"
               : here.file.size() >= 1024             ? "unusable: 1024 or more characters"
               : access(here.file.c_str(), F_OK) == 0 ? "cannot be read"
                                                      : "missing";
  return here;
}

void where_json() {
  // Location 2 is the one whose directory is reported, with directory_reason telling how it was
  // picked. A null result means the path was too long, and that reason then replaces the one from
  // the environment.
  owned_text dir(get_conf_file_path(2));
  char cwd[PATH_MAX];
  std::printf("{\"directory\": %s, \"why\": %s, \"working_directory\": %s,\n \"files\": [",
              kor::json(dir.get()).c_str(),
              kor::json(dir ? directory_reason() : "1024 or more characters").c_str(),
              kor::json(getcwd(cwd, sizeof cwd)).c_str());
  // The comma goes before an element and is left out for location 0, so the array has no trailing
  // comma.
  for (int location = 0; location < 3; ++location) {
    location_state here = state_of(location);
    std::printf(
        "%s\n  {\"location\": %d, \"name\": %s, \"file\": %s, \"resolved\": %s, "
        "\"state\": %s}",
        location == 0 ? "" : ",", location, kor::json(location_names[location]).c_str(),
        kor::json(here.file).c_str(),
        here.resolved.empty() ? "null" : kor::json(here.resolved).c_str(),
        kor::json(here.state).c_str());
  }
  owned_text options(get_kor_conf_options_file());
  std::printf("],\n \"suite_options\": {\"file\": %s, \"read\": %s}}\n",
              kor::json(options.get()).c_str(), check_dravik_options_exist() ? "true" : "false");
}

void where(bool json) {
  if (json) {
    where_json();
    return;
  }
  const char* value = std::getenv("KOR_CONF_DIR");
  owned_text dir(get_conf_file_path(2));
  // The two branches differ because without a directory there is no path to print; the raw
  // KOR_CONF_DIR value is shown instead, with empty text standing in for an unset variable, as %s
  // must not get null.
  if (dir) {
    std::printf("configuration directory: %s (%s)\n", dir.get(), directory_reason().c_str());
  } else {
    std::printf("configuration directory: unusable, 1024 or more characters (KOR_CONF_DIR=%s)\n",
                value ? value : "");
  }
  char cwd[PATH_MAX];
  std::printf("working directory: %s\n", getcwd(cwd, sizeof cwd) ? cwd : "(unknown)");
  std::printf("files, read in this order, a later one overriding an earlier one:\n");
  for (int location = 0; location < 3; ++location) {
    location_state here = state_of(location);
    std::printf("  %d %-13s %s%s%s  %s\n", location, location_names[location], here.file.c_str(),
                here.resolved.empty() ? "" : " = ", here.resolved.c_str(), here.state);
  }
  owned_text options(get_kor_conf_options_file());
  std::printf("suite options: %s  %s\n", options ? options.get() : "(path too long)",
              check_dravik_options_exist() ? "read" : "missing or unreadable");
}

// The list as a JSON array: [{"name": ..., "options": [{"name": ..., "value": ...}]}].
void print_list_json() {
  // Starts without a comma and gains one after the first record. With no records the loop is
  // skipped and the output is still a valid empty array, "[" and "]" on separate lines.
  const char* record_separator = "\n ";
  std::printf("[");
  for (const kor_config_parameter* record = startConfigPtr; record; record = record->next) {
    std::printf("%s{\"name\": %s, \"options\": [", record_separator,
                kor::json(record->name).c_str());
    record_separator = ",\n ";
    // The first option is recognised by its address being the head of the record's list, so no
    // flag has to be reset for the next record.
    for (const kor_config_nameval* option = record->options; option; option = option->next) {
      std::printf("%s{\"name\": %s, \"value\": %s}", option == record->options ? "" : ", ",
                  kor::json(option->name).c_str(), kor::json(option->value).c_str());
    }
    std::printf("]}");
  }
  std::printf("\n]\n");
}

void print_list(bool json) {
  // A nonzero result does not stop the command: the message goes to standard error and whatever
  // the list holds is still printed, so a JSON reader gets a complete array.
  int result = create_kor_config_list();
  if (result != 0) {
    std::fprintf(stderr, "kor config list: create_kor_config_list: %d (%s)\n", result,
                 result == 2 ? "no file could be read" : "out of memory");
  }
  if (json) {
    print_list_json();
  } else {
    for (const kor_config_parameter* record = startConfigPtr; record; record = record->next) {
      std::printf("%s\n", record->name);
      for (const kor_config_nameval* option = record->options; option; option = option->next) {
        std::printf("  %s = %s\n", option->name ? option->name : "(unnamed)",
                    shown(option->value).c_str());
      }
    }
  }
  // The list is released before the failure is reported, because kor::fail may not come back here.
  delete_kor_config_list();
  if (result != 0) kor::fail();
}

// ---- which option name decided ------------------------------------------------------------

using dzv::config::device_choice;
using dzv::config::equal_nocase;

// Holds copies, so it outlives the names it was chosen from. An empty why is the mark for "nothing
// applied"; test that and not the name.
struct decision {
  std::string name;
  std::string why;
};

// The first of names that equals wanted, ignoring case, as the readers look a name up.
const std::string* first_named(const std::vector<std::string>& names, std::string_view wanted) {
  // The result points into names, so it is valid while that vector is alive and unchanged. Of two
  // names that differ just in case, the earlier one wins.
  for (const std::string& name : names) {
    if (equal_nocase(name, wanted)) return &name;
  }
  return nullptr;
}

// The device rule (the readers' own, from device_rule.h), told in words: the option names in
// list order, the device, and whether "All" is matched by its first three letters (the list,
// with no device) or whole.
decision decide(const std::vector<std::string>& names, const char* device, bool all_prefix) {
  // Without a device the first All option in list order decides and nothing else is tried. An
  // option named "Allow" is accepted when all_prefix is set and passed over when it is not.
  if (device == nullptr) {
    for (const std::string& name : names) {
      if (all_prefix ? dzv::config::starts_with_nocase(name, "All") : equal_nocase(name, "All")) {
        return {name, all_prefix ? "All, by its first three letters" : "All"};
      }
    }
    return {};
  }
  dzv::config::disk_candidate forms[4];
  // Fills at most the four entries of forms and returns how many apply to this device; entries
  // from count on must not be read.
  std::size_t count = dzv::config::disk_forms(device, forms);
  // Indexed by the form's enumerator value, so a change to that enumeration in device_rule.h needs
  // the same change here.
  static const char* const form_names[] = {"device", "shortened disk name, no slice",
                                           "shortened disk name, no disk and slice",
                                           "shortened disk name, controller"};
  // The outer loop runs over the forms, not the options, so an earlier form wins even if an option
  // matching a later form stands first in the list.
  for (std::size_t i = 0; i < count; ++i) {
    if (const std::string* name = first_named(names, forms[i].name)) {
      return {*name, form_names[static_cast<int>(forms[i].form)]};
    }
  }
  // Reached when no disk form matched. The options are offered in list order and choice keeps
  // pointers into names, which is why the result is copied into the decision before returning.
  device_choice<const std::string*> choice(device);
  for (const std::string& name : names) choice.offer(name, &name);
  const std::string* best = choice.best();
  if (best == nullptr) return {};
  // Indexed by the match class. Entry 0 is empty, which told would read as no option applying, so
  // a real match must have a nonzero class.
  static const char* const match_names[] = {"", "device", "interface", "All"};
  return {*best, match_names[static_cast<int>(choice.class_of(*best))]};
}

std::string told(const decision& d) {
  if (d.why.empty()) return "no option applies";
  return "option " + d.name + " (" + d.why + ")";
}

std::vector<std::string> pair_names(nvlist_t* list) {
  std::vector<std::string> names;
  // A null pair asks for the first one, and null comes back after the last. The names keep the
  // order of the list, on which decide depends when several options match.
  for (nvpair_t* p = nvlist_next_nvpair(list, nullptr); p; p = nvlist_next_nvpair(list, p)) {
    names.emplace_back(nvpair_name(p));
  }
  return names;
}

// What kor config get prints: the two lookups' answers and why each location said what it
// said.
struct lookup_answer {
  // Two separate answers: from_list comes from the merged list, from_files from a fresh reading of
  // the files. They can differ, so both are kept and printed side by side.
  owned_text from_list, from_files;
  std::string list_reason;
  bool no_file = false;
  struct location_answer {
    std::string file, said;
    owned_text value;  // the value the location's file gives, or null
  } locations[3];
};

lookup_answer look_up(const std::string& param, const char* device) {
  lookup_answer a;
  // Builds the global list that the next lookups use. Result 2 means no file could be read, and it
  // is remembered so that say_no_answer can name that cause instead of blaming the parameter.
  int built = create_kor_config_list();
  a.no_file = built == 2;
  a.from_list.reset(get_kor_config_option_val(param.c_str(), device));
  a.list_reason = "no record";
  // The record belongs to the list, so its names are copied into strings and the reason is
  // finished before delete_kor_config_list runs.
  if (const kor_config_parameter* record = get_kor_config_parameter_node(param.c_str())) {
    std::vector<std::string> names;
    for (const kor_config_nameval* o = record->options; o; o = o->next) {
      // Unnamed options are skipped, since a std::string cannot be built from null and decide
      // matches by name.
      if (o->name) names.emplace_back(o->name);
    }
    a.list_reason =
        "record " + std::string(record->name) + ", " + told(decide(names, device, true));
  }
  delete_kor_config_list();
  // Runs after the list is gone: this lookup does not need it.
  a.from_files.reset(get_kor_config_option(param.c_str(), device));
  for (int location = 0; location < 3; ++location) {
    lookup_answer::location_answer& here = a.locations[location];
    here.file = location_file(location);
    // This text stays when the location yields no list for the parameter; otherwise the decision
    // replaces it.
    here.said = "no line for it";
    nvlist_t* list = read_conf_file_nvlist(param.c_str(), location);
    if (list == nullptr) continue;
    // all_prefix is false here and true for the list above, so with no device an option "Allow"
    // can decide in the list but not in a file.
    decision d = decide(pair_names(list), device, false);
    here.said = told(d);
    char* value = nullptr;
    // The value found is owned by the nvlist, hence the copy with strndup before the list is
    // destroyed.
    if (!d.why.empty() && nvlist_lookup_string(list, d.name.c_str(), &value) == 0) {
      // The last option of a line keeps the line's end in the list; the merged answer drops
      // it, and so does this one.
      std::string_view text(value);
      // Removes one line end at most: "10\n" becomes "10", while a newline inside the value stays.
      if (text.ends_with('\n')) text.remove_suffix(1);
      here.value.reset(strndup(text.data(), text.size()));
    }
    kor_cfg_nvlist_destroy(list);
  }
  return a;
}

void print_answer(const std::string& param, const char* device, const lookup_answer& a) {
  std::printf("%s for %s\n", param.c_str(), device ? device : "no device (the All option)");
  std::printf("  list (get_kor_config_option_val):  %-12s %s%s\n", shown(a.from_list.get()).c_str(),
              a.list_reason.c_str(), a.no_file ? "; no file could be read" : "");
  std::printf("  files (get_kor_config_option):     %s\n", shown(a.from_files.get()).c_str());
  for (int location = 0; location < 3; ++location) {
    const lookup_answer::location_answer& here = a.locations[location];
    std::string said = here.said;
    if (here.value) said += " = " + shown(here.value.get());
    std::printf("    %d %-13s %s: %s\n", location, location_names[location], here.file.c_str(),
                said.c_str());
  }
}

void print_answer_json(const std::string& param, const char* device, const lookup_answer& a) {
  std::printf("{\"param\": %s, \"device\": %s,\n", kor::json(param).c_str(),
              kor::json(device).c_str());
  std::printf(" \"list\": {\"value\": %s, \"why\": %s},\n", kor::json(a.from_list.get()).c_str(),
              kor::json(a.list_reason).c_str());
  std::printf(" \"files\": {\"value\": %s, \"locations\": [",
              kor::json(a.from_files.get()).c_str());
  for (int location = 0; location < 3; ++location) {
    const lookup_answer::location_answer& here = a.locations[location];
    std::printf("%s\n  {\"location\": %d, \"name\": %s, \"file\": %s, \"value\": %s, \"why\": %s}",
                location == 0 ? "" : ",", location, kor::json(location_names[location]).c_str(),
                kor::json(here.file).c_str(), kor::json(here.value.get()).c_str(),
                kor::json(here.said).c_str());
  }
  std::printf("]}}\n");
}

// Why neither lookup has an answer, said on standard error.
void say_no_answer(const std::string& param, const char* device, const lookup_answer& a) {
  // Buffered output is pushed out first, so that the answer comes before this message when both
  // streams go to the same place.
  std::fflush(stdout);
  if (a.no_file) {
    std::fprintf(stderr,
                 "kor config get: no configuration file could be read ('kor config where' "
                 "tells which are looked for)\n");
    return;
  }
  std::fprintf(stderr, "kor config get: no option of %s applies to %s\n", param.c_str(),
               device ? device : "no device (the All option)");
}

void get(const std::string& param, const std::string& device_text, output_form form) {
  // An omitted DEVICE arrives as empty text and becomes null, which the lookups take as a request
  // for the All option.
  const char* device = device_text.empty() ? nullptr : device_text.c_str();
  lookup_answer a = look_up(param, device);
  // With --value the files' answer alone counts. If the list has a value and the files have none,
  // this form fails, while the text and JSON forms print both and succeed.
  if (form == output_form::value) {
    // One answer for a script: the files' (a later file overriding an earlier one).
    if (!a.from_files) {
      say_no_answer(param, device, a);
      kor::fail();
    }
    std::printf("%s\n", a.from_files.get());
    return;
  }
  if (form == output_form::json)
    print_answer_json(param, device, a);
  else
    print_answer(param, device, a);
  // Checked after printing, so the reasons for each location are shown even when the command ends
  // in failure.
  if (!a.from_list && !a.from_files) {
    say_no_answer(param, device, a);
    kor::fail();
  }
}

void entries(const std::string& param, bool json) {
  // The count is printed as it comes, so 0 is an answer here and not a failure.
  int count = get_kor_config_option_entries_count(param.c_str());
  if (json)
    std::printf("{\"param\": %s, \"entries\": %d}\n", kor::json(param).c_str(), count);
  else
    std::printf("%d\n", count);
}

void param_value(const std::string& param, const std::string& option, int index, bool raw) {
  // The index counts the parameter's lines from 0, so index 1 asks for its second line. The
  // returned text is owned here and freed on return.
  owned_text value(get_kor_config_param(param.c_str(), option.c_str(), index));
  if (!value) {
    std::fprintf(stderr, "kor config param: %s has no %s on its line %d\n", param.c_str(),
                 option.c_str(), index);
    kor::fail();
  }
  std::printf("%s\n", raw ? value.get() : shown(value.get()).c_str());
}

void suite_option(const std::string& key) {
  char* value = nullptr;
  owned_text file(get_kor_conf_options_file());
  // Here 0 means that the key was not found, the reverse of create_kor_config_list, where 0 is
  // success.
  if (get_dravik_option(key.c_str(), &value) == 0) {
    std::fprintf(stderr, "kor option: %s: not set in %s\n", key.c_str(),
                 file ? file.get() : "(path too long)");
    kor::fail(1);
  }
  // Takes ownership of the text the library stored in value, so it is freed after printing.
  owned_text owned(value);
  std::printf("%s\n", owned.get());
}

void install_config(CLI::App& app) {
  CLI::App* config = app.add_subcommand("config", "the test configuration, dravik.conf");
  config->require_subcommand(1);
  kor::example(config, "KOR_CONF_DIR=/tmp/conf kor config get disktest c1t0d0s3",
               "/tmp/conf/dravik.conf with a disktest line");

  struct parsed_args {
    std::string param, device, option;
    int index = 0;
    bool json = false, value = false;
  };
  // Static because the options keep references to these fields and the callbacks run after
  // install_config has returned. Subcommands share fields: OPTION of "config param" and KEY of
  // "option" both fill args.option, which works as long as one command runs per process.
  static parsed_args args;
  CLI::App* where_cmd =
      config->add_subcommand("where", "the three locations, which files are read, and why");
  where_cmd->add_flag("--json", args.json, "the locations as one JSON record");
  where_cmd->callback([] { where(args.json); });
  kor::example(where_cmd, "kor config where");
  CLI::App* list_cmd = config->add_subcommand("list", "the merged configuration list");
  list_cmd->add_flag("--json", args.json, "the records as a JSON array");
  list_cmd->callback([] { print_list(args.json); });
  kor::example(list_cmd, "kor config list", "a dravik.conf where 'kor config where' looks for one");

  CLI::App* get_cmd = config->add_subcommand(
      "get", "the option that applies to DEVICE, from the list and from the files");
  get_cmd->add_option("PARAM", args.param, "parameter name")->required();
  get_cmd->add_option("DEVICE", args.device, "device name (none: the All option)");
  auto* get_json = get_cmd->add_flag("--json", args.json, "the answer as one JSON record");
  // CLI11 rejects --value together with --json, so form_of is not given both flags by this
  // subcommand.
  get_cmd->add_flag("--value", args.value, "only the value (the files' answer)")
      ->excludes(get_json);
  get_cmd->callback([] { get(args.param, args.device, form_of(args.json, args.value)); });
  kor::example(get_cmd, "kor config get nictest nic2 --value",
               "a dravik.conf where 'kor config where' looks for one, with a nictest line");

  CLI::App* entries_cmd = config->add_subcommand("entries", "how many lines PARAM has");
  entries_cmd->add_option("PARAM", args.param, "parameter name")->required();
  entries_cmd->add_flag("--json", args.json, "the count as a JSON record");
  entries_cmd->callback([] { entries(args.param, args.json); });
  kor::example(entries_cmd, "kor config entries slots");

  CLI::App* param_cmd =
      config->add_subcommand("param", "the value of OPTION on PARAM's line number INDEX");
  param_cmd->add_option("PARAM", args.param, "parameter name")->required();
  param_cmd->add_option("OPTION", args.option, "option name")->required();
  // The range check runs while parsing, so param_value is not called with a negative index.
  param_cmd->add_option("INDEX", args.index, "line of the parameter, from 0")
      ->required()
      ->check(kor::whole_number(0, INT_MAX));
  param_cmd->add_flag("--value", args.value, "the value as it is, not quoted");
  param_cmd->callback([] { param_value(args.param, args.option, args.index, args.value); });
  kor::example(param_cmd, "kor config param slots speed 1 --value",
               "a dravik.conf where 'kor config where' looks for one, with two slots lines");

  CLI::App* option_cmd = app.add_subcommand("option", "a key of the suite options file");
  option_cmd->add_option("KEY", args.option, "key")->required();
  option_cmd->callback([] { suite_option(args.option); });
  kor::example(option_cmd, "kor option timeout",
               "a dravik_options.conf with a timeout key in the configuration directory");
}

}  // namespace

KOR_COMMANDS(install_config);
