// One-line messages on standard error, as the pipeline and calculator families print them.
//
// Safe in a forked child of a threaded process: no allocation, no stdio, no locale. Each line
// goes out in one write(2), so on a pipe a line of up to PIPE_BUF (4,096) bytes never
// interleaves with another thread's or process's; longer ones (a path near PATH_MAX in a
// message) may.
#pragma once

#include <initializer_list>
#include <string_view>

namespace dzv {

// The host's text for an error number (the C locale's), without locale or allocation.
const char* error_text(int error) noexcept;

// Writes the pieces as one line, cut at PATH_MAX + 512 bytes (its newline kept). errno is
// left as it was.
void say(std::initializer_list<std::string_view> pieces) noexcept;

// Writes error_text(error) and a newline ("%s\n").
void say_error(int error) noexcept;

}  // namespace dzv
