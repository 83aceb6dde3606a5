// Number and text forms shared by the JSON writer and the reader's messages.
#pragma once

#include <string>
#include <string_view>

namespace corvalith::json_text {

// The shortest text that reads back as `d`, in plain decimal with at least one decimal
// place ("4096.0", "0.0000001", "18446744073709552000.0"), as value descriptions show it.
std::string float_display(double d);
// The shortest text that reads back as `d` in the writer's form: plain decimal up to 16
// integer digits, exponent form beyond ("1e20", "1.5e-7"), "0.0" for zero.
std::string float_json(double d);
// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t utf8_sequence(std::string_view s, size_t i);
// `s` quoted with the escapes of a debug display: "a\"b\n".
std::string debug_quoted(std::string_view s);

}  // namespace corvalith::json_text
