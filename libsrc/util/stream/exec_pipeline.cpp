// exec_pipeline: a chain run in the calling process, then released (see exec_pipe.h).
#include <dazuzoveda/kor_popen.h>

#include "base/cancel_guard.h"
#include "util/stream/exec_pipe.h"

extern "C" {

int exec_pipeline(pipeline_stage* head, pipeline_stage* tail) noexcept {
  dzv::cancel_guard no_cancel;
  int result = dzv::pipe::run_chain(head, tail, {});
  clear_pipeline(head);
  return result;
}

}  // extern "C"
