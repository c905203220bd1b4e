/*
 * Moves the calling thread to SCHED_IDLE, a policy that accepts no static priority but 0.
 */
#include "platform/idle_priority.h"

#include <pthread.h>
#include <sched.h>

namespace kelvane {

bool LowerCurrentThreadToIdlePriority() {
    sched_param parameters{};
    parameters.sched_priority = 0;
    return pthread_setschedparam(pthread_self(), SCHED_IDLE, &parameters) == 0;
}

}  // namespace kelvane
