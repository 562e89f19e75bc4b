/*
 * Turns times written relative to the run into Unix seconds: ExpandTimePlaceholders cuts each
 * "{now...}" out of a text and has ParseRelativeTime work out its value from the same `now`.
 */
#include "sim/relative_time.h"


namespace sim {

namespace {

constexpr int64_t kLargestTerm = 1000000000000;  // 10^12 seconds: far beyond any real time

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<int64_t> ParseRelativeTime(std::string_view text, int64_t now) {
  if (text.substr(0, 3) != "now") return std::nullopt;
  std::string_view rest = text.substr(3);
  if (rest.empty()) return now;
  // One sign governs all the terms: with now = 10000, "now-2h30m" gives 10000 - (7200 + 1800) =
  // 1000.
  int64_t sign = 0;
  if (rest.front() == '+') sign = 1;
  if (rest.front() == '-') sign = -1;
  if (sign == 0) return std::nullopt;
  rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  int64_t offset = 0;
  while (!rest.empty()) {
    int64_t amount = 0;
    size_t digits = 0;
    while (digits < rest.size() && IsDigit(rest[digits])) {
      amount = amount * 10 + (rest[digits] - '0');
      // Testing after each digit keeps `amount` at or below 10^12 before the next multiplication
      // by ten, so a long run of digits cannot overflow.
      if (amount > kLargestTerm) return std::nullopt;
      ++digits;
    }
    // A term needs a digit and a unit after it, so "now-h" and "now-90" both fail here.
    if (digits == 0 || digits == rest.size()) return std::nullopt;
    int64_t unit = 0;
    switch (rest[digits]) {
      case 's': unit = 1; break;
      case 'm': unit = 60; break;
      case 'h': unit = 3600; break;
      default: return std::nullopt;
    }
    offset += amount * unit;  // at most a few terms of 10^12 * 3600: no overflow of 64 bits
    if (offset > kLargestTerm * 3600) return std::nullopt;
    rest.remove_prefix(digits + 1);
  }
  return now + sign * offset;
}

std::string ExpandTimePlaceholders(std::string_view text, int64_t now, std::string* error) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find("{now", pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, open - pos));
    const size_t close = text.find('}', open);
    const std::string_view inner =
        close == std::string_view::npos ? text.substr(open + 1) : text.substr(open + 1, close - open - 1);
    const std::optional<int64_t> value =
        close == std::string_view::npos ? std::nullopt : ParseRelativeTime(inner, now);
    // What was expanded so far is dropped. Empty input also gives "", so a caller can tell failure
    // only by `error`, which success leaves untouched.
    if (!value) {
      if (error != nullptr) {
        *error = "the placeholder \"{" + std::string(inner) + (close == std::string_view::npos ? "" : "}") +
                 "\" is not a time like {now}, {now-3h}, {now+90s} or {now-2h30m}";
      }
      return {};
    }
    out.append(std::to_string(*value));
    pos = close + 1;
  }
  return out;
}

}  // namespace sim
