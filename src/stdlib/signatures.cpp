/*
 * Builds the standard library's lookup table once from the ORVEL_STDLIB rows and answers queries
 * on it. Each row becomes a shared, immutable Signature keyed by its name. Its runtime type puts
 * the unit environment in front of the source inputs.
 */
#include "stdlib/signatures.h"

#include <vector>

namespace orvel::stdlib {
namespace {

std::shared_ptr<const Signature> entry(const char* name, std::vector<Type> inputs, Type output,
                                       bool taint_sink) {
  return std::make_shared<const Signature>(
      Signature{Symbol::new_(name), Type::func(std::move(inputs), output), taint_sink});
}

Table build() {
  // The type names of the table's rows.
  const Type i = Type::int_(), f = Type::float_(), b = Type::bool_(), s = Type::string(),
             unit = Type::unit();
  const Type floats = Type::array(f), floats_2 = Type::array(floats), strings = Type::array(s);
// Strips the parentheses of a row's input list, so (b, s, i) expands to {b, s, i} and () expands
// to {}; the host column is not used here.
#define ORVEL_UNPARENTHESIZED(...) __VA_ARGS__
#define X(name, host, inputs, output, taint_sink)                                                  \
  entry(name, {ORVEL_UNPARENTHESIZED inputs}, output, taint_sink),
  const std::shared_ptr<const Signature> entries[] = {ORVEL_STDLIB(X)};
#undef X
#undef ORVEL_UNPARENTHESIZED
  Table table;
  // emplace keeps the first entry when two rows share a name.
  for (const auto& e : entries)
    table.emplace(e->name, e);
  return table;
}

} // namespace

Type Signature::rt_type() const {
  const auto& func = *src.as<kind::Func>();
  // Environment first: print's (s) -> unit becomes (unit, s) -> unit.
  std::vector<Type> inputs{Type::unit()};
  inputs.insert(inputs.end(), func.inputs.begin(), func.inputs.end());
  return Type::func(std::move(inputs), func.output);
}

const Table& stdlib() {
  static const Table table = build();
  return table;
}

bool is_taint_sink(Symbol name) {
  auto it = stdlib().find(name);
  return it != stdlib().end() && it->second->taint_sink;
}

} // namespace orvel::stdlib
