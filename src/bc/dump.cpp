/*
 * Writes the program's JSON form to a file named from the source stem and the stage. FileBuffer
 * buffers output over a POSIX file descriptor, retries interrupted and short writes, and keeps
 * only the first I/O error. dump_ir opens the file, lets the JSON writer fill the stream, then
 * closes the buffer, whose result carries any write or close error.
 */
#include "bc/dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <streambuf>

#include "bc/json.h"
#include "utils/text.h"

namespace orvel::bc {

namespace {

// An output buffer of 8192 bytes over a file descriptor that keeps the first
// write error and drops everything after it.
class FileBuffer : public std::streambuf {
public:
  explicit FileBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }

  // Writes the rest and closes the file; the first error of the whole write.
  std::optional<utils::IoError> close() {
    // Buffered bytes are written before closing; a close error is kept only if no write failed
    // first.
    drain();
    if (::close(fd_) != 0 && !error_) error_ = utils::IoError::last();
    return error_;
  }

protected:
  int_type overflow(int_type c) override {
    // Returning eof tells the stream that the write failed.
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

private:
  bool drain() {
    const char* data = pbase();
    std::size_t size = pptr() - pbase();
    setp(buffer_, buffer_ + sizeof buffer_);
    while (size > 0 && !error_) {
      ssize_t written = ::write(fd_, data, size);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0)
        error_ = utils::IoError::last();
      else
        data += written, size -= written;
    }
    return !error_;
  }

  int fd_;
  char buffer_[8192];
  std::optional<utils::IoError> error_;
};

} // namespace

std::string file_stem(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  std::size_t dot = name.rfind('.');
  // A leading dot counts as part of the name: ".profile" stays whole, and "a.b.c" gives "a.b".
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return utils::to_utf8_lossy(stem);
}

std::expected<void, utils::IoError>
dump_ir(const Program& program, const std::filesystem::path& source, std::string_view stage) {
  std::string name = file_stem(source) + "." + std::string(stage) + ".json";
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(utils::IoError::last());
  FileBuffer buffer(fd);
  {
    std::ostream out(&buffer);
    utils::JsonWriter json(out);
    write_json(json, program);
    json.flush();
  }
  if (auto error = buffer.close()) return std::unexpected(*error);
  return {};
}

} // namespace orvel::bc
