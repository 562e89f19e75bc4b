// The exceptions of the JCE layer. Every decoding fault is a JceDecodeException (or one
// of its three refinements), so a tag search can treat any of them as "field absent";
// reaching the nesting limit is the one it passes on (JceReader).
#pragma once

#include <stdexcept>
#include <string>

namespace taf {

class JceException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class JceDecodeException : public JceException {
 public:
  using JceException::JceException;
};

class JceDecodeMismatch : public JceDecodeException {
 public:
  using JceDecodeException::JceDecodeException;
};

class JceDecodeRequireNotExist : public JceDecodeException {
 public:
  using JceDecodeException::JceDecodeException;
};

class JceDecodeInvalidValue : public JceDecodeException {
 public:
  using JceDecodeException::JceDecodeException;
};

// printf-style formatting of exception texts; never fails on long output.
std::string JceFormat(const char* format, ...);

}  // namespace taf
