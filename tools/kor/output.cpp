// kor: what every command's output shares: help examples and JSON texts.
#include <cstdio>
#include <string>

#include "command.h"

namespace kor {

CLI::App* example(CLI::App* command, const std::string& line) {
  command->footer("Example:\n  " + line + "\n");
  return command;
}

std::string json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string json(const char* text) { return text == nullptr ? "null" : json(std::string(text)); }

}  // namespace kor
