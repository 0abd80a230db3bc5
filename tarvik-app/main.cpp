// tarvik-app: the Halvane program. The window and the command-line modes are
// wired here as they are built; until then every use prints the usage text.
#include <cstdio>

int main() {
  std::fputs("usage: tarvik-app --headless export <input> <dir> [options]\n", stderr);
  return 1;
}
