/*
 * Renders syntax trees as compact s-expressions so tests can compare parse results as strings. A
 * Dumper writes into one string stream: expr dispatches on the expression variant, either writing
 * the node directly or handing it to list (a head and all elements), form (a head and children
 * that may be absent) or constant, and each of these recurses into child expressions. function and
 * the Item overload print declarations, the Program overload joins items with single spaces, and
 * parse_text parses a string under the fixed name "test.orv".
 */
#include "dump.h"

#include <charconv>
#include <sstream>

namespace orvel::ast::test {
namespace {

struct Dumper {
  std::ostringstream out;

  void list(const char* head, const ExprList& elems) {
    out << "(" << head;
    // The comma operator writes the separating space before the recursive call appends the
    // element, so each element is preceded by exactly one space.
    for (const Expr& e : elems)
      out << " ", expr(e.value);
    out << ")";
  }
  // Children are passed as pointers to ExprPtr so that a null child can print as "-", which keeps
  // the positions of the remaining children fixed.
  void form(const char* head, std::initializer_list<const ExprPtr*> children) {
    out << "(" << head;
    for (const ExprPtr* child : children) {
      out << " ";
      if (*child)
        expr((*child)->value);
      else
        out << "-";
    }
    out << ")";
  }
  void constant(const Const& c) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // Booleans print as words rather than the stream's 1 or 0, and strings go through
          // debug_string so their quotes and escapes are visible.
          if constexpr (std::is_same_v<T, bool>)
            out << (v ? "true" : "false");
          else if constexpr (std::is_same_v<T, std::string>)
            out << debug_string(v);
          else if constexpr (std::is_same_v<T, float>) {
            // to_chars without a format gives the shortest text that reads back to the same float,
            // and the "f" suffix keeps floats apart from integers: 1.0f prints as "1f", 1.5f as
            // "1.5f".
            char buffer[64];
            auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
            out << std::string_view(buffer, end - buffer) << "f";
          } else
            out << v;
        },
        c.value);
  }
  void params(const std::vector<Spanned<Param>>& ps) {
    out << "(";
    // Parameters are written as name:type with a space only between them, e.g. "(x:int y:float)",
    // and "()" when there are none.
    for (std::size_t i = 0; i < ps.size(); ++i) {
      out << (i ? " " : "") << ps[i].value.name << ":" << ps[i].value.ty;
    }
    out << ")";
  }
  void expr(const ExprKind& kind);
  void function(const Function& f);
};

void Dumper::expr(const ExprKind& kind) {
  using namespace expr;
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Var>)
          out << e.name;
        else if constexpr (std::is_same_v<T, expr::Const>)
          constant(e.value);
        else if constexpr (std::is_same_v<T, New>)
          list(("new " + std::string(e.name.text())).c_str(), e.args);
        else if constexpr (std::is_same_v<T, MethodCall>) {
          // A method call prints as "(.m receiver args...)".
          out << "(." << e.method << " ", expr(e.receiver->value);
          for (const Expr& a : e.args)
            out << " ", expr(a.value);
          out << ")";
        } else if constexpr (std::is_same_v<T, Tuple>)
          list("tuple", e.elems);
        else if constexpr (std::is_same_v<T, Project>) {
          // A projection prints as "(. t 0)": the tuple, then the index.
          out << "(. ", expr(e.tuple->value), out << " " << e.index << ")";
        } else if constexpr (std::is_same_v<T, ArrayLit>)
          list("array", e.elems);
        else if constexpr (std::is_same_v<T, ArrayCopy>)
          form("copy", {&e.value, &e.count});
        else if constexpr (std::is_same_v<T, ArrayIndex>)
          form("index", {&e.array, &e.index});
        else if constexpr (std::is_same_v<T, BinOp>)
          form(binop_text(e.op), {&e.left, &e.right});
        else if constexpr (std::is_same_v<T, Cast>) {
          // A cast prints as "(as expr type)".
          out << "(as ", expr(e.expr->value), out << " " << e.ty << ")";
        } else if constexpr (std::is_same_v<T, Call>) {
          out << "(call ", expr(e.callee->value);
          for (const Expr& a : e.args)
            out << " ", expr(a.value);
          out << ")";
        } else if constexpr (std::is_same_v<T, Lambda>) {
          out << "(\\ ", params(e.params), out << " " << e.ret_ty << " ", expr(e.body->value);
          out << ")";
        } else if constexpr (std::is_same_v<T, Seq>)
          form("seq", {&e.first, &e.second});
        else if constexpr (std::is_same_v<T, Let>) {
          // The type annotation is optional, so a let prints as "(let x value body)" or "(let
          // x:int value body)".
          out << "(let " << e.name;
          if (e.ty) out << ":" << *e.ty;
          out << " ", expr(e.value->value), out << " ", expr(e.body->value), out << ")";
        } else if constexpr (std::is_same_v<T, Return>)
          form("return", {&e.value});
        else if constexpr (std::is_same_v<T, If>)
          form("if", {&e.cond, &e.then_, &e.else_});
        else if constexpr (std::is_same_v<T, Loop>)
          form("loop", {&e.body});
        else if constexpr (std::is_same_v<T, While>)
          form("while", {&e.cond, &e.body});
        else if constexpr (std::is_same_v<T, Break>)
          out << "break";
        else if constexpr (std::is_same_v<T, Assign>)
          form(":=", {&e.place, &e.value});
      },
      kind.v);
}

// A function prints as "(fn #annot... name (params) -> ret body)", omitting the arrow when there
// is no return type.
void Dumper::function(const Function& f) {
  out << "(fn";
  for (const Annotation& a : f.annots)
    out << " #" << a.name;
  out << " " << f.name.value << " ", params(f.params);
  if (f.ret_ty) out << " -> " << f.ret_ty->value;
  out << " ", expr(f.body.value), out << ")";
}

} // namespace

std::string dump(const ExprKind& kind) {
  // Each call uses a fresh Dumper, so output never carries over between dumps.
  Dumper d;
  d.expr(kind);
  return d.out.str();
}

std::string dump(const Item& item) {
  Dumper d;
  std::visit(
      [&](const auto& i) {
        using T = std::decay_t<decltype(i)>;
        if constexpr (std::is_same_v<T, Function>)
          d.function(i);
        else if constexpr (std::is_same_v<T, StructDef>) {
          d.out << "(struct " << i.name;
          for (Type t : i.fields)
            d.out << " " << t;
          d.out << ")";
        } else if constexpr (std::is_same_v<T, Interface>) {
          d.out << "(interface " << i.name.value;
          for (const MethodSig& m : i.methods)
            d.out << " (" << m.name.value << " " << m.sig << ")";
          d.out << ")";
        } else {
          d.out << "(impl " << i.interface.value << " " << i.type.value;
          for (const Function& f : i.methods)
            d.out << " ", d.function(f);
          d.out << ")";
        }
      },
      item);
  return d.out.str();
}

std::string dump(const Program& program) {
  // Items are separated by one space; an empty program dumps as "".
  std::string out;
  for (const Item& item : program.items)
    out += (out.empty() ? "" : " ") + dump(item);
  return out;
}

} // namespace orvel::ast::test

namespace orvel::ast::test {

std::expected<Ast, diag::Report> parse_text(std::string text) {
  // The fixed file name keeps diagnostics from test sources identical across runs.
  return parse(Input{std::move(text), "test.orv"});
}

} // namespace orvel::ast::test
