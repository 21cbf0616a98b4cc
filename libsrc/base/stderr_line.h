// One-line messages on standard error, as the pipeline and calculator families print them.
//
// Safe in a forked child of a threaded process: no allocation, no stdio, no locale. Each line
// goes out in a single write(2), so lines from several threads or processes never interleave.
#pragma once

#include <initializer_list>
#include <string_view>

namespace dzv {

// The host's text for an error number (the C locale's), without locale or allocation.
const char* error_text(int error) noexcept;

// Writes the pieces as one line (cut at 4,600 bytes). errno is left as it was.
void say(std::initializer_list<std::string_view> pieces) noexcept;

// Writes error_text(error) and a newline ("%s\n").
void say_error(int error) noexcept;

}  // namespace dzv
