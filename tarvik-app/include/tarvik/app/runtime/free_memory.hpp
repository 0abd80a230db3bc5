#pragma once
// Memory a finished job freed but the allocator kept.

namespace tarvik::app::runtime {

// Hands back to the system the free pages the allocator still holds in its
// arenas (the many pieces a long track's work freed there stay resident
// otherwise, a tenth of a 64-bit copy of the track and more). Nothing still
// in use moves; safe from any thread, while others allocate.
void return_free_memory();

}  // namespace tarvik::app::runtime
