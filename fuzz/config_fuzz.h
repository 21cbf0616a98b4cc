// Shared by the configuration fuzz targets: a scratch tree holding the three locations of
// dravik.conf (the process works from ROOT/run/here and KOR_CONF_DIR names ROOT/installed),
// and the cutting of an input into a probe line and up to three files.
//
// Input: the probe, then the files of locations 0, 1 and 2, separated by the byte 0x01. The
// probe holds up to three words separated by tabs: a parameter, a device, an option.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::string& root() {
  static std::string dir;
  return dir;
}

inline std::string location_dir(int location) {
  switch (location) {
    case 0:
      return root() + "/lib/conf";
    case 1:
      return root() + "/lib/conf/manufacturing";
    default:
      return root() + "/installed";
  }
}

inline int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

// Removes the tree at exit; FTW_PHYS: the mirrored links are removed, never followed.
inline void remove_tree() { nftw(root().c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

// Makes the scratch tree once per process and enters it. The entries of the directory the
// fuzzer was started from are mirrored there as symbolic links, so that the relative corpus
// and artifact paths it was given still lead where they did.
inline void enter_tree() {
  char pattern[] = "/tmp/dzv-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  root() = pattern;
  std::atexit(remove_tree);
  for (const char* sub : {"/lib", "/lib/conf", "/lib/conf/manufacturing", "/installed", "/run",
                          "/run/here", "/run/lib", "/run/lib/conf"}) {
    mkdir((root() + sub).c_str(), 0755);
  }
  char home[PATH_MAX];
  if (getcwd(home, sizeof home) == nullptr) std::abort();
  if (DIR* dir = opendir(home)) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string link = root() + "/run/here/" + name;
      if (symlink((std::string(home) + "/" + name).c_str(), link.c_str()) != 0) std::abort();
    }
    closedir(dir);
  }
  if (chdir((root() + "/run/here").c_str()) != 0) std::abort();
  setenv("KOR_CONF_DIR", location_dir(2).c_str(), 1);
}

inline void write_whole(const std::string& path, std::string_view text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n <= 0) std::abort();
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  close(fd);
}

struct Probe {
  std::string param, device, option;
  std::vector<std::string> files;  // what was written, per location (absent: no file)
};

// Writes the input's files (a location without a part has no file) and returns the probe.
inline Probe lay_out(const uint8_t* data, std::size_t size, const char* file_name) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  std::size_t at;
  while (parts.size() < 3 && (at = input.find('\x01')) != std::string_view::npos) {
    parts.push_back(input.substr(0, at));
    input.remove_prefix(at + 1);
  }
  parts.push_back(input);
  Probe probe;
  std::string_view line = parts[0];
  std::string* words[] = {&probe.param, &probe.device, &probe.option};
  for (std::string* word : words) {
    std::size_t tab = line.find('\t');
    *word = std::string(line.substr(0, tab));
    if (word->find('\0') != std::string::npos) word->resize(word->find('\0'));
    line = tab == std::string_view::npos ? std::string_view{} : line.substr(tab + 1);
  }
  for (int location = 0; location < 3; ++location) {
    std::string path = location_dir(location) + "/" + file_name;
    if (static_cast<std::size_t>(location + 1) < parts.size()) {
      write_whole(path, parts[location + 1]);
      probe.files.emplace_back(parts[location + 1]);
    } else {
      unlink(path.c_str());
    }
  }
  return probe;
}

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

}  // namespace fuzz
