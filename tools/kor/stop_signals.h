// kor's stop signals: what kor run and kor spawn started ends with kor, never after it.
#pragma once

namespace kor {

// From here on, SIGTERM, SIGINT and SIGHUP that a process sends kor are passed on to every
// process the calling thread has started, as timeout(1) passes on what it gets; kor then
// goes on waiting and exits as what it started ended. One stop is passed on once: what comes
// again within a second (to kor and to its whole group, say) is the same stop; a SIGTERM
// after that is passed on once more (the supervisor of a stream takes it as the kill). A
// signal a terminal sent (to the whole foreground group, kor's children included) is not
// passed on at all. Call it in kor's main thread before starting anything.
void pass_stop_signals();

}  // namespace kor
