#include "json/answer_text.h"

namespace LocalJsonStruct {

// Not value-initialised: neither block is cleared, the writer writes it.
AnswerText::AnswerText(size_t size, size_t written) : size_(size) {
  if (size >= TextBlocks::kLargeText) {
    block_ = TextBlocks::Take(size, written);
  } else {
    bytes_.reset(new char[size]);
  }
}

}  // namespace LocalJsonStruct
