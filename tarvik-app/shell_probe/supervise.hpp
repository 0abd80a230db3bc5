#pragma once
// Runs the probe under a private Xvfb display within a time bound.
namespace probe {
// Starts Xvfb (-displayfd: a free display, no race between parallel runs),
// runs this program again as a child with DISPLAY set, and returns the
// child's exit status; 124 when the child outlived `bound_s` (it and its web
// processes are killed) and 1 when Xvfb cannot start.
int supervise(int argc, char** argv, int bound_s);
}
