#include "utils/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvel::utils {
namespace {

// The contents of the regular file open as `fd`.
std::expected<std::string, int> read_open(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(errno);
  if (S_ISDIR(info.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
  if (std::size_t(info.st_size) > kMaxFileBytes) return std::unexpected(EFBIG);
  std::string text;
  text.reserve(std::size_t(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return text;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    // The file may have grown since it was measured.
    if (text.size() + std::size_t(n) > kMaxFileBytes) return std::unexpected(EFBIG);
    text.append(buffer, std::size_t(n));
  }
}

} // namespace

std::expected<std::string, int> read_regular_file(const char* path) {
  // Not blocking, so that opening a pipe without a writer cannot wait.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  auto text = read_open(fd);
  ::close(fd);
  return text;
}

} // namespace orvel::utils
