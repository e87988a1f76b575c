/*
 * Turns a Program into Orvel source text: structs first, then interfaces, then the items in order,
 * with S<n> and I<n> naming each definition by its index. expr is the recursive dispatcher.
 * operand decides parentheses, chain writes let and sequence chains one item a line, and block
 * wraps a chain in braces one level deeper. Impl methods start at indent 1 because they sit inside
 * an impl block.
 */
#include "print.h"

#include "float_text.h"

namespace difftest {

namespace {

// Two spaces per level.
std::string pad(int indent) {
  return std::string(static_cast<std::size_t>(indent) * 2, ' ');
}

std::string expr(const Node& n, int indent);

// A name or a non-negative literal stays bare; anything else is wrapped.
std::string operand(const Node& n, int indent) {
  // Negative integer literals are wrapped, so 3 - -1 prints as 3 - (-1). Float literals and every
  // compound node are wrapped too, as in (1.5) or (a + b).
  bool bare = n.kind == Node::Var || n.kind == Node::BoolLit || n.kind == Node::StrLit ||
              (n.kind == Node::IntLit && n.i >= 0);
  return bare ? expr(n, indent) : "(" + expr(n, indent) + ")";
}

// Comma-separated kids starting at index from, which skips a callee or receiver.
std::string list(const std::vector<NodeP>& kids, std::size_t from, int indent) {
  std::string out;
  for (std::size_t k = from; k < kids.size(); ++k)
    out += (k > from ? ", " : "") + expr(*kids[k], indent);
  return out;
}

// A let's value: a nested let or sequence is parenthesised.
std::string value(const Node& n, int indent) {
  // Without parentheses, a nested let's "in" and body, or a sequence's rest, would read as part of
  // the outer chain.
  bool wrap = n.kind == Node::Let || n.kind == Node::Seq;
  return wrap ? "(" + expr(n, indent) + ")" : expr(n, indent);
}

// A Let or Seq chain, one item a line, each line indented by `indent`.
std::string chain(const Node& n, int indent) {
  // The annotation, written only when typed is set, comes from the value's type. The value is
  // indented one level deeper so that its own lines nest under the let.
  if (n.kind == Node::Let)
    return "let " + n.name + (n.typed ? ": " + type_text(*n.kids[0]->type) : "") + " = " +
           value(*n.kids[0], indent + 1) + " in\n" + pad(indent) + chain(*n.kids[1], indent);
  if (n.kind == Node::Seq) {
    const Node& head = *n.kids[0];
    return value(head, indent) + ";\n" + pad(indent) + chain(*n.kids[1], indent);
  }
  return expr(n, indent);
}

// The chain sits one level inside the braces, and the closing brace lines up with the opening
// line's level.
std::string block(const Node& n, int indent) {
  return "{\n" + pad(indent + 1) + chain(n, indent + 1) + "\n" + pad(indent) + "}";
}

std::string float_literal(float f) {
  std::string text = float_text(f);
  // A float_text result without a point gets ".0", so 2 prints as 2.0 and reads back as a float.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string expr(const Node& n, int indent) {
  const auto& k = n.kids;
  switch (n.kind) {
  case Node::IntLit: return std::to_string(n.i);
  case Node::FloatLit: return float_literal(n.f);
  case Node::BoolLit: return n.b ? "true" : "false";
  case Node::StrLit: return "\"" + n.s + "\"";
  case Node::Var: return n.name;
  case Node::Bin:
    return operand(*k[0], indent) + " " + op_text(n.op) + " " + operand(*k[1], indent);
  case Node::ToFloat: return operand(*k[0], indent) + " as float";
  // The interface type is written @I<id>.
  case Node::ToIface: return operand(*k[0], indent) + " as @I" + std::to_string(n.id);
  case Node::Call: return operand(*k[0], indent) + "(" + list(k, 1, indent) + ")";
  case Node::Method:
    return operand(*k[0], indent) + ".m" + std::to_string(n.id) + "_" + std::to_string(n.slot) +
           "(" + list(k, 1, indent) + ")";
  case Node::New: return "new S" + std::to_string(n.id) + "(" + list(k, 0, indent) + ")";
  // A one-element tuple gets a trailing comma, (x,), which tells it apart from a parenthesised
  // expression.
  case Node::TupleLit: return "(" + list(k, 0, indent) + (k.size() == 1 ? ",)" : ")");
  case Node::Project: return operand(*k[0], indent) + "." + std::to_string(n.slot);
  case Node::ArrayLit: return "[" + list(k, 0, indent) + "]";
  case Node::ArrayCopy:
    return "[| " + operand(*k[0], indent) + "; " + operand(*k[1], indent) + " |]";
  // The index sits inside brackets, so it needs no parentheses.
  case Node::Index: return operand(*k[0], indent) + "[" + expr(*k[1], indent) + "]";
  case Node::Let:
  case Node::Seq: return chain(n, indent);
  case Node::If:
    return "if " + operand(*k[0], indent) + " " + block(*k[1], indent) +
           (k.size() > 2 ? " else " + block(*k[2], indent) : "");
  case Node::While: return "while " + operand(*k[0], indent) + " " + block(*k[1], indent);
  case Node::Loop: return "loop " + block(*k[0], indent);
  case Node::Break: return "break";
  case Node::Return: return "return " + operand(*k[0], indent);
  case Node::Assign: return operand(*k[0], indent) + " := " + operand(*k[1], indent);
  case Node::Lambda: {
    std::string out = "\\(";
    for (std::size_t p = 0; p < n.params.size(); ++p)
      out += (p ? ", " : "") + n.params[p].name + ": " + type_text(*n.params[p].type);
    // The result type is the last element of the lambda's function type.
    return out + ") -> " + type_text(*n.type->elems.back()) + ". " + operand(*k[0], indent);
  }
  }
  return "";
}

std::string function(const Function& f, bool method) {
  std::string out = "fn " + f.name + "(";
  // An impl method's first parameter is written as Self instead of its type.
  for (std::size_t p = 0; p < f.params.size(); ++p)
    out += (p ? ", " : "") + f.params[p].name + ": " +
           (method && p == 0 ? std::string("Self") : type_text(*f.params[p].type));
  return out + ") -> " + type_text(*f.result) + " " + block(*f.body, method ? 1 : 0);
}

} // namespace

std::string print_program(const Program& program) {
  std::string out;
  // A struct lists only its field types, as in struct S0(int, float);, since fields are reached by
  // position.
  for (std::size_t s = 0; s < program.structs.size(); ++s) {
    out += "struct S" + std::to_string(s) + "(";
    for (std::size_t f = 0; f < program.structs[s].size(); ++f)
      out += (f ? ", " : "") + type_text(*program.structs[s][f]);
    out += ");\n";
  }
  for (std::size_t i = 0; i < program.ifaces.size(); ++i) {
    out += "interface I" + std::to_string(i) + " {\n";
    for (const MethodSig& m : program.ifaces[i]) {
      out += "  fn " + m.name + "(Self";
      for (const TypeP& p : m.params)
        out += ", " + type_text(*p);
      out += ") -> " + type_text(*m.result) + ";\n";
    }
    out += "}\n";
  }
  for (const Program::Item& item : program.items) {
    if (!item.is_impl) {
      out += function(item.func, false) + "\n";
      continue;
    }
    out += "impl I" + std::to_string(item.impl.iface) + " for S" + std::to_string(item.impl.strct) +
           " {\n";
    for (const Function& m : item.impl.methods)
      out += "  " + function(m, true) + "\n";
    out += "}\n";
  }
  return out;
}

} // namespace difftest
