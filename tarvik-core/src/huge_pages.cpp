#include "tarvik/core/huge_pages.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tarvik::core {

void restart_with_huge_pages(char** argv) {
  constexpr const char* tunable = "glibc.malloc.hugetlb";
  const char* current = std::getenv("GLIBC_TUNABLES");
  const std::string tunables = current ? current : "";
  // Present in any form (also =0, set on purpose by the person): leave it.
  if (tunables.find(tunable) != std::string::npos) return;
  const std::string updated = tunables.empty() ? std::string(tunable) + "=1" : tunables + ":" + tunable + "=1";
  if (::setenv("GLIBC_TUNABLES", updated.c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Still here: the restart failed; run as we are.
}

}  // namespace tarvik::core
