#include "bc/dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <streambuf>

#include <tbb/parallel_for.h>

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
    drain();
    if (::close(fd_) != 0 && !error_) error_ = utils::IoError::last();
    return error_;
  }

protected:
  int_type overflow(int_type c) override {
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

// The program as a JSON array, a batch of functions at a time: the batch's
// texts are written on the worker pool, then joined in order.
void write_program(std::ostream& out, const Program& program) {
  const std::vector<Function>& functions = program.functions;
  constexpr std::size_t BATCH = 256;
  std::vector<std::string> texts;
  utils::JsonWriter json;
  json.begin_array();
  for (std::size_t first = 0; first < functions.size() && out; first += BATCH) {
    texts.resize(std::min(BATCH, functions.size() - first));
    tbb::parallel_for(std::size_t{0}, texts.size(), [&](std::size_t i) {
      utils::JsonWriter text(1);
      write_json(text, functions[first + i]);
      texts[i] = std::move(text.text());
    });
    for (const std::string& text : texts)
      json.raw(text);
    out << json.text();
    json.text().clear();
  }
  json.end();
  out << json.text();
}

} // namespace

std::string file_stem(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  std::size_t dot = name.rfind('.');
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
    write_program(out, program);
  }
  if (auto error = buffer.close()) return std::unexpected(*error);
  return {};
}

} // namespace orvel::bc
