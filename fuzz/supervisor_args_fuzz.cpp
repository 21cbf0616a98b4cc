// The supervisor program's arguments, as anyone who runs the installed program may give
// them: read_arguments must refuse or accept without a fault or a leak, and what it accepts
// must come back the same after being written out again and read once more.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/stream/supervisor.h"

namespace {

using dzv::pipe::program_request;
using dzv::pipe::read_outcome;

// The words of data, cut at its zero bytes.
std::vector<std::string> words_of(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back().push_back(static_cast<char>(data[i]));
    }
  }
  return words;
}

std::string text_or_none(const char* text) { return text != nullptr ? text : "(none)"; }

// One line per stage field that the program hands on.
std::string described(const program_request& request) {
  std::string out = text_or_none(request.mode) + "|" + std::to_string(request.report_fd) + "|" +
                    std::to_string(request.stages) + "\n";
  for (const pipeline_stage* stage = request.head; stage != nullptr; stage = stage->next) {
    out += std::to_string(stage->flags) + "|" + std::to_string(stage->index) + "|";
    bool has_out = (stage->flags & (STAGE_OUT_TRUNC | STAGE_OUT_APPEND)) != 0;
    bool has_in = (stage->flags & STAGE_IN_FILE) != 0;
    out += (has_out ? text_or_none(stage->out_file) : "-") + "|";
    out += (has_in ? text_or_none(stage->in_file) : "-") + "|";
    for (char** word = stage->argv; *word != nullptr; ++word) out += std::string(*word) + ",";
    out += "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words = words_of(data, size);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  program_request request;
  if (dzv::pipe::read_arguments(static_cast<int>(words.size()), argv.data(), request) !=
      read_outcome::read) {
    return 0;
  }
  std::string first = described(request);
  char** again = dzv::pipe::supervisor_arguments("dzv-supervisor", request.mode, request.report_fd,
                                                 request.head);
  if (again == nullptr) std::abort();
  int count = 0;
  while (again[count] != nullptr) ++count;
  program_request reread;
  // After the program's name and the protocol word.
  if (dzv::pipe::read_arguments(count - 2, again + 2, reread) != read_outcome::read) std::abort();
  // A stage whose words end early (an empty word cannot, but a stage of no words hands on
  // none) reads back the same.
  if (described(reread) != first) std::abort();
  dzv::pipe::release_read_chain(reread.head);
  std::free(again);
  dzv::pipe::release_read_chain(request.head);
  return 0;
}
