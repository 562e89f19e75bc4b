/*
 * Turns hex text into bytes and bytes back into hex text. ParseHexText goes line by line: Groups
 * splits a line at blanks, GroupDigits checks a group and strips its prefix, and Append adds the
 * bytes to one shared result. The first bad line ends the parse, so no partial result is returned.
 */
#include "sim/hex_text.h"

#include <algorithm>

namespace sim {

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == ','; }

// The digits of a group without its "0x"; empty when the group is no hex of whole bytes.
std::string_view GroupDigits(std::string_view group) {
  // A bare "0x" keeps its prefix and then fails the digit test, since x is no hex digit.
  if (group.size() > 2 && group[0] == '0' && (group[1] == 'x' || group[1] == 'X')) group.remove_prefix(2);
  if (group.empty() || group.size() % 2 != 0) return {};
  return std::all_of(group.begin(), group.end(), IsHexDigit) ? group : std::string_view();
}

std::vector<std::string_view> Groups(std::string_view line) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    size_t end = at;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end;
  }
  return out;
}

// Needs an even count of hex digits, which GroupDigits has checked; "0A" gives 0 * 16 + 10 = 10.
void Append(std::vector<char>& out, std::string_view digits) {
  for (size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<char>(DigitValue(digits[i]) * 16 + DigitValue(digits[i + 1])));
  }
}

}  // namespace

std::optional<std::vector<char>> ParseHexText(std::string_view text, std::string* error) {
  std::vector<char> out;
  size_t line_number = 0;
  size_t start = 0;
  // The bound is inclusive, so empty text still counts as one blank line and gives an empty
  // result, not an error; the step past the last line ends the loop.
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    ++line_number;
    start = end + 1;
    const std::vector<std::string_view> all = Groups(line);
    if (all.empty()) continue;
    size_t cut = std::string_view::npos;
    for (const char* separator : {": ", "] ", "= "}) {
      const size_t at = line.rfind(separator);
      // cut ends up just after the rightmost separator: in "a: b] 0A" they give 3 and 6, so the
      // bytes start at 6.
      if (at != std::string_view::npos && (cut == std::string_view::npos || at + 2 > cut)) cut = at + 2;
    }
    const auto fail = [&](const std::string& what) {
      if (error != nullptr) *error = "line " + std::to_string(line_number) + ": " + what;
      return std::nullopt;
    };
    if (cut != std::string_view::npos) {
      const std::vector<std::string_view> groups = Groups(line.substr(cut));
      if (groups.empty()) return fail("no hex digits after \"" + std::string(line.substr(cut - 2, 1)) + "\"");
      for (std::string_view group : groups) {
        const std::string_view digits = GroupDigits(group);
        if (digits.empty()) {
          return fail("\"" + std::string(group) + "\" is not hex of whole bytes (pairs of digits, 0x allowed)");
        }
        Append(out, digits);
      }
      continue;
    }
    // Walks back from the end while groups are hex: "read cafe 12" stops at "read" and gives CA FE
    // 12.
    size_t first = all.size();
    while (first > 0 && !GroupDigits(all[first - 1]).empty()) --first;
    if (first == all.size()) return fail("no hex bytes at the end of the line");
    for (size_t i = first; i < all.size(); ++i) Append(out, GroupDigits(all[i]));
  }
  return out;
}

std::string HexOf(const char* data, size_t size) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string out;
  out.reserve(size * 3);
  for (size_t i = 0; i < size; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    if (i > 0) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace sim
