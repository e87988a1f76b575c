// Reading a source file into an Input, and naming it for diagnostics.
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include "ast/parse.h"
#include "utils/text.h"

namespace orvel::ast {
namespace {

diag::Report io_error(int error) {
  return diag::Report{std::error_code(error, std::system_category()).message(), {}, {}};
}

// The whole contents of the file at `path`, or the errno of the failure.
std::expected<std::string, int> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return std::unexpected(error);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

} // namespace

std::expected<Input, diag::Report> read(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(io_error(text.error()));
  if (!utils::is_valid_utf8(*text)) {
    return std::unexpected(diag::Report{"stream did not contain valid UTF-8", {}, {}});
  }
  return Input{std::move(*text), path};
}

diag::NamedSource Input::into_named_source() && {
  std::string name = utils::to_utf8_lossy(path.filename().native());
  return diag::NamedSource{std::move(name), std::move(text)};
}

} // namespace orvel::ast
