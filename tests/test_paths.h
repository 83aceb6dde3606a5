// Where the fixtures, the test data and the built program are. The folders are compiled into one
// small file of the build folder (test_paths.cpp) rather than into every test's compile line, so
// that a clone in another folder takes the test files from the compiler cache.
#pragma once

namespace corvalith::testing::paths {
const char* fixtures_dir();
const char* test_data_dir();
const char* binary();
}  // namespace corvalith::testing::paths

#define CORVALITH_FIXTURES_DIR (::corvalith::testing::paths::fixtures_dir())
#define CORVALITH_TEST_DATA_DIR (::corvalith::testing::paths::test_data_dir())
#define CORVALITH_BINARY (::corvalith::testing::paths::binary())
