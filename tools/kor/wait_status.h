// kor: how a wait status reads, told the same way by every command that reports one.
#pragma once

#include <string>

namespace kor {

// The exit status a shell gives for a wait status: the exit code, or 128 + the signal that
// ended it; otherwise for a status that is neither (a stopped child).
int shell_code(int status, int otherwise);

// "killed by signal N (its description)", with ", core dumped" after it when tell_core is set
// and the status says so. For a status that a signal ended.
std::string killed_by(int status, bool tell_core = false);

}  // namespace kor
