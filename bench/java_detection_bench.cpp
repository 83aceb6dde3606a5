// Java detection as the interface asks for it: detect_java_installations' search, the first
// time in the process (every Java is started once) and then again.
// Usage: java_detection_bench [repeats]   prints "first <ms> second <ms> found <n>", the
// second being the median of the repeats.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "commands/java/detection.h"

using namespace corvalith::commands::java;

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  auto ms_of = [](auto run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  size_t found = 0;
  const double first = ms_of([&] { found = find_java_installations().size(); });
  std::vector<double> again;
  for (int i = 0; i < repeats; ++i) again.push_back(ms_of([&] { (void)find_java_installations(); }));
  std::sort(again.begin(), again.end());
  std::printf("first %.1f second %.1f found %zu\n", first, again[again.size() / 2], found);
  return found > 0 ? 0 : 1;
}
