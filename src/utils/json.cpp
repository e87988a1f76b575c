#include "utils/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "utils/panic.h"

namespace orvel::utils {
namespace {

// The shortest decimal of `value` as its digits (no leading or trailing
// zeros, "0" for zero) and the exponent of the last digit.
template <typename F> std::pair<std::string, int> shortest_digits(F value) {
  char buf[64];
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  if (ec != std::errc()) unreachable();
  std::string_view text(buf, end - buf);
  std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits += c;
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  exponent -= static_cast<int>(digits.size()) - 1;
  while (digits.size() > 1 && digits.back() == '0')
    digits.pop_back(), ++exponent;
  return {digits, exponent};
}

// Positional notation for moderate magnitudes, else "d.ddde-7"; always with a
// point or an exponent.
template <typename F> std::string format_shortest(F value, int max_integral) {
  auto [digits, k] = shortest_digits(value);
  int length = static_cast<int>(digits.size());
  int point = length + k; // digits before the decimal point
  std::string out = std::signbit(value) ? "-" : "";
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
  if (std::isfinite(narrow) && json_float(narrow) == value) return format_shortest(narrow, 13);
  return format_shortest(value, 16);
}

void write_string(std::ostream& out, const std::string& text) {
  out << '"';
  for (unsigned char c : text) {
    switch (c) {
    case '"': out << "\\\""; break;
    case '\\': out << "\\\\"; break;
    case '\b': out << "\\b"; break;
    case '\f': out << "\\f"; break;
    case '\n': out << "\\n"; break;
    case '\r': out << "\\r"; break;
    case '\t': out << "\\t"; break;
    default:
      if (c < 0x20) {
        static constexpr char HEX[] = "0123456789abcdef";
        out << "\\u00" << HEX[c >> 4] << HEX[c & 15];
      } else {
        out << static_cast<char>(c);
      }
    }
  }
  out << '"';
}

// Recursive: the dumped trees nest only as deep as the programs' types and
// places, and the pipeline runs on a large stack.
void write_value(std::ostream& out, const nlohmann::ordered_json& value, int depth) {
  using value_t = nlohmann::ordered_json::value_t;
  const std::string inner(2 * (depth + 1), ' ');
  switch (value.type()) {
  case value_t::object:
  case value_t::array: {
    bool object = value.is_object();
    if (value.empty()) {
      out << (object ? "{}" : "[]");
      return;
    }
    out << (object ? "{\n" : "[\n");
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      out << (first ? "" : ",\n") << inner;
      first = false;
      if (object) {
        write_string(out, it.key());
        out << ": ";
      }
      write_value(out, *it, depth + 1);
    }
    out << "\n" << std::string(2 * depth, ' ') << (object ? "}" : "]");
    return;
  }
  case value_t::string: write_string(out, value.get_ref<const std::string&>()); return;
  case value_t::number_float: out << format_number(value.get<double>()); return;
  default: out << value.dump(); return; // null, booleans, integers
  }
}

} // namespace

double json_float(float value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, value);
  if (ec != std::errc()) unreachable();
  *end = '\0';
  return std::strtod(buf, nullptr);
}

void write_json(std::ostream& out, const nlohmann::ordered_json& value) {
  write_value(out, value, 0);
}

std::string to_json_text(const nlohmann::ordered_json& value) {
  std::ostringstream out;
  write_json(out, value);
  return std::move(out).str();
}

} // namespace orvel::utils
