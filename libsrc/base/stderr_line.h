// One-line messages on standard error from pieces of any length (see message_line.h, which
// this includes: error_text, say_error, say_texts).
#pragma once

#include <initializer_list>
#include <string_view>

#include "base/message_line.h"

namespace dzv {

// Writes the pieces as one line (cut as message_line cuts it). errno is left as it was.
void say(std::initializer_list<std::string_view> pieces) noexcept;

}  // namespace dzv
