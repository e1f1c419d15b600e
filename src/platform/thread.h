#pragma once
// Thread services of the operating system.
namespace corvane {

// Names the calling thread (a debugging aid: a failure changes nothing).
void set_current_thread_name(const char* name);

}  // namespace corvane
