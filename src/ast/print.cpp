// The syntax-tree printer: a recursive walk (the parser bounds the nesting
// depth and the pipeline runs on a large stack); block bodies are printed into
// a text of their own and indented as a whole.
#include "ast/print.h"

#include <charconv>
#include <cmath>
#include <sstream>

#include "utils/text.h"

namespace orvel::ast {
namespace {

// " {\n", the block's text indented, "\n}".
template <typename T> void block(std::ostream& out, const T& body) {
  std::ostringstream inner;
  inner << body;
  out << " {\n" << utils::indent(std::move(inner).str()) << "\n}";
}

void write_float(std::ostream& out, float value) {
  if (std::isnan(value)) {
    out << "NaN";
    return;
  }
  char buf[64]; // the longest fixed form, of the smallest subnormal, takes 47
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  out.write(buf, ec == std::errc() ? end - buf : 0);
}

struct ExprPrinter {
  std::ostream& out;

  void operator()(const expr::Var& e) { out << e.name; }
  void operator()(const expr::Const& e) { out << e.value; }
  void operator()(const expr::New& e) { call("new " + std::string(e.name.text()), e.args); }
  void operator()(const expr::MethodCall& e) {
    out << *e.receiver << ".";
    call(std::string(e.method.text()), e.args);
  }
  void operator()(const expr::Tuple& e) { call("", e.elems); }
  void operator()(const expr::Project& e) { out << *e.tuple << "." << e.index; }
  void operator()(const expr::ArrayLit& e) {
    out << "[";
    utils::write_comma_separated(out, e.elems);
    out << "]";
  }
  void operator()(const expr::ArrayCopy& e) { out << "[" << *e.value << "; " << *e.count << "]"; }
  void operator()(const expr::ArrayIndex& e) { out << *e.array << "[" << *e.index << "]"; }
  void operator()(const expr::BinOp& e) {
    out << "(" << *e.left << " " << e.op << " " << *e.right << ")";
  }
  void operator()(const expr::Cast& e) { out << *e.expr << " as " << e.ty; }
  void operator()(const expr::Call& e) {
    out << *e.callee;
    call("", e.args);
  }
  void operator()(const expr::Lambda& e) {
    out << "\\(";
    utils::write_comma_separated(out, e.params);
    out << ") -> " << e.ret_ty << ". " << *e.body;
  }
  void operator()(const expr::Seq& e) { out << *e.first << ";\n" << *e.second; }
  void operator()(const expr::Let& e) {
    out << "let " << e.name;
    if (e.ty) out << ": " << *e.ty;
    out << " = " << *e.value << " in\n" << *e.body;
  }
  void operator()(const expr::Return& e) { out << "return " << *e.value; }
  void operator()(const expr::If& e) {
    out << "if " << *e.cond;
    block(out, *e.then_);
    if (!e.else_) return;
    out << " else";
    block(out, *e.else_);
  }
  void operator()(const expr::Loop& e) {
    out << "loop";
    block(out, *e.body);
  }
  void operator()(const expr::While& e) {
    out << "while " << *e.cond;
    block(out, *e.body);
  }
  void operator()(const expr::Break&) { out << "break"; }
  void operator()(const expr::Assign& e) { out << *e.place << " := " << *e.value; }

  // `callee`, then the arguments in parentheses.
  void call(const std::string& callee, const ExprList& args) {
    out << callee << "(";
    utils::write_comma_separated(out, args);
    out << ")";
  }
};

} // namespace

std::ostream& operator<<(std::ostream& out, const Program& program) {
  for (const Item& item : program.items)
    out << item << "\n";
  return out;
}

std::ostream& operator<<(std::ostream& out, const Item& item) {
  // The overload is named: for `out << impl` clang also weighs the conversion
  // of an Impl to an Item, whose vector<Function> only looks copyable.
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        static_cast<std::ostream& (*)(std::ostream&, const T&)>(operator<<)(out, x);
      },
      item);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Function& function) {
  for (const Annotation& annot : function.annots)
    out << annot << "\n";
  out << "fn " << function.name << "(";
  utils::write_comma_separated(out, function.params);
  out << ")";
  if (function.ret_ty) out << " -> " << *function.ret_ty;
  block(out, function.body);
  return out;
}

std::ostream& operator<<(std::ostream& out, const StructDef& def) {
  out << "struct " << def.name << "(";
  utils::write_comma_separated(out, def.fields);
  return out << ");";
}

std::ostream& operator<<(std::ostream& out, const Interface& interface) {
  out << "interface " << interface.name << " {\n";
  utils::write_newline_separated(out, interface.methods);
  return out << "}";
}

std::ostream& operator<<(std::ostream& out, const MethodSig& sig) {
  return out << "fn " << sig.name << sig.sig;
}

std::ostream& operator<<(std::ostream& out, const Impl& impl) {
  out << "impl " << impl.interface << " for " << impl.type << " {\n";
  utils::write_newline_separated(out, impl.methods);
  return out << "}";
}

std::ostream& operator<<(std::ostream& out, const Annotation& annot) {
  return out << "#[" << annot.name << "]";
}

std::ostream& operator<<(std::ostream& out, const Param& param) {
  return out << param.name << ": " << param.ty;
}

std::ostream& operator<<(std::ostream& out, const ExprKind& kind) {
  std::visit(ExprPrinter{out}, kind.v);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Const& c) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>)
          out << (x ? "true" : "false");
        else if constexpr (std::is_same_v<T, float>)
          write_float(out, x);
        else if constexpr (std::is_same_v<T, std::string>)
          out << '"' << x << '"';
        else
          out << x;
      },
      c.value);
  return out;
}

std::ostream& operator<<(std::ostream& out, Binop op) {
  return out << binop_text(op);
}

} // namespace orvel::ast
