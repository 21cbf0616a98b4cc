// The three readers of dravik.conf: the configuration list, name-value lists and direct
// queries, on the same fixture files, and what each makes of the same lines.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config_fixture.h"
#include "dazuzoveda/config.h"
#include "util/config/config_format.h"

namespace {

using dzv::test::ConfTree;
using dzv::test::CountPauses;
using dzv::test::FailAllocations;

std::string escaped(const char* text) {
  if (text == nullptr) return "(null)";
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '\n') {
      out += "\\n";
    } else if (*c == '\t') {
      out += "\\t";
    } else {
      out += *c;
    }
  }
  return out;
}

// Takes ownership of a malloc'd result.
std::string taken(char* text) {
  std::string out = text ? text : "-";
  std::free(text);
  return out;
}

// The configuration list's record for param: "name: option=value ...".
std::string record_view(const char* param) {
  const kor_config_parameter* record = get_kor_config_parameter_node(param);
  if (record == nullptr) return "-";
  std::string out = std::string(record->name) + ":";
  for (const kor_config_nameval* o = record->options; o != nullptr; o = o->next) {
    out += " " + (o->name ? escaped(o->name) : std::string("(unnamed)")) + "=" + escaped(o->value);
  }
  return out;
}

// Every record name of the list, in order.
std::string record_names() {
  std::string out;
  for (const kor_config_parameter* r = startConfigPtr; r != nullptr; r = r->next) {
    out += (out.empty() ? "" : " ") + std::string(r->name);
  }
  return out;
}

// A name-value list (released here): "name=value ..."; "-" for none.
std::string pairs_view(nvlist_t* list) {
  if (list == nullptr) return "-";
  std::string out;
  for (nvpair_t* p = nvlist_next_nvpair(list, nullptr); p; p = nvlist_next_nvpair(list, p)) {
    char* value = nullptr;
    EXPECT_EQ(nvlist_lookup_string(list, nvpair_name(p), &value), 0);
    out += (out.empty() ? "" : " ") + escaped(nvpair_name(p)) + "=" + escaped(value);
  }
  kor_cfg_nvlist_destroy(list);
  return out.empty() ? "(empty)" : out;
}

// The direct queries' view of param: "entries option=value of entry 0".
std::string query_view(const char* param, const char* option) {
  int count = get_kor_config_option_entries_count(param);
  return std::to_string(count) + " " + option + "=" +
         escaped(taken(get_kor_config_param(param, option, 0)).c_str());
}

struct ListSession {
  ListSession() { delete_kor_config_list(); }
  ~ListSession() { delete_kor_config_list(); }
};

// The same beta rule for both readers: the list is built from the space form, then the file
// is rewritten in the tab form the direct queries read.
void list_and_files(const ConfTree& tree, const std::string& rule) {
  tree.write(2, "beta " + rule + "\n");
  tree.write(0, "");
  ASSERT_EQ(create_kor_config_list(), 0);
  tree.write(2, "beta\t" + rule + "\n");
}

// ---- the same lines through the three readers ---------------------------------------------

struct LineCase {
  const char* what;
  const char* file;
  const char* param;
  const char* option;  // what the direct queries ask of entry 0
  const char* list;    // the configuration list's record for param
  const char* pairs;   // parseConfigFile for param
  const char* query;   // entries of param, and option's value on entry 0
};

const LineCase kLineCases[] = {
    {"comment line after blanks", "  # beta\tx=1\n", "# beta", "x", "-", "x=1\\n", "1 x=1"},
    {"# later in the line", "beta\tx=1#y=2\n", "beta", "x", "beta: x=1#y=2", "x=1", "1 x=1"},
    {"# after a run of #", "beta\tx=1##y=2 #z\n", "beta", "x", "beta: x=1##y=2", "x=1", "1 x=1"},
    {"space before the first tab", "beta x=1\ty=2\n", "beta", "x", "beta: x=1 y=2", "-",
     "1 x=1\\ty=2"},
    {"leading tab, no other tab", "\tbeta x=1\n", "beta", "x", "beta: x=1", "x=1\\n", "0 x=-"},
    {"name in other case", "Beta\tx=1\n", "beta", "x", "-", "x=1\\n", "1 x=1"},
    {"longer name", "betamax\tx=1\n", "beta", "x", "betamax: x=1", "-", "1 x=-"},
    {"blanks in the option list", "beta\tx = 1 , y = 2\n", "beta", "x", "beta: =", "x=1 y=2\\n",
     "1 x= 1 "},
    {"second item", "beta\tx=1,y=2\n", "beta", "y", "beta: x=1 y=2", "x=1 y=2\\n", "1 y=2"},
    {"third item", "beta\tx=1,y=2,z=3\n", "beta", "z", "beta: x=1 y=2 z=3", "x=1 y=2 z=3\\n",
     "1 z=-"},
    {"no = in the option list", "beta\thello world\n", "beta", "x",
     "beta: (unnamed)=hello world\\n", "beta=hello world\\n", "1 x=-"},
    {"name and newline only", "beta\n", "beta", "x", "-", "-", "1 x=-"},
    {"empty value at the end", "beta\tx=\n", "beta", "x", "beta: x=", "x=\\n", "1 x="},
};

class Readers : public ::testing::Test {
 protected:
  ConfTree tree;
  ListSession session;
};

TEST_F(Readers, ListReaderOnTheFixtureLines) {
  for (const LineCase& c : kLineCases) {
    tree.write(2, c.file);
    delete_kor_config_list();
    ASSERT_EQ(create_kor_config_list(), 0) << c.what;
    EXPECT_EQ(record_view(c.param), c.list) << c.what;
  }
}

TEST_F(Readers, NameValueReaderOnTheFixtureLines) {
  for (const LineCase& c : kLineCases) {
    tree.write(2, c.file);
    EXPECT_EQ(pairs_view(parseConfigFile(tree.file(2).c_str(), c.param)), c.pairs) << c.what;
  }
}

TEST_F(Readers, DirectQueriesOnTheFixtureLines) {
  for (const LineCase& c : kLineCases) {
    tree.write(2, c.file);
    EXPECT_EQ(query_view(c.param, c.option), c.query) << c.what;
  }
}

// A line longer than a piece goes on in the next piece, read as a line of its own: which
// parameter the continuation "zeta\ty=2" starts, for a line whose first part has n bytes.
struct PieceCase {
  std::size_t first_part;
  const char* list_and_queries;  // pieces of 1023 bytes
  const char* pairs;             // pieces of 2047 bytes
};

const PieceCase kPieceCases[] = {
    {1022, "eta", "-"},    {1023, "zeta", "-"},     {1024, "azeta", "-"},
    {2046, "zeta", "eta"}, {2047, "azeta", "zeta"},
};

TEST_F(Readers, LongLinesGoOnInTheNextPiece) {
  const char* names[] = {"zeta", "eta", "azeta"};
  for (const PieceCase& c : kPieceCases) {
    std::string first = "beta\tx=";
    first += std::string(c.first_part - first.size(), 'a');
    tree.write(2, first + "zeta\ty=2\n");
    delete_kor_config_list();
    ASSERT_EQ(create_kor_config_list(), 0);
    std::string list = "-", queries = "-", pairs = "-";
    for (const char* name : names) {
      if (get_kor_config_parameter_node(name) != nullptr) list = name;
      if (get_kor_config_option_entries_count(name) == 1) queries = name;
      if (nvlist_t* found = parseConfigFile(tree.file(2).c_str(), name)) {
        pairs = name;
        kor_cfg_nvlist_destroy(found);
      }
    }
    EXPECT_EQ(list, c.list_and_queries) << c.first_part;
    EXPECT_EQ(queries, c.list_and_queries) << c.first_part;
    EXPECT_EQ(pairs, c.pairs) << c.first_part;
  }
}

// ---- locations ------------------------------------------------------------------------------

TEST(Locations, RelativeLocationsFromTheWorkingDirectory) {
  ConfTree tree;
  EXPECT_EQ(taken(get_conf_file_path(0)), "../../lib/conf");
  EXPECT_EQ(taken(get_conf_file_path(1)), "../../lib/conf/manufacturing");
  EXPECT_EQ(taken(get_conf_file_path(2)), tree.dir(2));
  EXPECT_EQ(taken(get_conf_file_path(-5)), tree.dir(2));
  EXPECT_EQ(does_conf_file_exist(0), 0);
  EXPECT_EQ(does_conf_file_exist(1), 0);
  tree.write(0, "alpha\tAll=1\n");
  EXPECT_EQ(does_conf_file_exist(0), 1);
  EXPECT_EQ(does_conf_file_exist(7), 1) << "any other mode is location 0";
  EXPECT_EQ(does_conf_file_exist(1), 0);
  tree.write(1, "alpha\tAll=1\n");
  EXPECT_EQ(does_conf_file_exist(1), 1);
  EXPECT_EQ(does_conf_file_exist(2), 0);
  tree.write(2, "alpha\tAll=1\n");
  EXPECT_EQ(does_conf_file_exist(2), 2) << "a directory from KOR_CONF_DIR";
}

TEST(Locations, VariableIsReadAtEveryCall) {
  ConfTree first, second;
  first.write(2, "alpha\tAll=first\n");
  second.write(2, "alpha\tAll=second\n");
  setenv("KOR_CONF_DIR", first.dir(2).c_str(), 1);
  EXPECT_EQ(taken(get_kor_config_option("alpha", nullptr)), "first");
  setenv("KOR_CONF_DIR", second.dir(2).c_str(), 1);
  EXPECT_EQ(taken(get_kor_config_option("alpha", nullptr)), "second");
}

TEST(Locations, DefaultDirectoryInTheSandbox) {
  dzv::test::in_sandbox([] {
    unsetenv("KOR_CONF_DIR");
    dzv::test::remove_tree("/etc/dravik");
    EXPECT_EQ(taken(get_conf_file_path(2)), "/etc/dravik/conf");
    EXPECT_EQ(taken(get_conf_file_path(7)), "/etc/dravik/conf");
    EXPECT_EQ(does_conf_file_exist(2), 0);
    EXPECT_EQ(create_kor_config_list(), 2);
    EXPECT_EQ(startConfigPtr, nullptr);

    dzv::test::write_file("/etc/dravik/conf/dravik.conf", "alpha\tAll=installed\n");
    EXPECT_EQ(does_conf_file_exist(2), 1);
    setenv("KOR_CONF_DIR", "/etc/dravik/conf", 1);
    EXPECT_EQ(does_conf_file_exist(2), 1) << "the default named by the variable is still 1";
    EXPECT_EQ(taken(get_kor_config_option("alpha", nullptr)), "installed");
    EXPECT_EQ(create_kor_config_list(), 0);
    EXPECT_EQ(record_view("alpha"), "alpha: All=installed");
    delete_kor_config_list();
  });
}

// KOR_CONF_DIR values that are not usable fall back to /etc/dravik/conf.
TEST(Locations, UnusableVariableFallsBackToTheDefault) {
  dzv::test::in_sandbox([] {
    dzv::test::write_file("/etc/dravik/conf/dravik.conf", "alpha\tAll=installed\n");
    dzv::test::write_file("/tmp/locked/dravik.conf", "alpha\tAll=locked\n");
    chmod("/tmp/locked", 0300);
    dzv::test::become_nobody();
    for (const char* value : {"", "/tmp/missing", "/tmp/locked"}) {
      setenv("KOR_CONF_DIR", value, 1);
      EXPECT_EQ(taken(get_conf_file_path(2)), "/etc/dravik/conf") << '"' << value << '"';
      EXPECT_EQ(does_conf_file_exist(2), 1) << value;
      EXPECT_EQ(taken(get_kor_config_option("alpha", nullptr)), "installed") << value;
    }
  });
}

// A directory of n characters made of nested components under /tmp.
std::string long_dir(std::size_t n) {
  std::string dir = "/tmp/";
  while (dir.size() < n) {
    std::size_t part = std::min<std::size_t>(200, n - dir.size());
    if (part > 1) {
      dir += std::string(part - 1, 'd') + "/";
    } else {
      dir += "e";
    }
  }
  if (dir.back() == '/') dir.back() = 'f';
  return dir;
}

TEST(Locations, PathLimitOf1024Bytes) {
  dzv::test::in_sandbox([] {
    dzv::test::write_file("/etc/dravik/conf/dravik.conf", "alpha\tAll=installed\n");
    // One directory up from the working directory, where readConfigParamNVlist looks last.
    dzv::test::write_file("/tmp/tree/lib/conf/dravik.conf", "alpha\tAll=up\n");
    dzv::test::make_dirs("/tmp/tree/here");
    ASSERT_EQ(chdir("/tmp/tree/here"), 0);
    for (std::size_t n : {1011u, 1012u, 1023u, 1024u}) {
      std::string dir = long_dir(n);
      ASSERT_EQ(dir.size(), n);
      dzv::test::write_file(dir + "/dravik.conf", "alpha\tAll=long\n");
      setenv("KOR_CONF_DIR", dir.c_str(), 1);
      // The directory is readable, so it is the configuration directory even when too long.
      EXPECT_EQ(taken(get_conf_file_path(2)), n < 1024 ? dir : "-") << n;
      bool usable = n < 1012;
      EXPECT_EQ(does_conf_file_exist(2), usable ? 2 : 0) << n;
      EXPECT_EQ(taken(get_kor_config_option("alpha", nullptr)), usable ? "long" : "-") << n;
      EXPECT_EQ(get_kor_config_option_entries_count("alpha"), usable ? 1 : 0) << n;
      EXPECT_EQ(create_kor_config_list(), usable ? 0 : 2) << n;
      delete_kor_config_list();
      // An unusable path ends the search at once: the relative files are not tried.
      EXPECT_EQ(pairs_view(readConfigParamNVlist("alpha")), usable ? "All=long\\n" : "-") << n;
    }
  });
}

// A file that the process may not read is passed over, by every reader alike.
TEST(Precedence, UnreadableFileIsPassedOver) {
  dzv::test::in_sandbox([] {
    unsetenv("KOR_CONF_DIR");
    dzv::test::write_file("/etc/dravik/conf/dravik.conf", "beta\tx=9,All=b\n", 0200);
    dzv::test::write_file("/tmp/tree/lib/conf/dravik.conf", "beta\tx=1,All=a\n");
    dzv::test::make_dirs("/tmp/tree/run/here");
    dzv::test::make_dirs("/tmp/elsewhere/run/here");
    ASSERT_EQ(chdir("/tmp/tree/run/here"), 0);
    dzv::test::become_nobody();
    EXPECT_EQ(does_conf_file_exist(2), 0);
    EXPECT_EQ(read_conf_file_nvlist("beta", 2), nullptr);
    EXPECT_EQ(parseConfigFile("/etc/dravik/conf/dravik.conf", "beta"), nullptr);
    EXPECT_EQ(create_kor_config_list(), 0);
    EXPECT_EQ(record_view("beta"), "beta: x=1 All=a");
    delete_kor_config_list();
    EXPECT_EQ(taken(get_kor_config_option("beta", nullptr)), "a");
    EXPECT_EQ(get_kor_config_option_entries_count("beta"), 1);
    EXPECT_EQ(taken(get_kor_config_param("beta", "x", 0)), "1");
    EXPECT_EQ(readConfigParamNVlist("beta"), nullptr) << "one directory up holds no file";
    ASSERT_EQ(chdir("/tmp/tree/run"), 0);
    EXPECT_EQ(pairs_view(readConfigParamNVlist("beta")), "x=1 All=a\\n");
    ASSERT_EQ(chdir("/tmp/elsewhere/run/here"), 0);  // no relative files here
    EXPECT_EQ(create_kor_config_list(), 2) << "none could be read";
    EXPECT_EQ(startConfigPtr, nullptr);
    EXPECT_EQ(get_kor_config_option_entries_count("beta"), 0);
    EXPECT_EQ(get_kor_config_param("beta", "x", 0), nullptr);
  });
}

TEST(Locations, NoMemoryForTheDirectory) {
  ConfTree tree;
  tree.write(0, "alpha\tAll=1\n");
  tree.write(2, "alpha\tAll=1\n");
  for (int mode : {0, 2}) {
    FailAllocations fail(1, 10);
    EXPECT_EQ(get_conf_file_path(mode), nullptr) << mode;
    EXPECT_EQ(does_conf_file_exist(mode), 0) << mode;
  }
}

TEST(Locations, DeleteSpacesKeepsTheNewline) {
  char text[] = "a b\tc\n";
  dzv::config::deleteSpaces(text);
  EXPECT_STREQ(text, "abc\n");
  char blanks[] = " \t \t";
  dzv::config::deleteSpaces(blanks);
  EXPECT_STREQ(blanks, "");
  dzv::config::deleteSpaces(nullptr);
}

// ---- precedence across the three locations ----------------------------------------------

TEST(Precedence, ListMergesLaterFilesOverEarlierOnes) {
  ConfTree tree;
  ListSession session;
  tree.write(0, "beta x=1 y=1\ngamma All=0\n");
  tree.write(1, "delta All=1\nbeta y=2\n");
  tree.write(2, "beta x=9\n");
  EXPECT_EQ(create_kor_config_list(), 0);
  EXPECT_EQ(record_names(), "beta gamma delta");
  EXPECT_EQ(record_view("beta"), "beta: x=9 y=2");
  // Building again merges the files into the list once more: nothing new appears.
  EXPECT_EQ(create_kor_config_list(), 0);
  EXPECT_EQ(record_names(), "beta gamma delta");
  EXPECT_EQ(record_view("beta"), "beta: x=9 y=2");
}

TEST(Precedence, ListWithNoReadableFileIsUnchanged) {
  ConfTree tree;
  ListSession session;
  EXPECT_EQ(create_kor_config_list(), 2);
  EXPECT_EQ(startConfigPtr, nullptr);
  tree.write(2, "");
  EXPECT_EQ(create_kor_config_list(), 0) << "an empty file is read";
  EXPECT_EQ(startConfigPtr, nullptr);
}

TEST(Precedence, FileLookupTakesTheLastFileThatGivesAValue) {
  ConfTree tree;
  tree.write(0, "beta\tAll=slow,c0t0d0=zero\n");
  tree.write(2, "beta\tAll=fast\n");
  EXPECT_EQ(taken(get_kor_config_option("beta", nullptr)), "fast");
  tree.write(2, "beta\tnic0=fast\n");
  EXPECT_EQ(taken(get_kor_config_option("beta", nullptr)), "slow") << "location 2 gives none";
  EXPECT_EQ(taken(get_kor_config_option("beta", "c0t0d0s0")), "zero");
  EXPECT_EQ(taken(get_kor_config_option("beta", "nic0")), "fast");
  tree.write(1, "beta\tAll=manufacturing\n");
  EXPECT_EQ(taken(get_kor_config_option("beta", nullptr)), "manufacturing");
}

TEST(Precedence, FirstListFromTheInstalledFileThenOneDirectoryUp) {
  ConfTree tree;
  // One directory up from the working directory: ROOT/run/lib/conf.
  std::string up = tree.root() + "/run/lib/conf";
  dzv::test::write_file(up + "/dravik.conf", "beta\tx=general\n");
  EXPECT_EQ(pairs_view(readConfigParamNVlist("beta")), "x=general\\n");
  dzv::test::write_file(up + "/manufacturing/dravik.conf", "beta\tx=manufacturing\n");
  EXPECT_EQ(pairs_view(readConfigParamNVlist("beta")), "x=manufacturing\\n");
  tree.write(0, "beta\tx=location0\n");
  tree.write(2, "gamma\tx=installed\n");
  EXPECT_EQ(pairs_view(readConfigParamNVlist("beta")), "x=manufacturing\\n");
  tree.write(2, "beta\tx=installed\n");
  EXPECT_EQ(pairs_view(readConfigParamNVlist("beta")), "x=installed\\n");
  EXPECT_EQ(readConfigParamNVlist(nullptr), nullptr);
}

TEST(Precedence, QueriesTakeTheLastFile) {
  ConfTree tree;
  tree.write(0, "beta\tx=1\nbeta\tx=2\nbeta\tx=3\n");
  EXPECT_EQ(get_kor_config_option_entries_count("beta"), 3);
  tree.write(2, "beta\tx=9\n");
  EXPECT_EQ(get_kor_config_option_entries_count("beta"), 1) << "counts are not added";
  EXPECT_EQ(taken(get_kor_config_param("beta", "x", 0)), "9");
  EXPECT_EQ(taken(get_kor_config_param("beta", "x", 2)), "3") << "location 2 gives none";
  tree.write(2, "gamma\tx=9\n");
  EXPECT_EQ(get_kor_config_option_entries_count("beta"), 0);
  EXPECT_EQ(taken(get_kor_config_param("beta", "x", 0)), "1");
}

// ---- the configuration list ------------------------------------------------------------

struct ListCase {
  const char* what;
  const char* file;
  const char* param;
  const char* record;
};

const ListCase kListCases[] = {
    {"options add up in order", "beta x=1,y=2\nbeta y=3 z=4\n", "beta", "beta: x=1 y=3 z=4"},
    {"a shorter name joins the longer record", "betamax x=1\nbeta y=2\n", "beta",
     "betamax: x=1 y=2"},
    {"a longer name makes its own record", "betamax x=1\nbetamaxi y=2\n", "betamaxi",
     "betamaxi: y=2"},
    {"the first record in list order, not in name order", "betaz x=1\nbetaa y=2\nbeta z=3\n",
     "betaz", "betaz: x=1 z=3"},
    {"a name keeps joining the record it first joined",
     "betamax x=1\nbeta y=2\nbetamaxi z=3\nbeta w=4\nbet v=5\n", "beta",
     "betamax: x=1 y=2 w=4 v=5"},
    {"names differ in case", "Beta x=1\nbeta y=2\n", "beta", "beta: y=2"},
    {"tab and newline only", "beta\t\n", "beta", "beta: (unnamed)=\\n"},
    {"text without = replaces the first value", "beta x=1\nbeta hello world\n", "beta",
     "beta: x=hello world\\n"},
    {"# and comment words are ignored", "beta x=1 # note y=2\n", "beta", "beta: x=1 y=2"},
    {"indented comment", "   # beta x=1\n", "beta", "-"},
    {"empty name, empty value, = in a value", "beta =5 x= y=a=b\n", "beta", "beta: =5 x= y=a=b"},
    {"option name cut to 99 characters",
     "beta n123456789n123456789n123456789n123456789n123456789n123456789n123456789n123456789"
     "n123456789n12345678ABC=1\n",
     "beta",
     "beta: n123456789n123456789n123456789n123456789n123456789n123456789n123456789n123456789"
     "n123456789n12345678=1"},
};

TEST(ConfigList, BuildsRecordsFromTheLines) {
  ConfTree tree;
  ListSession session;
  for (const ListCase& c : kListCases) {
    tree.write(2, c.file);
    delete_kor_config_list();
    ASSERT_EQ(create_kor_config_list(), 0) << c.what;
    EXPECT_EQ(record_view(c.param), c.record) << c.what;
  }
}

// Many names that are prefixes of one another, against a plain model of the rules: a line
// joins the first record, in list order, whose name begins with the line's name; an option
// replaces the value of the same name or is added at the end. The names are short, or share
// a stem of 15 characters so that they differ on both sides of the 16th; records gather up to
// 14 options; and a second build merges the same file into the list once more.
TEST(ConfigList, JoiningRuleOnManyNames) {
  ConfTree tree;
  ListSession session;
  struct Shape {
    std::string stem;
    int builds;
  };
  for (const Shape& shape : {Shape{"", 1}, Shape{std::string(15, 'a'), 1}, Shape{"", 2},
                             Shape{std::string(14, 'b'), 2}}) {
    std::mt19937 random(7);
    auto word = [&](int longest) {
      std::string w;
      int size = 1 + static_cast<int>(random() % static_cast<unsigned>(longest));
      for (int i = 0; i < size; ++i) w += "ab"[random() % 2];
      return w;
    };
    struct Record {
      std::string name;
      std::vector<std::pair<std::string, std::string>> options;
    };
    std::vector<Record> model;
    std::string text;
    for (int line = 0; line < 3000; ++line) {
      std::string name = shape.stem + word(5), option = word(3), value = std::to_string(line);
      text += name + " " + option + "=" + value + "\n";
    }
    for (int build = 0; build < shape.builds; ++build) {
      std::istringstream lines(text);
      std::string name, option, value;
      while (std::getline(lines, name, ' ') && std::getline(lines, option, '=') &&
             std::getline(lines, value)) {
        auto record = std::find_if(model.begin(), model.end(),
                                   [&](const Record& r) { return r.name.starts_with(name); });
        if (record == model.end()) record = model.insert(model.end(), Record{name, {}});
        auto known = std::find_if(record->options.begin(), record->options.end(),
                                  [&](const auto& o) { return o.first == option; });
        if (known != record->options.end()) {
          known->second = value;
        } else {
          record->options.emplace_back(option, value);
        }
      }
    }
    tree.write(2, text);
    delete_kor_config_list();
    for (int build = 0; build < shape.builds; ++build) ASSERT_EQ(create_kor_config_list(), 0);
    const kor_config_parameter* record = startConfigPtr;
    for (const Record& expected : model) {
      ASSERT_NE(record, nullptr);
      std::string want = expected.name + ":";
      for (const auto& [name, value] : expected.options) want += " " + name + "=" + value;
      std::string got = std::string(record->name) + ":";
      for (const kor_config_nameval* o = record->options; o != nullptr; o = o->next) {
        got += " " + std::string(o->name) + "=" + o->value;
      }
      EXPECT_EQ(got, want) << "stem " << shape.stem.size() << ", builds " << shape.builds;
      record = record->next;
    }
    EXPECT_EQ(record, nullptr);
  }
}

// Two records of a hundred thousand and more options, whose index outgrows a table of
// small memory many times over while lines wait ahead of their merge: every option in the
// order it first came, with the last value it was given, each record's apart from the other's.
TEST(ConfigList, RecordsOfManyOptions) {
  ConfTree tree;
  ListSession session;
  struct Record {
    std::vector<std::string> order;
    std::map<std::string, std::string> values;
    void give(const std::string& name, const std::string& value) {
      if (values.insert_or_assign(name, value).second) order.push_back(name);
    }
    std::string view(const std::string& record_name) const {
      std::string text = record_name + ":";
      for (const std::string& name : order) text += " " + name + "=" + values.at(name);
      return text;
    }
  };
  Record beta, gamma;
  std::string text;
  for (int i = 0; i < 150000; ++i) {
    const std::string n = std::to_string(i);
    text += "beta\to" + n + "=" + n;
    beta.give("o" + n, n);
    if (i % 5 == 0) {  // an option given before, anew
      const std::string earlier = "o" + std::to_string(i / 2);
      text += "," + earlier + "=r" + n;
      beta.give(earlier, "r" + n);
    }
    text += "\n";
    if (i % 3 == 0) {
      text += "gamma\to" + n + "=g" + n + "\n";
      gamma.give("o" + n, "g" + n);
    }
  }
  tree.write(2, text);
  ASSERT_EQ(create_kor_config_list(), 0);
  EXPECT_EQ(record_view("beta"), beta.view("beta"));
  EXPECT_EQ(record_view("gamma"), gamma.view("gamma"));
}

TEST(ConfigList, LongOptionNamesAlikeInTheirFirst99AreOneOption) {
  ConfTree tree;
  ListSession session;
  std::string common(99, 'n');
  tree.write(2, "beta " + common + "A=1," + common + "B=2,x=3\n" + std::string(300, 'p') + " " +
                    std::string(500, 'q') + "=long\ngamma y=4\n");
  ASSERT_EQ(create_kor_config_list(), 0);
  EXPECT_EQ(record_view("beta"), "beta: " + common + "=2 x=3");
  EXPECT_EQ(record_view(std::string(300, 'p').c_str()),
            std::string(300, 'p') + ": " + std::string(99, 'q') + "=long");
  EXPECT_EQ(record_view("gamma"), "gamma: y=4") << "the rest of the file is read";
}

TEST(ConfigList, RecordFunctions) {
  ListSession session;
  EXPECT_EQ(get_kor_config_parameter_node("beta"), nullptr) << "empty list";
  kor_config_nameval* plain = create_kor_config_nameval_node("x", "1");
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(plain->name, "x");
  EXPECT_STREQ(plain->value, "1");
  EXPECT_EQ(plain->next, nullptr);
  kor_config_nameval* unnamed = create_kor_config_nameval_node(nullptr, nullptr);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(unnamed->name, nullptr);
  EXPECT_EQ(unnamed->value, nullptr);
  unnamed->next = plain;
  EXPECT_EQ(get_kor_config_nameval_node(unnamed, "x"), plain) << "unnamed records are passed";
  EXPECT_EQ(get_kor_config_nameval_node(unnamed, "X"), nullptr) << "case significant";
  EXPECT_EQ(get_kor_config_nameval_node(unnamed, nullptr), nullptr);
  EXPECT_EQ(get_kor_config_nameval_node(nullptr, "x"), nullptr);
  std::free(plain->name);
  std::free(plain->value);
  std::free(plain);
  std::free(unnamed);

  for (long failing = 1; failing <= 3; ++failing) {
    FailAllocations fail(failing);  // name, value, record: nothing stays allocated
    EXPECT_EQ(create_kor_config_nameval_node("x", "1"), nullptr) << failing;
  }

  ConfTree tree;
  tree.write(2, "betamax x=1\ngamma y=2\n");
  ASSERT_EQ(create_kor_config_list(), 0);
  EXPECT_EQ(get_kor_config_parameter_node(""), startConfigPtr);
  EXPECT_EQ(get_kor_config_parameter_node("beta"), startConfigPtr);
  EXPECT_EQ(get_kor_config_parameter_node("betamax"), startConfigPtr);
  EXPECT_EQ(get_kor_config_parameter_node("betamaxi"), nullptr);
  EXPECT_EQ(get_kor_config_parameter_node("Beta"), nullptr);
  EXPECT_EQ(get_kor_config_parameter_node(nullptr), nullptr);
  EXPECT_EQ(delete_kor_config_list(), 0);
  EXPECT_EQ(startConfigPtr, nullptr);
  EXPECT_EQ(delete_kor_config_list(), 0);
}

// Running out of memory at the n-th allocation: what stays in the list, and the result.
TEST(ConfigList, OutOfMemoryKeepsWhatWasCompleted) {
  ConfTree tree;
  ListSession session;
  tree.write(0, "beta x=1\n");
  tree.write(2, "beta x=9 y=2\n");
  struct Step {
    long failing;  // the allocation that fails
    int result;
    const char* record;
  };
  // Allocations in order: name and record of beta; name, value and record of x; the new
  // value of x; name, value and record of y. Whatever fails, the list stops at once.
  const Step steps[] = {
      {1, 1, "-"},         {2, 1, "-"},
      {3, 1, "beta:"},     {4, 1, "beta:"},
      {5, 1, "beta:"},     {6, 1, "beta: x=1"},  // x keeps its old value
      {7, 1, "beta: x=9"}, {8, 1, "beta: x=9"},
      {9, 1, "beta: x=9"}, {10, 0, "beta: x=9 y=2"},  // nothing fails
  };
  for (const Step& step : steps) {
    delete_kor_config_list();
    int result;
    {
      FailAllocations fail(step.failing);
      result = create_kor_config_list();
    }
    EXPECT_EQ(result, step.result) << step.failing;
    EXPECT_EQ(record_view("beta"), step.record) << step.failing;
  }
}

// ---- lookups on the list ---------------------------------------------------------------

struct DeviceCase {
  const char* options;  // beta's option list
  const char* device;   // null: no device
  const char* value;    // from the list
  const char* file;     // from the files, where that differs (null: the same)
};

const DeviceCase kDeviceCases[] = {
    {"all=1", nullptr, "1", nullptr},
    // With no device the list takes the first name beginning with "All", the files "All".
    {"Allison=2,All=3", nullptr, "2", "3"},
    {"Allison=2", nullptr, "2", "-"},
    {"c0t0d0=x,All=y", "c0t0d0s0", "x", nullptr},
    {"c2=z", "c2t1d0s3", "z", nullptr},
    {"c2t1=w,c2=z", "c2t1d0s3", "w", nullptr},
    {"C0T0D0S0=x", "c0t0d0s0", "x", nullptr},
    {"c0t0d0s0=a,c0t0d0=b", "C0t0d0s0", "a", nullptr},
    {"c0t0d0=b,All=c", "C0t0d0s0", "c", nullptr},
    {"nic3=b,nic=a,All=c", "nic3", "b", nullptr},
    {"nic=a,All=c", "nic3", "a", nullptr},
    {"All=c", "nic3", "c", nullptr},
    {"x=1", "nic3", "-", nullptr},
    {"disk=d,All=c", "disk", "d", nullptr},
    {"All=c", "disk", "c", nullptr},
    // The files have no empty option name: "=5,All=c" is the option "5,All".
    {"=5,All=c", "123", "5", "-"},
    {"NIC=1,nic=2", "nic7", "2", nullptr},
    {"All=c,nic3=b", "nic3", "b", nullptr},
    {"Allison=2", "nic3", "-", nullptr},
};

TEST(ListLookup, OptionThatAppliesToADevice) {
  ConfTree tree;
  ListSession session;
  for (const DeviceCase& c : kDeviceCases) {
    tree.write(2, std::string("beta ") + c.options + "\n");
    delete_kor_config_list();
    ASSERT_EQ(create_kor_config_list(), 0);
    EXPECT_EQ(taken(get_kor_config_option_val("beta", c.device)), c.value)
        << c.options << " for " << (c.device ? c.device : "no device");
  }
}

TEST(FileLookup, OptionThatAppliesToADevice) {
  ConfTree tree;
  for (const DeviceCase& c : kDeviceCases) {
    tree.write(2, std::string("beta\t") + c.options + "\n");
    EXPECT_EQ(taken(get_kor_config_option("beta", c.device)), c.file ? c.file : c.value)
        << c.options << " for " << (c.device ? c.device : "no device");
  }
}

// Allocations: per location that names beta the list, its pair and the copy of the value. A
// file that could not be read into its list fails the lookup; a copy that could not be made
// leaves no value unless a later file gives one.
TEST(FileLookup, NoMemoryForTheLastCopyLeavesNoValue) {
  ConfTree tree;
  tree.write(0, "beta\tAll=a\n");
  tree.write(2, "beta\tAll=b\n");
  struct Step {
    long failing;
    const char* value;
  };
  for (Step step : {Step{1, "b"},  // the list is made again after a pause
                    Step{2, "-"}, Step{3, "b"}, Step{5, "-"}, Step{6, "-"}, Step{7, "b"}}) {
    CountPauses pauses;
    FailAllocations fail(step.failing);
    EXPECT_EQ(taken(get_kor_config_option("beta", nullptr)), step.value) << step.failing;
  }
}

TEST(ListLookup, ExactLookupAndMisses) {
  ConfTree tree;
  ListSession session;
  EXPECT_EQ(get_kor_config_option_val("beta", nullptr), nullptr) << "empty list";
  tree.write(2, "betamax x=1,All=2\n");
  ASSERT_EQ(create_kor_config_list(), 0);
  EXPECT_EQ(taken(get_diskperf_config_option("beta", "x")), "1");
  EXPECT_EQ(get_diskperf_config_option("beta", "X"), nullptr);
  EXPECT_EQ(get_diskperf_config_option("gamma", "x"), nullptr);
  EXPECT_EQ(get_diskperf_config_option(nullptr, "x"), nullptr);
  EXPECT_EQ(get_diskperf_config_option("beta", nullptr), nullptr);
  EXPECT_EQ(get_kor_config_option_val(nullptr, nullptr), nullptr);
  EXPECT_EQ(get_kor_config_option_val("gamma", nullptr), nullptr);
  char* copy = get_kor_config_option_val("beta", "nic0");
  ASSERT_NE(copy, nullptr);
  copy[0] = 'X';
  std::free(copy);
  EXPECT_EQ(taken(get_kor_config_option_val("beta", "nic0")), "2") << "the list is unchanged";
}

TEST(ListLookup, NoMemoryForTheCopy) {
  ConfTree tree;
  ListSession session;
  tree.write(2, "beta x=1,All=2\n");
  ASSERT_EQ(create_kor_config_list(), 0);
  FailAllocations fail(1, 10);
  EXPECT_EQ(get_kor_config_option_val("beta", nullptr), nullptr);
  EXPECT_EQ(get_kor_config_option_val("beta", "x"), nullptr);
  EXPECT_EQ(get_diskperf_config_option("beta", "x"), nullptr);
}

// Memory running out gives no value, never that of a less specific option: the interface
// name is no allocation that could fail and leave only "All" to match.
TEST(ListLookup, NoMemoryNeverAnswersWithALessSpecificOption) {
  ConfTree tree;
  ListSession session;
  ASSERT_NO_FATAL_FAILURE(list_and_files(tree, "nic=a,All=c"));
  for (long failing = 1; failing <= 8; ++failing) {
    std::string from_list, from_files;
    {
      CountPauses pauses;
      FailAllocations fail(failing);
      from_list = taken(get_kor_config_option_val("beta", "nic3"));
    }
    {
      CountPauses pauses;
      FailAllocations fail(failing, 20);  // every later one too: no retry gets through
      from_files = taken(get_kor_config_option("beta", "nic3"));
    }
    EXPECT_NE(from_list, "c") << failing;
    EXPECT_NE(from_files, "c") << failing;
  }
}

// Device names of any length: the disk forms are cut from the whole name.
TEST(ListLookup, VeryLongDeviceNames) {
  ConfTree tree;
  ListSession session;
  ASSERT_NO_FATAL_FAILURE(list_and_files(tree, "c1t2d3=disk,All=all"));
  std::string slice = "c1t2d3s" + std::string(1500, '0');
  std::string other = "c1t2d3" + std::string(1500, 'x');
  EXPECT_EQ(taken(get_kor_config_option_val("beta", slice.c_str())), "disk");
  EXPECT_EQ(taken(get_kor_config_option_val("beta", other.c_str())), "all");
  EXPECT_EQ(taken(get_kor_config_option("beta", slice.c_str())), "disk");
  EXPECT_EQ(taken(get_kor_config_option("beta", other.c_str())), "all");
}

TEST(ListLookup, InterfaceName) {
  using dzv::config::get_interface_from_device;
  EXPECT_EQ(taken(get_interface_from_device("nic12")), "nic");
  EXPECT_EQ(taken(get_interface_from_device("c0t0d0s0")), "c0t0d0s");
  EXPECT_EQ(taken(get_interface_from_device("123")), "");
  EXPECT_EQ(get_interface_from_device("disk"), nullptr);
  EXPECT_EQ(get_interface_from_device(""), nullptr);
  EXPECT_EQ(get_interface_from_device(nullptr), nullptr);
}

// ---- name-value lists ------------------------------------------------------------------

struct PairsCase {
  const char* file;
  const char* pairs;  // parseConfigFile for beta
};

const PairsCase kPairsCases[] = {
    {"gamma\tx=1\n", "-"},
    {"beta\tx=1,y=2\nbeta\tx=3\n", "y=2\\n x=3\\n"},
    {"beta\thello world\n", "beta=hello world\\n"},
    {"beta\tx = 1 , y = 2\n", "x=1 y=2\\n"},
    {"Beta\tx=1\n", "x=1\\n"},
    {"beta x=1\n", "x=1\\n"},
    {"beta x=1\ty=2\n", "-"},
    {"  #beta\tx=1\n", "-"},
    {"beta\ta=1,b\n", "a=b\\n"},
    {"beta\t==x=1,,y\n", "x=,y\\n"},  // x=1, then the field ",y" replaces it
    {"beta\tx=,,\n", "x=\\n"},
    {"beta\tx=,,", "x=,,"},
    {"beta\tx=", "x="},
    {"beta\t===\n", "beta=\\n"},
    // Nothing after the name, or only "=": the line names the parameter but gives no pair,
    // and the rest of the file is read on.
    {"beta", "(empty)"},
    {"beta\t", "(empty)"},
    {"beta\t===#note\nbeta\tz=1\n", "z=1\\n"},
    {"beta\t#note\nbeta#note\nbeta\tz=1\n", "z=1\\n"},
};

TEST(NameValue, PairsOfTheParameterLines) {
  ConfTree tree;
  for (const PairsCase& c : kPairsCases) {
    tree.write(2, c.file);
    EXPECT_EQ(pairs_view(parseConfigFile(tree.file(2).c_str(), "beta")), c.pairs)
        << escaped(c.file);
  }
  EXPECT_EQ(parseConfigFile(nullptr, "beta"), nullptr);
  EXPECT_EQ(parseConfigFile(tree.file(2).c_str(), nullptr), nullptr);
  EXPECT_EQ(parseConfigFile((tree.root() + "/missing").c_str(), "beta"), nullptr);
}

TEST(NameValue, LongNamesAndValuesAreCut) {
  ConfTree tree;
  // Both lines fit in one piece of 2047 bytes.
  tree.write(2, "beta\t" + std::string(1030, 'n') + "=" + std::string(1009, 'v') + "\n" +
                    "beta\tm=" + std::string(1500, 'w') + "\n");
  nvlist_t* list = parseConfigFile(tree.file(2).c_str(), "beta");
  ASSERT_NE(list, nullptr);
  char* found = nullptr;
  ASSERT_EQ(nvlist_lookup_string(list, std::string(1023, 'n').c_str(), &found), 0);
  EXPECT_EQ(std::string(found), std::string(1009, 'v') + "\n");
  ASSERT_EQ(nvlist_lookup_string(list, "m", &found), 0);
  EXPECT_EQ(std::string(found), std::string(1023, 'w'));
  kor_cfg_nvlist_destroy(list);
}

TEST(NameValue, ByLocation) {
  ConfTree tree;
  tree.write(0, "beta\tx=0\n");
  tree.write(1, "beta\tx=1\n");
  tree.write(2, "beta\tx=2\n");
  EXPECT_EQ(pairs_view(read_conf_file_nvlist("beta", 0)), "x=0\\n");
  EXPECT_EQ(pairs_view(read_conf_file_nvlist("beta", 1)), "x=1\\n");
  EXPECT_EQ(pairs_view(read_conf_file_nvlist("beta", 2)), "x=2\\n");
  EXPECT_EQ(pairs_view(read_conf_file_nvlist("beta", 9)), "x=2\\n");
  EXPECT_EQ(read_conf_file_nvlist(nullptr, 0), nullptr);
  tree.remove(1);
  EXPECT_EQ(read_conf_file_nvlist("beta", 1), nullptr);
}

TEST(NameValue, EmptyValueAtTheEndOfALine) {
  ConfTree tree;
  tree.write(2, "beta\tx=1,All=\n");
  EXPECT_EQ(taken(get_kor_config_option("beta", nullptr)), "");
  EXPECT_EQ(get_kor_config_option(nullptr, nullptr), nullptr);
  EXPECT_EQ(get_kor_config_option("gamma", nullptr), nullptr);
  EXPECT_EQ(readConfigParamList(), 0);
  EXPECT_EQ(readConfigParamValue(), 0);
}

TEST(NameValue, PrintFramesTheList) {
  ConfTree tree;
  tree.write(2, "beta\tx=1\n");
  nvlist_t* list = parseConfigFile(tree.file(2).c_str(), "beta");
  ASSERT_NE(list, nullptr);
  ::testing::internal::CaptureStdout();
  int last = kor_cfg_nvprint(list, nullptr);
  std::fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(last, 17);
  EXPECT_EQ(out, "\rConfig nvlist data\n\n\tx = \"1\\n\"\n\nEnd nvlist data\n\n");
  kor_cfg_nvlist_destroy(list);
}

// parseConfigFile when the n-th allocation fails: a failed list allocation is retried after
// a pause, a failed pair releases the list.
TEST(NameValue, OutOfMemory) {
  ConfTree tree;
  tree.write(2, "beta\tx=1,y=2\n");
  struct Step {
    long failing;
    const char* pairs;
    long pauses;
  };
  const Step steps[] = {
      {1, "x=1 y=2\\n", 1},  // the list itself: retried
      {2, "-", 0},           // pair x
      {3, "-", 0},           // pair y
      {4, "x=1 y=2\\n", 0},
  };
  for (const Step& step : steps) {
    CountPauses pauses;
    nvlist_t* list;
    {
      FailAllocations fail(step.failing);
      list = parseConfigFile(tree.file(2).c_str(), "beta");
    }
    EXPECT_EQ(pairs_view(list), step.pairs) << step.failing;
    EXPECT_EQ(CountPauses::count(), step.pauses) << step.failing;
  }
  CountPauses pauses;
  FailAllocations fail(1, 1000);
  EXPECT_EQ(parseConfigFile(tree.file(2).c_str(), "beta"), nullptr);
  EXPECT_EQ(CountPauses::count(), 10);
}

// ---- direct queries ----------------------------------------------------------------------

struct QueryCase {
  const char* file;
  const char* param;
  const char* option;
  int index;
  const char* value;
};

const QueryCase kQueryCases[] = {
    {"beta\tx=1,y=2\n", "beta", "x", 0, "1"},
    {"beta\tx=1,y=2\n", "beta", "y", 0, "2"},
    {"beta\tx=1,y=2\n", "beta", "z", 0, "-"},
    {"beta\tx=1,y=2,z=3\n", "beta", "z", 0, "-"},
    {"beta\tx=1\nbeta\tx=5\n", "beta", "x", 1, "5"},
    {"beta\tx=1\nbeta\tx=5\n", "beta", "x", 2, "-"},
    {"beta\tx=1\nbeta\tx=5\n", "beta", "x", -1, "-"},
    {"beta\tx= a b\n", "beta", "x", 0, " a b"},
    {"beta\txy=3\n", "beta", "x", 0, "3"},
    {"BETA\tX=3\n", "beta", "x", 0, "3"},
    {"\tbeta x=1\n", "beta", "x", 0, "-"},
    {"betamax\tx=1\n", "beta", "x", 0, "-"},
    // A line with no item name gives way to the next matching line.
    {"beta\t===#c\nbeta\tx=2\n", "beta", "x", 0, "2"},
    {"beta\t===\nbeta\tx=2\n", "beta", "x", 0, "-"},  // the newline is an item name
    {"beta\nbeta\tx=2\n", "beta", "x", 0, "2"},
    // The text ends at "#": what follows is not read, even one place beyond the name.
    {"beta#\tx=1\nbeta\tx=2\n", "beta", "x", 0, "2"},
    {"beta", "beta", "x", 0, "-"},
    {"beta\tx\n", "beta", "x", 0, "-"},
    {"beta\tx=", "beta", "x", 0, "-"},
    {"beta\ty=1,#c\nbeta\tx=2\n", "beta", "x", 0, "2"},
    {"beta\ty=1,\nbeta\tx=2\n", "beta", "x", 0, "-"},
    {"beta\ty=1,x\n", "beta", "x", 0, "-"},
    {"beta\ty=1\n", "beta", "x", 0, "-"},
};

TEST(DirectQueries, OneOptionOfOneEntry) {
  ConfTree tree;
  for (const QueryCase& c : kQueryCases) {
    tree.write(2, c.file);
    EXPECT_EQ(taken(get_kor_config_param(c.param, c.option, c.index)), c.value)
        << escaped(c.file) << " " << c.option << "@" << c.index;
  }
  EXPECT_EQ(get_kor_config_param(nullptr, "x", 0), nullptr);
  EXPECT_EQ(get_kor_config_param("beta", nullptr, 0), nullptr);
}

// Allocations: per location its directory, then (where the entry gives a value) the copy.
// A later file's copy that cannot be made leaves no value, not the earlier file's.
TEST(DirectQueries, NoMemoryForALaterCopyLeavesNoValue) {
  ConfTree tree;
  tree.write(0, "beta\tx=1\n");
  tree.write(2, "beta\tx=9\n");
  struct Step {
    long failing;
    const char* value;
  };
  // Allocations: the copy of each location's value.
  for (Step step : {Step{1, "9"}, Step{2, "-"}, Step{3, "9"}}) {
    FailAllocations fail(step.failing);
    EXPECT_EQ(taken(get_kor_config_param("beta", "x", 0)), step.value) << step.failing;
  }
}

TEST(DirectQueries, CountingEntries) {
  ConfTree tree;
  EXPECT_EQ(get_kor_config_option_entries_count("beta"), 0) << "no file";
  tree.write(2, "beta\tx=1\nbetamax\ty=2\nBeta z=3\n#beta\n\n   \n\tbeta x=1\ngamma\n");
  EXPECT_EQ(get_kor_config_option_entries_count("beta"), 3);
  EXPECT_EQ(get_kor_config_option_entries_count(""), 6) << "every line but comments, empties";
  EXPECT_EQ(get_kor_config_option_entries_count(nullptr), 0);
  tree.write(2, "");
  EXPECT_EQ(get_kor_config_option_entries_count(""), 0);
  // A last line of blanks without a newline: its name is counted from the line's first
  // character, so a tab among the blanks is a name and spaces alone are none.
  tree.write(2, "beta\tx=1\n \t");
  EXPECT_EQ(get_kor_config_option_entries_count(""), 2);
  EXPECT_EQ(get_kor_config_option_entries_count("\t"), 1);
  tree.write(2, "beta\tx=1\n   ");
  EXPECT_EQ(get_kor_config_option_entries_count(""), 1);
}

}  // namespace
