#include <cstdio>
#include <cstdlib>

#include "app/app.h"

int main(int argc, char** argv) {
  const int code = corvalith::app::run(argc, argv);
  // Tasks may still wait on the network or a child process: leave without running the static
  // destructors under them. Every log line is already written (the sinks do not buffer).
  std::fflush(nullptr);
  std::_Exit(code);
}
