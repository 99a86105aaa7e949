#pragma once
// Settings of the memory allocator for the whole process.
namespace alloc {

// The most allocator arenas the process keeps.
constexpr int kMaxArenas = 2;

// Every request runs on a thread of its own, and the allocator gives each thread that
// starts while others run an arena of its own, up to eight per core. An arena keeps
// the memory freed into it, so over a long run the arenas add up to far more than is
// in use. Work on the data goes through one connection at a time anyway, so sharing
// a few arenas costs next to nothing. Call before any thread starts.
void BoundArenas();

}  // namespace alloc
