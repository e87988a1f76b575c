/*
 * Writes JSON into a growing string. Each value or member first calls item, which adds the
 * separator, line break and indentation taken from the stack of open levels, or nothing right
 * after a key. Opening an object or array pushes a Level whose closing bracket end writes later.
 * Floats get their shortest decimal, and doubles stored from 32-bit floats get that float's
 * digits.
 */
#include "utils/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "utils/float_text.h"
#include "utils/panic.h"

namespace orvel::utils {
namespace {

// Positional notation for moderate magnitudes, else "d.ddde-7"; always with a
// point or an exponent.
template <typename F> std::string format_shortest(F value, int max_integral) {
  // The value is digits times ten to the k: digits "123" with k = 2 gives point 5 and "12300.0";
  // with k = -5, point -2 gives "0.00123"; digits "15" with k = -10 gives point -8 and "1.5e-9".
  auto [negative, digits, k] = shortest_decimal(value);
  int length = static_cast<int>(digits.size());
  int point = length + k; // digits before the decimal point
  std::string out = negative ? "-" : "";
  if (k >= 0 && point <= max_integral) {
    out.append(digits).append(k, '0').append(".0");
  } else if (point > 0 && point <= max_integral) {
    out.append(digits, 0, point).append(".").append(digits, point);
  } else if (point > -6 && point <= 0) {
    out.append("0.").append(-point, '0').append(digits);
  } else {
    out.append(digits, 0, 1);
    if (length > 1) out.append(".").append(digits, 1);
    out.append("e").append(std::to_string(point - 1));
  }
  return out;
}

std::string format_number(double value) {
  if (!std::isfinite(value)) return "null";
  auto narrow = static_cast<float>(value);
  // When the double is exactly what json_float gives for its nearest float, the float's digits are
  // printed, with an integral limit of 13 instead of 16.
  if (std::isfinite(narrow) && json_float(narrow) == value) return format_shortest(narrow, 13);
  return format_shortest(value, 16);
}

void append_string(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (c < 0x20) {
        static constexpr char HEX[] = "0123456789abcdef";
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 15];
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  out += '"';
}

template <typename Int> void append_integer(std::string& out, Int value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) unreachable();
  out.append(buf, end);
}

} // namespace

double json_float(float value) {
  char buf[64];
  // One byte is held back for the terminator that strtod needs.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, value);
  if (ec != std::errc()) unreachable();
  *end = '\0';
  return std::strtod(buf, nullptr);
}

void JsonWriter::flush() {
  if (!sink_) return;
  sink_->write(out_.data(), static_cast<std::streamsize>(out_.size()));
  out_.clear();
}

void JsonWriter::item() {
  constexpr std::size_t SINK_CHUNK = 1 << 16;
  // With a sink, the text is sent once 64 KiB or more has gathered, checked before each item.
  if (sink_ && out_.size() >= SINK_CHUNK) flush();
  // A member's value follows its key on the same line, so no separator is added.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value gets no separator and no indentation.
  if (levels_.empty()) return;
  Level& level = levels_.back();
  out_ += level.empty ? "\n" : ",\n";
  level.empty = false;
  indent(levels_.size());
}

void JsonWriter::open(char bracket) {
  item();
  out_ += bracket;
  levels_.push_back({bracket == '{' ? '}' : ']', true});
}

void JsonWriter::end() {
  if (levels_.empty()) unreachable();
  Level level = levels_.back();
  levels_.pop_back();
  // An empty object or array closes right after its opening bracket, giving [] or {}.
  if (!level.empty) {
    out_ += '\n';
    indent(levels_.size());
  }
  out_ += level.close;
}

void JsonWriter::key(std::string_view name) {
  item();
  append_string(out_, name);
  out_ += ": ";
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  item();
  append_string(out_, text);
}

void JsonWriter::integer(std::int64_t value) {
  item();
  append_integer(out_, value);
}

void JsonWriter::unsigned_(std::uint64_t value) {
  item();
  append_integer(out_, value);
}

void JsonWriter::number(double value) {
  item();
  out_ += format_number(value);
}

void JsonWriter::boolean(bool value) {
  item();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  item();
  out_ += "null";
}

// Recursive: the dumped trees nest only as deep as the programs' types, and
// the pipeline runs on a large stack.
void JsonWriter::value(const nlohmann::ordered_json& value) {
  using value_t = nlohmann::ordered_json::value_t;
  switch (value.type()) {
  case value_t::object:
    begin_object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      key(it.key());
      this->value(*it);
    }
    end();
    return;
  case value_t::array:
    begin_array();
    for (const auto& element : value)
      this->value(element);
    end();
    return;
  case value_t::string: string(value.get_ref<const std::string&>()); return;
  case value_t::number_float: number(value.get<double>()); return;
  case value_t::number_integer: integer(value.get<std::int64_t>()); return;
  case value_t::number_unsigned: unsigned_(value.get<std::uint64_t>()); return;
  case value_t::boolean: boolean(value.get<bool>()); return;
  case value_t::null: null(); return;
  // Any other kind, such as a binary value, is written as nlohmann's dump renders it, after the
  // usual separator.
  default:
    item();
    out_ += value.dump();
    return;
  }
}

std::string to_json_text(const nlohmann::ordered_json& value) {
  JsonWriter out;
  out.value(value);
  // This writer has no sink, so item never flushes and text() holds the whole document.
  return std::move(out.text());
}

} // namespace orvel::utils
