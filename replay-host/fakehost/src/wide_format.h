// The host's expansion of a wide printf format, with the rules of its platform's C
// runtime: on POSIX "%s" takes a narrow multibyte text (read here as UTF-8), with the
// Microsoft runtime it takes a wide one.
#pragma once

#include <cstdarg>
#include <string>

namespace fakehost::detail {

// Expands `format` with `args` (left untouched for the caller) into `out`. False when
// the line cannot be rendered: a text argument that is not valid in its encoding, a bad
// conversion, or a line beyond a million wide characters.
bool FormatWide(const wchar_t* format, va_list args, std::wstring& out);

constexpr size_t kMaxRenderedUnits = size_t{1} << 20;

}  // namespace fakehost::detail
