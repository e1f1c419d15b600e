/*
 * Names the calling thread and ignores the result; Linux refuses names over 15 bytes.
 */
#include "platform/thread.h"

#include <pthread.h>

namespace corvane {

void set_current_thread_name(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace corvane
