#pragma once
// Files without a name, for what the program keeps on disk only while it
// works (a conversion waiting for its peak, a prediction cache): the file
// goes when its last descriptor closes, however the program ends.
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace tarvik::app::engine {

// A file without a name in `folder`, open for reading and writing; -1 where
// the folder's file system cannot keep one.
int open_nameless(const std::filesystem::path& folder);

// Every one of `size` bytes written at the file's position (again where a
// write moved part of them or was interrupted); false on a failure.
bool write_all(int fd, const void* bytes, std::size_t size);
// Every one of `size` bytes read from the file's position; false on a
// failure or an early end.
bool read_all(int fd, void* bytes, std::size_t size);
// The same at `offset`, the file's position left as it is (safe from many
// threads on one descriptor).
bool read_all_at(int fd, void* bytes, std::size_t size, std::uint64_t offset);
// write_all at `offset`, the file's position left as it is (safe from many
// threads on one descriptor).
bool write_all_at(int fd, const void* bytes, std::size_t size, std::uint64_t offset);

}  // namespace tarvik::app::engine
