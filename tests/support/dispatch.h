// One command call through the dispatcher, as the shell makes it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <utility>

#include "lib/command.h"
#include "lib/dispatcher.h"

namespace corvalith::test {

struct Answer {
  bool ok = false;
  std::string json;            // the value's compact JSON, or the rejection as a JSON string
  bool before_return = false;  // answered before dispatch returned (on the calling thread)
};

inline Answer call(const lib::Registry& registry, const std::string& name,
                   const std::string& payload = "{}") {
  auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto future = promise->get_future();
  lib::Call c;
  c.name = name;
  c.payload = payload;
  c.respond = [promise](bool ok, std::string json) { promise->set_value({ok, std::move(json)}); };
  EXPECT_TRUE(lib::dispatch(std::move(c), registry)) << name;
  Answer a;
  a.before_return = future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << name << ": no answer";
    return a;
  }
  std::tie(a.ok, a.json) = future.get();
  return a;
}

// The answer as (ok, compact JSON), for comparing in one expectation.
inline std::pair<bool, std::string> outcome(const lib::Registry& registry, const std::string& name,
                                            const std::string& payload = "{}") {
  Answer a = call(registry, name, payload);
  return {a.ok, a.json};
}

}  // namespace corvalith::test
