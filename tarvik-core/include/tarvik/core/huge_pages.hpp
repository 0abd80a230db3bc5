#pragma once
// Large sample buffers (a four-minute stereo track is 85 MB of f64) are
// touched page by page right after they are allocated. Where the kernel only
// gives transparent huge pages to memory that asks for them, and page faults
// are expensive (virtual machines), faulting such a buffer in 4 KiB pages
// costs more than decoding the file. glibc asks for huge pages on its large
// allocations when its `glibc.malloc.hugetlb=1` tunable is set, which only
// works from the start of a process.

namespace tarvik::core {

// Call first thing in main, before any thread starts: when the tunable is not
// yet in the environment, adds it and starts the same program again with the
// same arguments. Returns (and the program runs as it is) when the tunable is
// already there or the restart fails.
void restart_with_huge_pages(char** argv);

}  // namespace tarvik::core
