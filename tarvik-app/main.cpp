// tarvik-app: the Halvane program. The window and the command-line modes are
// wired here as they are built; until then every use prints the usage text.
#include <cstdio>

#include "tarvik/core/huge_pages.hpp"

int main(int, char** argv) {
  tarvik::core::restart_with_huge_pages(argv);
  std::fputs("usage: tarvik-app --headless export <input> <dir> [options]\n", stderr);
  return 1;
}
