// Objects of many keys through the steps that read them: the parser's tree, the JSON value
// that network answers and the update feed become, a record argument (save_settings) and a
// JSON-value argument (post_api) read by the dispatcher. Prints the time of each for 40,000,
// 160,000 and 1,000,000 keys: linear steps grow by the same factor as the keys. The numbers
// are for reading; nothing here fails on them.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/bindings.h"
#include "core/json.h"
#include "core/json_parser.h"
#include "lib/command.h"
#include "lib/dispatcher.h"

namespace {

using namespace corvalith;
using Clock = std::chrono::steady_clock;

double ms_of(const std::function<void()>& step) {
  const auto start = Clock::now();
  step();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string many_keys(size_t n) {
  std::string out;
  out.reserve(n * 16);
  for (size_t i = 0; i < n; ++i) out += fmt::format(",\"key{}\":{}", i, i);
  return out;
}

double read_args_ms(const lib::Registry& registry, const char* command, const std::string& payload) {
  const lib::CommandEntry* entry = lib::find_command(command);
  lib::Call call;
  call.name = command;
  call.payload = payload;
  return ms_of([&] {
    auto args = lib::read_args(*entry, call, registry);
    if (!args) std::printf("  %s refused: %.80s\n", command, args.error().c_str());
    if (std::string_view(command) == "post_api") (void)args->json("body");
  });
}

}  // namespace

int main() {
  lib::Registry registry;  // the program's argument checks, no handlers
  app::bind_arg_checks(registry);
  std::printf("%-10s %12s %12s %14s %14s\n", "keys", "tree ms", "value ms", "settings ms", "post_api ms");
  for (size_t n : {40'000u, 160'000u, 1'000'000u}) {
    const std::string keys = many_keys(n);
    const std::string object = "{\"first\":0" + keys + "}";
    const double tree = ms_of([&] { (void)jr::parse(object); });
    const double value = ms_of([&] { (void)parse_json(object); });
    const double settings = read_args_ms(
        registry, "save_settings",
        R"({"settings":{"javaPath":"j","defaultMemory":1,"closeOnLaunch":false,"gameDirectory":"g","showSnapshots":false)" +
            keys + "}}");
    const double body = read_args_ms(registry, "post_api", R"({"url":"u","body":)" + object + "}");
    std::printf("%-10zu %12.1f %12.1f %14.1f %14.1f\n", n, tree, value, settings, body);
  }
  return 0;
}
