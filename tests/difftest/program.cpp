/*
 * Builds types as shared immutable values and gives them structural equality and Orvel text, along
 * with the text of each operator. Separately built types are compared with same, not by pointer.
 */
#include "program.h"

namespace difftest {

TypeP scalar(Type::Kind kind) {
  return std::make_shared<Type>(Type{kind, {}, 0, 0});
}
TypeP unit() {
  return tuple_of({});
}
TypeP tuple_of(std::vector<TypeP> elems) {
  return std::make_shared<Type>(Type{Type::Tuple, std::move(elems), 0, 0});
}
TypeP array_of(TypeP elem, int len) {
  return std::make_shared<Type>(Type{Type::Array, {std::move(elem)}, len, 0});
}
TypeP named(Type::Kind kind, int id) {
  return std::make_shared<Type>(Type{kind, {}, 0, id});
}
TypeP func_of(std::vector<TypeP> params, TypeP result) {
  // The result goes last, after the parameters, as Type expects for Func.
  params.push_back(std::move(result));
  return std::make_shared<Type>(Type{Type::Func, std::move(params), 0, 0});
}

// Two types are the same when kind, length, id and every element match recursively, so an int
// array of length 3 and one of length 4 differ.
bool same(const Type& a, const Type& b) {
  if (a.kind != b.kind || a.len != b.len || a.id != b.id || a.elems.size() != b.elems.size())
    return false;
  for (std::size_t k = 0; k < a.elems.size(); ++k)
    if (!same(*a.elems[k], *b.elems[k])) return false;
  return true;
}

bool is_unit(const Type& t) {
  return t.kind == Type::Tuple && t.elems.empty();
}

std::string type_text(const Type& t) {
  std::string out;
  auto list = [&](std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
      out += (k ? ", " : "") + type_text(*t.elems[k]);
  };
  switch (t.kind) {
  case Type::Int: return "int";
  case Type::Float: return "float";
  case Type::Bool: return "bool";
  case Type::Str: return "string";
  case Type::Tuple:
    out = "(";
    list(t.elems.size());
    // A one-element tuple is written (int,).
    return out + (t.elems.size() == 1 ? ",)" : ")");
  // The length does not appear in an array's text.
  case Type::Array: return "[" + type_text(*t.elems[0]) + "]";
  case Type::Struct: return "S" + std::to_string(t.id);
  case Type::Iface: return "@I" + std::to_string(t.id);
  case Type::Func:
    out = "fn(";
    // All elements but the last are parameters.
    list(t.elems.size() - 1);
    return out + ") -> " + type_text(*t.elems.back());
  }
  return out;
}

const char* op_text(Op op) {
  // Indexed by the Op's position, so this order must follow the enum; Concat is written ^.
  static const char* const texts[] = {"+",  "-",  "*",  "/",  "%",  "**", "==", "!=", "<", ">",
                                      "<=", ">=", "&&", "||", "<<", ">>", "&",  "|",  "^"};
  return texts[static_cast<int>(op)];
}

} // namespace difftest
