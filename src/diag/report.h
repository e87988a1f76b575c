// Diagnostic reports: a message, labelled byte ranges and an optional named
// source, rendered for the terminal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvel::diag {

struct Label {
  std::size_t offset = 0;
  std::size_t length = 0;
  std::string text;
  bool primary = false;
};

// The source a report's labels point into: a file name and its whole text.
struct NamedSource {
  std::string name;
  std::string text;
};

struct Report {
  std::string message;
  std::vector<Label> labels;
  std::optional<NamedSource> source;
};

struct RenderOptions {
  bool color = false;
  bool ascii = false;
  // Colour when stderr is a terminal and NO_COLOR is unset; ASCII when ORVEL_ASCII=1.
  static RenderOptions from_environment();
};

// The message, then each label drawn against the source. Without a source
// (or without labels) only the message.
std::string render(const Report& report, const RenderOptions& options = {});

} // namespace orvel::diag
