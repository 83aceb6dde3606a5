// Every remote service and name server the program would ask by default is a closed port of
// loopback for the whole test program, so that a test that forgets to point one at its
// fixture gets a refusal at once instead of reaching beyond this machine. A test that checks
// a compiled address unsets them for its scope (testing::CompiledEndpoints).
#include <cstdlib>

#include "test_env.h"

namespace {

struct OfflineDefaults {
  OfflineDefaults() {
    for (const char* name : corvalith::testing::kServiceVariables) ::setenv(name, "http://127.0.0.1:9", 0);
    ::setenv("CORVALITH_PUBLIC_RESOLVER", "tcp://127.0.0.1:9", 0);
    ::setenv("CORVALITH_SRV_RESOLVER_1", "udp://127.0.0.1:9", 0);
    ::setenv("CORVALITH_SRV_RESOLVER_2", "udp://127.0.0.1:9", 0);
    ::setenv("CORVALITH_RESOLV_CONF", "/nonexistent/corvalith-tests/resolv.conf", 0);
  }
} const offline_defaults;

}  // namespace
