#include "tir/print.h"

#include <cstdlib>
#include <sstream>

#include "ast/print.h"
#include "utils/text.h"

namespace orvel::tir {
namespace {

// The text of `e`, indented as a block.
std::string block(const Expr& e) {
  std::ostringstream text;
  text << e;
  return utils::indent(text.str());
}

bool print_types() {
  const char* value = std::getenv("PRINT_TYPES");
  return value && utils::is_valid_utf8(value);
}

struct KindPrinter {
  std::ostream& out;

  void operator()(const expr::Var& e) { out << e.name; }
  void operator()(const expr::Const& e) { out << e.value; }
  void operator()(const expr::Tuple& e) { parenthesised(e.elems); }
  void operator()(const expr::Struct& e) { parenthesised(e.fields); }
  void operator()(const expr::Project& e) { out << *e.e << '.' << e.i; }
  void operator()(const expr::ArrayLit& e) {
    out << '[';
    utils::write_comma_separated(out, e.elems);
    out << ']';
  }
  void operator()(const expr::ArrayCopy& e) { out << '[' << *e.value << "; " << *e.len << ']'; }
  void operator()(const expr::ArrayIndex& e) { out << *e.e << '[' << *e.i << ']'; }
  void operator()(const expr::BinOp& e) { out << *e.left << ' ' << e.op << ' ' << *e.right; }
  void operator()(const expr::Cast& e) { out << *e.e << " as " << e.ty; }
  void operator()(const expr::Call& e) {
    out << *e.f;
    parenthesised(e.args);
  }
  void operator()(const expr::MethodCall& e) {
    out << *e.receiver << '.' << e.method;
    parenthesised(e.args);
  }
  void operator()(const expr::Lambda& e) {
    out << "\\(";
    utils::write_comma_separated(out, e.params);
    out << ")+[";
    utils::write_comma_separated(out, e.env);
    out << "] -> " << e.ret_ty << ". " << *e.body;
  }
  void operator()(const expr::Closure& e) {
    out << "closure(" << e.f << ", [";
    utils::write_comma_separated(out, e.env);
    out << "])";
  }
  void operator()(const expr::Seq& e) { out << *e.first << ";\n" << *e.second; }
  void operator()(const expr::Let& e) {
    out << "let " << e.name << ": " << e.ty << " = " << *e.e1 << " in\n" << *e.e2;
  }
  void operator()(const expr::Return& e) { out << "return " << *e.value; }
  void operator()(const expr::Loop& e) { out << "loop {\n" << block(*e.body) << "\n}"; }
  void operator()(const expr::While& e) {
    out << "while " << *e.cond << " {\n" << block(*e.body) << "\n}";
  }
  void operator()(const expr::Break&) { out << "break"; }
  void operator()(const expr::If& e) {
    out << "if " << *e.cond << " {\n" << block(*e.then_);
    if (e.else_) out << "\n} else {\n" << block(*e.else_);
    out << "\n}";
  }
  void operator()(const expr::Assign& e) { out << *e.dst << " = " << *e.src; }

  void parenthesised(const ExprList& list) {
    out << '(';
    utils::write_comma_separated(out, list);
    out << ')';
  }
};

} // namespace

std::ostream& operator<<(std::ostream& out, const Program& program) {
  for (const Function& func : program.functions) out << func << '\n';
  return out;
}

std::ostream& operator<<(std::ostream& out, const Function& func) {
  for (const Annotation& annot : func.annots) out << annot << '\n';
  out << "fn " << func.name << '(';
  utils::write_comma_separated(out, func.params);
  return out << ") -> " << func.ret_ty.value << " {\n" << block(func.body) << "\n}";
}

std::ostream& operator<<(std::ostream& out, const Expr& expr) {
  out << expr.kind;
  if (print_types()) out << " @" << expr.ty;
  return out;
}

std::ostream& operator<<(std::ostream& out, const ExprKind& kind) {
  std::visit(KindPrinter{out}, kind.v);
  return out;
}

std::ostream& operator<<(std::ostream& out, const MethodRef& method) {
  return out << '{' << method.interface << "::" << method.method << '}';
}

} // namespace orvel::tir
