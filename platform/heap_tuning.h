#pragma once
// How the process's heap serves a thread for every connection.

namespace kelvane {

// Heaps shared by all threads, one for each core (SharedHeapCount) instead of the C library's
// default of eight per core: with a thread for every connection, each thread would otherwise touch a
// heap of its own and keep its freed room resident, and with fewer heaps than cores the threads that
// run at once queue for the heaps' locks (with two heaps, about one wait in two proxied requests).
// And blocks of at least kSeparateBlockBytes are always mapped on their own and given back to the
// system when freed (the library's default raises that bound after the first such free, after which
// a session's long-body buffers stay in the shared heaps once the session has ended). Call once at
// the process's start, before other threads exist. False when the library refused a setting; the
// heap then runs as before.
bool TuneHeapForThreadPerConnection();

// Gives the free room inside the heaps back to the system (it stays mapped, and is touched anew when
// used again). Any thread may call; it takes each heap's lock in turn.
void ReturnFreedHeapToSystem();

// The number of heaps TuneHeapForThreadPerConnection sets: the machine's cores, at least
// kFewestSharedHeaps and at most kMostSharedHeaps.
int SharedHeapCount();

inline constexpr int kFewestSharedHeaps = 2;
inline constexpr int kMostSharedHeaps = 16;
inline constexpr int kSeparateBlockBytes = 128 * 1024;

}  // namespace kelvane
