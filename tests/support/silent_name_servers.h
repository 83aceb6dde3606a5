// A machine whose name servers never answer, for one test: the test runs again in a child
// process inside a network namespace of its own (loopback alone, up) and a mount namespace in
// which /etc/resolv.conf names 127.0.0.1, where a UDP socket takes every query and answers
// none, with the resolver's own retries at their longest (30 s, five times); /etc/hosts and
// /etc/nsswitch.conf are the test's own ("hosts: files dns", localhost and kHostsFileName).
// Nothing leaves the namespace. Needs root; the test is skipped where the namespaces cannot
// be made.
//
//   TEST(Suite, Name) {
//     if (!cvtest::inside_silent_name_servers()) return;
//     ... runs inside ...
//   }
#pragma once

#include <cstdint>

namespace cvtest {

// Resolves from the test's /etc/hosts to 127.0.0.1.
inline constexpr const char* kHostsFileName = "corvalith-hosts.test";
// Any other name goes to the silent name server.
inline constexpr const char* kSilentName = "nothing-answers.corvalith.test";

// True inside, where the silent name server is listening. Outside: runs this test inside,
// records its outcome as this test's (or skips it) and answers false.
bool inside_silent_name_servers();

// The queries the silent name server has taken so far (inside only).
uint64_t silent_name_server_queries();

}  // namespace cvtest
