// The generator's initial image, shared with the tests that check a thread's first state.
#pragma once

#include <dazuzoveda/kor_random.h>

namespace dzv {

// What every thread's thr_vals starts as and what kor_seed64 restarts from; read-only.
extern const random_state default_vals;

}  // namespace dzv
