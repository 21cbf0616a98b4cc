// kor hash: fills a table of a chosen number of buckets, looks keys up, and shows the chains.
#include <dazuzoveda/hash_map.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command.h"

namespace {

struct parsed_options {
  int buckets = 8;
  std::vector<std::string> pairs, finds;
  bool value = false;  // only the values found, one a line
  bool json = false;   // everything as one JSON record
};

// What the pairs and keys gave, for the JSON record.
struct hash_record {
  std::vector<std::string> stored, found;
};

int length(const std::string& text) { return static_cast<int>(text.size()); }

// False when the pair was not stored (said on standard error); the key goes to stored.
bool insert_pair(hash_table* table, const std::string& pair, bool quiet,
                 std::vector<std::string>& stored) {
  const std::size_t eq = pair.find('=');
  const std::string key = pair.substr(0, eq), value = pair.substr(eq + 1);
  // The value is stored with its terminating zero, so that a lookup can print it.
  const int result = insert_hash(table, key.data(), length(key), value.c_str(), length(value) + 1);
  if (result != 0) {
    kor::complain("kor hash: insert '%s': %d (%s)\n", key.c_str(), result, std::strerror(errno));
    return false;
  }
  if (!quiet) std::printf("insert %s: stored\n", key.c_str());
  stored.push_back(kor::json(key));
  return true;
}

// False when the key is not in the table (said on standard error; with --value its line
// is the empty line, so that every key keeps its place). The answer goes to found as a JSON
// record.
bool find_key(hash_table* table, const std::string& key, kor::output_form form,
              std::vector<std::string>& found) {
  const bool value_only = form == kor::output_form::value;
  const char* value = find_hash(table, key.data(), length(key));
  found.push_back("{\"key\": " + kor::json(key) + ", \"value\": " + kor::json(value) + "}");
  if (form == kor::output_form::json) {
    if (value == nullptr) kor::complain("kor hash: find '%s': not found\n", key.c_str());
    return value != nullptr;
  }
  if (value == nullptr) {
    if (value_only) std::printf("%s\n", kor::missing_answer);
    kor::complain("kor hash: find '%s': not found\n", key.c_str());
    return false;
  }
  if (value_only)
    std::printf("%s\n", value);
  else
    std::printf("find %s: %s\n", key.c_str(), value);
  return true;
}

// Walks the records as a caller may: each bucket's chain, newest key first.
void print_chains(const hash_table* table) {
  for (int b = 0; b < table->size; ++b) {
    if (table->buckets[b] == nullptr) continue;
    std::printf("bucket %d:", b);
    for (const list_node* n = table->buckets[b]; n != nullptr; n = n->next)
      std::printf(" %.*s", n->entry->key_len, n->entry->key);
    std::printf("\n");
  }
}

// The chains as JSON: [{"bucket": 3, "keys": [newest, ...]}, ...], empty buckets left out.
std::string chains_json(const hash_table* table) {
  std::string out = "[";
  for (int b = 0; b < table->size; ++b) {
    if (table->buckets[b] == nullptr) continue;
    out += std::string(out.size() > 1 ? ", " : "") + "{\"bucket\": " + std::to_string(b) +
           ", \"keys\": [";
    for (const list_node* n = table->buckets[b]; n != nullptr; n = n->next) {
      out += std::string(n == table->buckets[b] ? "" : ", ") +
             kor::json(std::string(n->entry->key, static_cast<std::size_t>(n->entry->key_len)));
    }
    out += "]}";
  }
  return out + "]";
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

void run(const parsed_options& o) {
  const kor::output_form form = kor::form_of(o.json, o.value);
  std::unique_ptr<hash_table, decltype(&destroy_hash)> table(create_hash(o.buckets), &destroy_hash);
  if (!table) {
    std::fprintf(stderr, "kor hash: create_hash(%d): %s\n", o.buckets, std::strerror(errno));
    kor::fail(1);
  }
  bool all = true;
  hash_record record;
  for (const std::string& pair : o.pairs) {
    all = insert_pair(table.get(), pair, form != kor::output_form::text, record.stored) && all;
  }
  for (const std::string& key : o.finds) {
    all = find_key(table.get(), key, form, record.found) && all;
  }
  if (form == kor::output_form::json) {
    std::printf("{\"buckets\": %d, \"stored\": [%s], \"found\": [%s], \"chains\": %s}\n", o.buckets,
                joined(record.stored).c_str(), joined(record.found).c_str(),
                chains_json(table.get()).c_str());
  } else if (form == kor::output_form::text) {
    print_chains(table.get());
  }
  if (!all) kor::fail();
}

const CLI::Validator key_value(
    [](std::string& text) {
      return text.find('=') == std::string::npos ? "'" + text + "' is not KEY=VALUE"
                                                 : std::string();
    },
    "KEY=VALUE");

void install_hash(CLI::App& app) {
  auto options = std::make_shared<parsed_options>();
  CLI::App* cmd =
      app.add_subcommand("hash", "insert KEY=VALUE pairs, look keys up, show every bucket's chain");
  cmd->add_option("--buckets", options->buckets, "number of buckets (default 8)")
      ->check(kor::whole_number(0, INT_MAX));
  cmd->add_option("PAIRS", options->pairs, "pairs to insert, in order")->check(key_value);
  cmd->add_option("--find", options->finds, "keys to look up after inserting");
  kor::with_json_or_value(
      cmd, options->json, options->value,
      "print only the values, one line per key looked up (empty for a key not found)");
  kor::example(cmd, "kor hash --buckets 4 disk=c0t0d0 nic=e1000g0 --find disk --value");
  cmd->callback([options] { run(*options); });
}

}  // namespace

KOR_COMMANDS(install_hash);
