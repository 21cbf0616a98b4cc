// cmd_builder on any text: the words it stores must be exactly the text's runs of characters
// other than a space, in order, each terminated in place, and it must write no slot beyond
// them (the slot array is exactly as long as the words, so AddressSanitizer sees a write past).
#include <dazuzoveda/pipeline.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(std::strlen(text.c_str()));  // the function sees a C string
  std::vector<std::string> words;
  for (size_t at = 0; at < text.size();) {
    size_t start = text.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  auto slots = std::make_unique<char*[]>(words.size() + 1);
  slots[words.size()] = nullptr;
  cmd_builder(buffer.data(), slots.get());
  for (size_t i = 0; i < words.size(); ++i) {
    char* word = slots[i];
    if (word < buffer.data() || word >= buffer.data() + buffer.size() || words[i] != word) {
      std::abort();
    }
  }
  if (slots[words.size()] != nullptr) std::abort();
  return 0;
}
