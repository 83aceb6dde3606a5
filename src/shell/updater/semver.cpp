/*
 * Parses semantic versions and orders them. parse_semver cuts the text from the right, first the
 * build part, then the pre-release, which leaves the three core numbers, and it refuses malformed
 * parts. compare relies on those checks, above all on numeric identifiers having no leading zeros,
 * so a SemVer filled by hand must keep the same rules.
 */
#include "shell/updater/semver.h"

#include <algorithm>
#include <charconv>

namespace corvalith::shell::updater {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_ok(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// from_chars fails on a number beyond 64 bits, so an oversized part is refused, not wrapped.
bool read_number(std::string_view s, uint64_t& out) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Empty pieces are kept: "1..2" gives three and an empty text gives one, which the callers' checks
// then refuse.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    out.push_back(s.substr(start, end == std::string_view::npos ? s.npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  auto bad = [&] { return fail("invalid semantic version `{}`", text); };
  SemVer v;
  std::string_view rest = text;
  // The plus goes first because build text may hold dashes: in 1.0.0+a-b the dash starts no
  // pre-release.
  if (auto plus = rest.find('+'); plus != rest.npos) {
    v.build = std::string(rest.substr(plus + 1));
    for (auto id : split(v.build, '.'))
      if (!identifier_ok(id)) return bad();
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != rest.npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      if (!identifier_ok(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return bad();
      v.pre.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3 || !read_number(core[0], v.major) || !read_number(core[1], v.minor) ||
      !read_number(core[2], v.patch))
    return bad();
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  auto three = [](uint64_t x, uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int c = three(a.major, b.major)) return c;
  if (int c = three(a.minor, b.minor)) return c;
  if (int c = three(a.patch, b.patch)) return c;
  // With equal numbers the side without a pre-release wins: 1.0.0 against 1.0.0-rc gives three(1,
  // 0), so 1. Two releases give 0.
  if (a.pre.empty() || b.pre.empty()) return three(a.pre.empty(), b.pre.empty());
  for (size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    // For rc.2 against rc.10 the second identifiers are both digits; one character against two
    // gives -1, where a text comparison would put 10 first.
    const bool nx = all_digits(x), ny = all_digits(y);
    if (nx && ny) {
      // No leading zeros, so the longer text is the larger number.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (nx != ny) {
      return nx ? -1 : 1;
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  return three(a.pre.size(), b.pre.size());
}

}  // namespace corvalith::shell::updater
