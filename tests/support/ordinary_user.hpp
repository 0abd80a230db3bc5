#pragma once
// Checks that need an ordinary user's limits: root writes into read-only
// folders, so a refusal can only be seen without its privileges.
#include <functional>
#include <string>

namespace tarvik::test {

// Runs `check` as an ordinary user (as user and group 65534 in a child
// process when this one is root). Returns the check's failure text, empty on
// success.
std::string as_ordinary_user(const std::function<std::string()>& check);

}  // namespace tarvik::test
