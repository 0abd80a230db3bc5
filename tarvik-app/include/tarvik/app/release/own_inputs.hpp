#pragma once
// An export never writes over one of its own inputs: a master put in place
// under an input's name would replace the audio it was made from.
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tarvik::app::release {

// Refuses when a file `names` would put into `folder` is one of `inputs`:
// the same file by device and inode (also through links or another hard
// link), or, where either is not there, the same path once links are
// resolved. "{name} would be written over the input {input}: choose another
// folder or move the input out of it"; none when every output is new.
std::optional<std::string> input_overwrite_refusal(const std::filesystem::path& folder,
                                                   std::span<const std::string> names,
                                                   std::span<const std::filesystem::path> inputs);

// Refuses when one of `inputs` lies inside `staging`, the unfinished folder a
// run clears before it writes (links resolved): "the input {input} is inside
// {staging}, which this run clears before it writes: move the input out of
// it"; none when every input lies elsewhere.
std::optional<std::string> input_in_staging_refusal(const std::filesystem::path& staging,
                                                    std::span<const std::filesystem::path> inputs);

}  // namespace tarvik::app::release
