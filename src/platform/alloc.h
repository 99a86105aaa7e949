#pragma once
// The memory allocator of the whole process.
namespace alloc {

// Every connection runs on a thread of its own, and the allocator gives threads that
// run at once arenas of their own. An arena keeps what is freed into it for its next
// allocations, so over a long run the arenas together hold far more than is in use.
// Sharing a few arenas instead makes the threads wait for each other on every page.
// So the arenas stay, and what they hold free goes back to the system: called as a
// connection ends, at most once a second however often it is called.
void GiveBackFreed();

}  // namespace alloc
