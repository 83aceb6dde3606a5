// Writing code points as UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace corvalith::utf8 {

// Appends `cp` in its UTF-8 form. Surrogates are written in their 3-byte form as they stand,
// which the game's own string encoding needs for lone ones.
void append(std::string& out, uint32_t cp);

}  // namespace corvalith::utf8
