#pragma once
// The self-test's switches, read from the environment at every call. Only the
// self-test's page driver gives them meaning; the readout copies them.
#include <optional>
#include <string>

namespace tarvik::app {

struct Readout;

// The value of an environment variable when it is set, valid UTF-8 and not
// empty; absent otherwise.
std::optional<std::string> env_text(const char* name);

// The self-test's probe switch: TARVIK_AUTOTEST set and not empty, and
// TARVIK_AUTOTEST_UNFLAG giving a text. Files are then added without being
// probed.
bool unflag();

// Fills the readout's self-test keys (`autotest` … `autotest_unflag`) from
// the environment and, for `autotest_cover_bytes`, the named file's size.
void read_self_test_keys(Readout& out);

}  // namespace tarvik::app
