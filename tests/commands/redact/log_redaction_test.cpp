#include <gtest/gtest.h>

#include "commands/redact/redact.h"

namespace corvalith::commands::redact {
namespace {

TEST(LogRedaction, SecretsInEveryFormAGameLogWritesThem) {
  const std::pair<std::string, std::string> cases[] = {
      // The launcher's own quoted command line, --uuid included.
      {R"("java" "--uuid" "069a79f4" "--accessToken" "tok" "--version" "1.21.1")",
       R"("java" "--uuid" "[REDACTED]" "--accessToken" "[REDACTED]" "--version" "1.21.1")"},
      // A Java list of the arguments.
      {"[--username, Steve, --uuid, 069a79f4, --accessToken, tok, --userType, msa]",
       "[--username, Steve, --uuid, [REDACTED], --accessToken, [REDACTED], --userType, msa]"},
      {"args: --accessToken tok --xuid 2535 --clientId cid",
       "args: --accessToken [REDACTED] --xuid [REDACTED] --clientId [REDACTED]"},
      {"--accessToken=tok --session=token:a:b", "--accessToken=[REDACTED] --session=[REDACTED]"},
      {"--ACCESSTOKEN tok", "--ACCESSTOKEN [REDACTED]"},
      {"(Session ID is token:9c2f0e8d:853c80ef)", "(Session ID is token:[REDACTED])"},
      {"Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig_-x rest", "Bearer [REDACTED] rest"},
      // Already redacted values and flags without a value stay as they are.
      {"--accessToken [REDACTED] --accessToken <redacted>",
       "--accessToken [REDACTED] --accessToken [REDACTED]"},
      {"--uuid --version 1.8.9", "--uuid --version 1.8.9"},
      {"ends with --uuid", "ends with --uuid"},
      // Words that only look alike are left.
      {"--uuidFormat x --sessionless y x--uuid z", "--uuidFormat x --sessionless y x--uuid z"},
      {"mytoken:abc eyJnotatoken keyJa.b.c", "mytoken:abc eyJnotatoken keyJa.b.c"},
      {"Setting user: Steve", "Setting user: Steve"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_log_text(in), out) << in;
}

}  // namespace
}  // namespace corvalith::commands::redact
