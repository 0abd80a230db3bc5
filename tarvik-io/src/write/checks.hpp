#pragma once
// Checks shared by the three containers.
#include <cstdint>
#include <filesystem>

#include "tarvik/core/error.hpp"
#include "tarvik/io/write.hpp"

namespace tarvik::io::write::detail {

// The rate as a whole number of Hz that fits 32 bits, else the container
// sentence.
core::Result<std::uint32_t> whole_rate(const std::filesystem::path& path, double rate);

// A WAV master through our own writer.
core::Result<void> write_wav_codes(const std::filesystem::path& path, Codes codes, bool hi, double rate);

// "cannot write <path>: <reason>".
std::string cannot_write(const std::filesystem::path& path, const std::string& reason);

}  // namespace tarvik::io::write::detail
