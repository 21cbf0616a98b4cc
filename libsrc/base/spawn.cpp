// Starting a program: a child that shares the caller's memory until it execs (see spawn.h).
//
// The child runs on a stack of its own with every signal blocked until its handlers are
// defaults: a caller's handler run in it would run in the caller's memory. glibc's
// posix_spawn does the same, but asks for each of the 64 signals' action and sets it again,
// two system calls each, a twentieth of a short program's start; the kernel's
// CLONE_CLEAR_SIGHAND makes that one flag of the clone.
#include "base/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/sys_io.h"

namespace dzv::sys {
namespace {

// The clone that clears the handlers is written for x86-64; ThreadSanitizer's bookkeeping of
// descriptors and threads would be the caller's in a child sharing its memory.
#if defined(__x86_64__) && defined(SYS_clone3) && !defined(__SANITIZE_THREAD__)
#define DZV_SPAWN_CLEARING_HANDLERS 1

// What the child needs. It lies in the caller's frame, which the child shares while the
// caller's thread waits for the exec.
struct child_work {
  const char* path;
  char* const* argv;
  char* const* envp;
  const spawn_step* steps;
  size_t count;
  sigset_t mask;       // the calling thread's, for the program
  volatile int error;  // why the child could not exec; 0 once it did
};

bool take_step(const spawn_step& step) noexcept {
  switch (step.what) {
    case spawn_step::kind::place:
      return place_for_exec(step.fd, step.target);
    case spawn_step::kind::open:
      return open_onto(step.path, step.flags, step.target);
  }
  errno = EINVAL;
  return false;
}

// Straight to the kernel: the C library's own calls would leave its internal signals
// unblocked, and a child must not take those either until its handlers are defaults.
void set_mask(int how, const sigset_t* set, sigset_t* old) noexcept {
  ::syscall(SYS_rt_sigprocmask, how, set, old, _NSIG / 8);
}

int run_child(void* arg) noexcept {
  auto* work = static_cast<child_work*>(arg);
  set_mask(SIG_SETMASK, &work->mask, nullptr);
  size_t done = 0;
  while (done < work->count && take_step(work->steps[done])) ++done;
  if (done == work->count) ::execve(work->path, work->argv, work->envp);
  work->error = errno != 0 ? errno : ECHILD;
  // Straight to the kernel: a sanitizer's _exit would do its own end here, in the caller's
  // memory and on a stack it does not know.
  ::syscall(SYS_exit, 127);
  __builtin_unreachable();
}

// struct clone_args of clone3(2), up to its stack; the kernel takes this size as the first
// version of it.
struct clone_request {
  uint64_t flags;
  uint64_t pidfd;
  uint64_t child_tid;
  uint64_t parent_tid;
  uint64_t exit_signal;
  uint64_t stack;
  uint64_t stack_size;
  uint64_t tls;
};

constexpr uint64_t clear_handlers_flag = 0x100000000ULL;  // CLONE_CLEAR_SIGHAND

// clone3 with the child calling run_child(work) on the given stack: the C library has no
// wrapper that takes CLONE_CLEAR_SIGHAND. The child never returns to C code; the parent gets
// the pid, or -1 with errno set.
pid_t clone_clearing_handlers(char* stack, size_t size, child_work* work) noexcept {
  clone_request request{};
  request.flags = CLONE_VM | CLONE_VFORK | clear_handlers_flag;
  request.exit_signal = SIGCHLD;
  request.stack = reinterpret_cast<uintptr_t>(stack);
  request.stack_size = size;
  register int (*child)(void*) noexcept asm("r12") = run_child;
  register child_work* child_arg asm("r13") = work;
  long result = SYS_clone3;
  asm volatile(
      "syscall\n\t"
      "test %%rax, %%rax\n\t"
      "jnz 1f\n\t"
      "xor %%ebp, %%ebp\n\t"  // the child: on its own stack, never back here
      "mov %%r13, %%rdi\n\t"
      "call *%%r12\n\t"
      "hlt\n"
      "1:"
      : "+a"(result)
      : "D"(&request), "S"(sizeof request), "r"(child), "r"(child_arg)
      : "rcx", "r11", "memory");
  if (result >= 0) return static_cast<pid_t>(result);
  errno = static_cast<int>(-result);
  return -1;
}

// The child's stack: mapped, since a caller's stack may be small and the child may bind a
// name lazily (in a program linked from the static archive), which takes some kilobytes.
constexpr size_t child_stack_bytes = 64 * 1024;

// Stacks that children have finished with, for the next spawns: mapping and unmapping one
// for every child, and faulting in its pages, cost more than the rest of the caller's side
// of a spawn. Each slot holds one stack or none.
constexpr int kept_stacks = 4;
void* stack_slots[kept_stacks];

char* take_stack() noexcept {
  for (void*& slot : stack_slots) {
    if (void* kept = __atomic_exchange_n(&slot, nullptr, __ATOMIC_ACQUIRE)) {
      return static_cast<char*>(kept);
    }
  }
  void* mapped = ::mmap(nullptr, child_stack_bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
  return mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
}

void give_back(char* stack) noexcept {
  for (void*& slot : stack_slots) {
    void* empty = nullptr;
    if (__atomic_compare_exchange_n(&slot, &empty, stack, false, __ATOMIC_RELEASE,
                                    __ATOMIC_RELAXED)) {
      return;
    }
  }
  ::munmap(stack, child_stack_bytes);
}

// The child cloned with its handlers cleared; -1 with errno ENOSYS (or the clone's error)
// where that cannot be.
pid_t spawn_clearing_handlers(const char* path, char* const argv[], char* const envp[],
                              const spawn_step* steps, size_t count) noexcept {
  int entry_errno = errno;  // the child may set it: it runs on this thread's own
  char* stack = take_stack();
  if (stack == nullptr) return -1;
  child_work work{path, argv, envp, steps, count, {}, 0};
  sigset_t all;
  memset(&all, 0xff, sizeof all);  // sigfillset would leave the C library's own two out
  set_mask(SIG_BLOCK, &all, &work.mask);
  pid_t pid = clone_clearing_handlers(stack, child_stack_bytes, &work);
  int clone_errno = errno;
  set_mask(SIG_SETMASK, &work.mask, nullptr);
  give_back(stack);
  if (pid == -1) {
    errno = clone_errno;
    return -1;
  }
  if (work.error != 0) {
    int status = 0;
    wait_child(pid, &status);
    errno = work.error;
    return -1;
  }
  errno = entry_errno;
  return pid;
}

// Whether a clone3 that failed with err may still be a posix_spawn: a kernel without clone3 or
// without the flag, or a filter that refuses the call.
bool try_posix_spawn(int err) noexcept { return err == ENOSYS || err == EINVAL || err == EPERM; }

#endif

bool posix_spawn_only = false;  // through __atomic builtins: set by tests

// The steps as file actions.
int record_steps(posix_spawn_file_actions_t* actions, const spawn_step* steps,
                 size_t count) noexcept {
  for (size_t i = 0; i < count; ++i) {
    const spawn_step& step = steps[i];
    int rc = step.what == spawn_step::kind::place
                 ? posix_spawn_file_actions_adddup2(actions, step.fd, step.target)
                 : posix_spawn_file_actions_addopen(actions, step.target, step.path,
                                                    step.flags & ~O_CLOEXEC, 0);
    if (rc != 0) return rc;
  }
  return 0;
}

pid_t spawn_with_posix_spawn(const char* path, char* const argv[], char* const envp[],
                             const spawn_step* steps, size_t count) noexcept {
  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  rc = record_steps(&actions, steps, count);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, path, &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  if (rc == 0) return pid;
  errno = rc;
  return -1;
}

}  // namespace

bool use_posix_spawn(bool set) noexcept {
  return __atomic_exchange_n(&posix_spawn_only, set, __ATOMIC_RELAXED);
}

pid_t spawn_program(const char* path, char* const argv[], char* const envp[],
                    const spawn_step* steps, size_t count) noexcept {
#ifdef DZV_SPAWN_CLEARING_HANDLERS
  if (!__atomic_load_n(&posix_spawn_only, __ATOMIC_RELAXED)) {
    int entry_errno = errno;
    pid_t pid = spawn_clearing_handlers(path, argv, envp, steps, count);
    if (pid != -1 || !try_posix_spawn(errno)) return pid;
    errno = entry_errno;
  }
#endif
  return spawn_with_posix_spawn(path, argv, envp, steps, count);
}

}  // namespace dzv::sys
