#include "json/answer_text.h"

#include "port/large_pages.h"

namespace LocalJsonStruct {
namespace {

// From this size on, a text asks for large pages: below it, it holds one at most. A
// text this large is mapped afresh by the allocator for every answer, and each 4 KiB
// page of it took a fault on first touch: half the time of writing the text.
constexpr size_t kLargeText = size_t{4} << 20;

}  // namespace

// Not value-initialised: `new char[size]` leaves the bytes to the writer.
AnswerText::AnswerText(size_t size, size_t written) : bytes_(new char[size]), size_(size) {
  if (written > size) written = size;
  if (written >= kLargeText) port::PreferLargePages(bytes_.get(), written);
}

}  // namespace LocalJsonStruct
