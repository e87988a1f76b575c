#include "stdlib/signatures.h"

#include <vector>

namespace orvel::stdlib {
namespace {

std::shared_ptr<const Signature> entry(const char* name, std::vector<Type> inputs, Type output,
                                       bool with_context = false) {
  return std::make_shared<const Signature>(
      Signature{Symbol::new_(name), Type::func(std::move(inputs), output), with_context});
}

Table build() {
  const Type i = Type::int_(), f = Type::float_(), b = Type::bool_(), s = Type::string(),
             unit = Type::unit();
  const Type floats = Type::array(f);
  const std::shared_ptr<const Signature> entries[] = {
      entry("alloc_string", {i, i}, s, true),
      entry("concat_string", {s, s}, s),
      entry("print", {s}, unit),
      entry("println", {s}, unit),
      entry("putb", {i}, unit),
      entry("int_to_string", {i}, s),
      entry("float_to_string", {f}, s),
      entry("assert", {b, s, i}, unit),
      entry("args", {}, Type::array(s)),
      entry("read_file", {s}, s),
      entry("nth_char", {s, i}, s),
      entry("len_f32", {floats}, i, true),
      entry("len_f32_2", {Type::array(floats)}, i, true),
      entry("log", {f}, f),
      entry("exp", {f}, f),
      entry("sigmoid", {f}, f),
  };
  Table table;
  for (const auto& e : entries)
    table.emplace(e->name, e);
  return table;
}

} // namespace

Type Signature::rt_type() const {
  const auto& func = *src.as<kind::Func>();
  std::vector<Type> inputs{Type::unit()};
  inputs.insert(inputs.end(), func.inputs.begin(), func.inputs.end());
  return Type::func(std::move(inputs), func.output);
}

const Table& stdlib() {
  static const Table table = build();
  return table;
}

} // namespace orvel::stdlib
