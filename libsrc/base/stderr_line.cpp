// One-line messages on standard error from pieces (see stderr_line.h).
#include "base/stderr_line.h"

namespace dzv {

void say(std::initializer_list<std::string_view> pieces) noexcept {
  message_line line;
  for (std::string_view piece : pieces) line.add(piece.data(), piece.size());
  line.send();
}

}  // namespace dzv
