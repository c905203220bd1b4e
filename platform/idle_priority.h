#pragma once
// The lowest thread priority: the calling thread runs only when nothing else wants the processor
// (SCHED_IDLE). Background passes over disk data take it so that sessions never wait for them.

namespace kelvane {

// False when the system refuses; the thread then runs on at its priority.
bool LowerCurrentThreadToIdlePriority();

}  // namespace kelvane
