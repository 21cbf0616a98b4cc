// Test sandbox: runs a test body in a forked child inside a private mount namespace.
//
// Inside, the root is a throwaway overlay of the machine's own root: the root, /dev and /tmp
// are writable copies of the machine's, /proc and /sys are the real ones (mount over
// /sys/devices with bind_over), the machine's other mounts are writable copies too (read-only
// where no copy can be made), and the suite's own directories (/etc/dravik, /var/dravik,
// /tmp/dravik, /dev/rdsk, /devices) start out absent. Nothing written inside reaches the
// machine. GoogleTest assertions work in the body as usual; the child's failures become the
// test's failure. Where namespaces are not available the test is reported skipped, unless
// DZV_REQUIRE_SANDBOX is set in the environment, which turns that into a failure.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace dzv::test {

// Runs body in the sandbox and waits for it, with umask 022 whatever the run's umask. In an
// AddressSanitizer build the child checks for leaks before it leaves (its _exit would skip the
// usual check at exit).
void in_sandbox(const std::function<void()>& body);

// Fails the test if memory has leaked so far (AddressSanitizer builds; elsewhere nothing).
void expect_no_leaks();

// True where a sandbox can be made (checked once, in a throwaway child).
bool sandbox_available();

// Helpers for laying out fixtures (usable inside and outside the sandbox). All of them
// create missing parent directories and fail the test on error.
void make_dirs(const std::string& path, mode_t mode = 0755);
void write_file(const std::string& path, std::string_view content, mode_t mode = 0644);
void make_symlink(const std::string& target, const std::string& link_path);
std::string read_file(const std::string& path);
void remove_tree(const std::string& path);
// Runs body in a forked child as another user (uid and gid both), the way that user's own
// program would lay out a trap for ours; waits for it and fails the test if body failed.
inline constexpr uid_t kOtherUser = 65534;
void as_user(uid_t uid, const std::function<void()>& body);
// Bind-mounts src over dst (inside the sandbox only).
void bind_over(const std::string& src, const std::string& dst);

}  // namespace dzv::test
