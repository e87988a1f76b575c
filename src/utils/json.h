// The JSON writer of the dumps: the layout of nlohmann's dump(2), with every
// float in its shortest round-trip decimal. A number stored from a 32-bit
// float (as the double nearest to the float's shortest decimal) is written
// with the float's digits; nlohmann's own writer sometimes prints such a
// double with 17 digits.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvel::utils {

// The double to store for a 32-bit float, so that JsonWriter prints the
// float's shortest decimal.
double json_float(float value);

// Writes JSON piece by piece: two spaces of indentation per level, every
// member and element on a line of its own, "[]" and "{}" when empty, no final
// line break. The text gathers in text(), or goes to a sink 64 KiB at a time.
class JsonWriter {
public:
  JsonWriter() = default;
  explicit JsonWriter(std::ostream& sink) : sink_(&sink) {}

  void begin_object() { open('{'); }
  void begin_array() { open('['); }
  // Closes the innermost open object or array.
  void end();
  // The name of the next member of the open object.
  void key(std::string_view name);

  void string(std::string_view text);
  void integer(std::int64_t value);
  void unsigned_(std::uint64_t value);
  void number(double value);
  void boolean(bool value);
  void null();
  void value(const nlohmann::ordered_json& value);

  // Everything written and not yet sent to the sink.
  std::string& text() { return out_; }
  // Sends the text to the sink, if there is one.
  void flush();

private:
  struct Level {
    char close;
    bool empty;
  };
  // Before a value or a member: the separator and the indentation.
  void item();
  void open(char bracket);
  void indent(std::size_t levels) { out_.append(2 * levels, ' '); }

  std::ostream* sink_ = nullptr;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// The whole of `value` as JsonWriter writes it.
std::string to_json_text(const nlohmann::ordered_json& value);

} // namespace orvel::utils
