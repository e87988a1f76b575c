// Reading a source file into an Input, and naming it for diagnostics.
#include <system_error>

#include "ast/parse.h"
#include "utils/read_file.h"
#include "utils/text.h"

namespace orvel::ast {
namespace {

// Turns an errno-style code from the file reader into a report carrying the system category's
// message text, leaving the other two fields empty.
diag::Report io_error(int error) {
  return diag::Report{std::error_code(error, std::system_category()).message(), {}, {}};
}

} // namespace

// Fails with the reader's system message, or with a fixed message when the bytes are not UTF-8;
// only validated text becomes an Input.
std::expected<Input, diag::Report> read(const std::filesystem::path& path) {
  auto text = utils::read_regular_file(path.c_str());
  if (!text) return std::unexpected(io_error(text.error()));
  if (!utils::is_valid_utf8(*text)) {
    return std::unexpected(diag::Report{"stream did not contain valid UTF-8", {}, {}});
  }
  return Input{std::move(*text), path};
}

// Rvalue-qualified because the text is moved out; only the last path component is kept, converted
// lossily to UTF-8.
diag::NamedSource Input::into_named_source() && {
  std::string name = utils::to_utf8_lossy(path.filename().native());
  return diag::NamedSource{std::move(name), std::move(text)};
}

} // namespace orvel::ast
