#pragma once
// Room for decoded samples. A 4-minute stereo source is some 170 MB of f64;
// touching that much fresh memory page by page costs more than decoding it
// (a fault per 4 KiB page), so large sample buffers ask for huge pages.
#include <cstddef>
#include <vector>

namespace tarvik::io::decode {

// Reserves room for `frames` samples (no shrinking) and, for large buffers,
// advises the kernel to back them with transparent huge pages. T is double
// or float.
template <class T>
void reserve_samples(std::vector<T>& samples, std::size_t frames);

}  // namespace tarvik::io::decode
