// Operating-system I/O errors as values, with the two texts users see.
#pragma once

#include <string>

namespace orvel::utils {

struct IoError {
  int code; // errno

  // The current errno.
  static IoError last();
  // The category name, e.g. NotFound, PermissionDenied, IsADirectory.
  const char* kind() const;
  // The system's message, e.g. "No such file or directory".
  std::string message() const;
  // `message (os error code)`.
  std::string text() const;
  // `Os { code: 21, kind: IsADirectory, message: "Is a directory" }`.
  std::string debug() const;
};

} // namespace orvel::utils
