// The syntax-tree printer: a recursive walk (the parser bounds the nesting
// depth and the pipeline runs on a large stack). Output goes through an
// indenting buffer whose depth rises around block bodies, so nesting costs
// no re-indentation of the nested text.
#include "ast/print.h"

#include "utils/float_text.h"
#include "utils/indent_buf.h"
#include "utils/text.h"

namespace orvel::ast {
namespace {

// Visits ExprKind alternatives with one operator() overload per expression kind, and adds helpers
// for items, blocks and lists. It holds only references, to the stream and its indenting buffer.
struct Printer {
  // Writes to `out` pass through `buf`, so the current depth applies to each new line.
  std::ostream& out; // writes through `buf`
  utils::IndentBuf& buf;

  // std::visit on *this calls the operator() overload for the alternative `kind` holds.
  void expr(const ExprKind& kind) { std::visit(*this, kind.v); }
  void expr(const Expr& e) { expr(e.value); }

  // " {\n", the body one level deeper, "\n}".
  void block(const Expr& body) {
    out << " {\n";
    // The depth is raised only after " {\n", so the brace keeps the outer indentation. It is
    // lowered before "\n}", so the closing brace returns to the outer level.
    ++buf.depth;
    expr(body);
    --buf.depth;
    out << "\n}";
  }

  void list(const ExprList& exprs) {
    for (std::size_t i = 0; i < exprs.size(); ++i) {
      // The separator goes only between elements, so an empty list prints nothing.
      if (i) out << ", ";
      expr(exprs[i]);
    }
  }

  void function(const Function& function) {
    // Each annotation is printed on its own line above the fn.
    for (const Annotation& annot : function.annots)
      out << annot << "\n";
    out << "fn " << function.name << "(";
    utils::write_comma_separated(out, function.params);
    out << ")";
    // The return type is printed only when present.
    if (function.ret_ty) out << " -> " << *function.ret_ty;
    block(function.body);
  }

  void impl(const Impl& impl) {
    out << "impl " << impl.interface << " for " << impl.type << " {\n";
    for (std::size_t i = 0; i < impl.methods.size(); ++i) {
      // A newline is written between methods, not after the last one.
      if (i) out << "\n";
      function(impl.methods[i]);
    }
    out << "}";
  }

  void item(const Item& item) {
    // An Item is a Function, Impl, StructDef or Interface; anything else is treated as an
    // Interface.
    if (auto* f = std::get_if<Function>(&item))
      function(*f);
    else if (auto* i = std::get_if<Impl>(&item))
      impl(*i);
    else if (auto* s = std::get_if<StructDef>(&item))
      out << *s;
    else
      out << std::get<Interface>(item);
  }

  void operator()(const expr::Var& e) { out << e.name; }
  void operator()(const expr::Const& e) { out << e.value; }
  // new prints as a call whose callee is "new Name", e.g. new Point(1, 2).
  void operator()(const expr::New& e) { call("new " + std::string(e.name.text()), e.args); }
  void operator()(const expr::MethodCall& e) {
    expr(*e.receiver);
    out << ".";
    call(std::string(e.method.text()), e.args);
  }
  // A tuple prints as a call with an empty callee, e.g. (a, b).
  void operator()(const expr::Tuple& e) { call("", e.elems); }
  void operator()(const expr::Project& e) {
    expr(*e.tuple);
    // The numeric index follows the dot, e.g. t.0.
    out << "." << e.index;
  }
  void operator()(const expr::ArrayLit& e) {
    out << "[";
    list(e.elems);
    out << "]";
  }
  // An array copy prints as, e.g., [0; n].
  void operator()(const expr::ArrayCopy& e) { between("[", *e.value, "; ", *e.count, "]"); }
  // An index prints as, e.g., a[i].
  void operator()(const expr::ArrayIndex& e) { between("", *e.array, "[", *e.index, "]"); }
  void operator()(const expr::BinOp& e) {
    // Every binary operation is fully parenthesized, so the output does not rely on precedence,
    // e.g. (1 + (2 * 3)).
    out << "(";
    expr(e.left->value);
    out << " " << binop_text(e.op) << " ";
    expr(e.right->value);
    out << ")";
  }
  void operator()(const expr::Cast& e) {
    expr(*e.expr);
    out << " as " << e.ty;
  }
  void operator()(const expr::Call& e) {
    expr(*e.callee);
    call("", e.args);
  }
  void operator()(const expr::Lambda& e) {
    // A lambda prints as, e.g., \(x: int) -> int. body.
    out << "\\(";
    utils::write_comma_separated(out, e.params);
    out << ") -> " << e.ret_ty << ". ";
    expr(*e.body);
  }
  // Nested Seqs print one statement per line, each line but the last ending in ";".
  void operator()(const expr::Seq& e) { between("", *e.first, ";\n", *e.second, ""); }
  void operator()(const expr::Let& e) {
    out << "let " << e.name;
    if (e.ty) out << ": " << *e.ty;
    // A let prints as "let x: T = v in", then the body on the next line; the type appears only
    // when present.
    between(" = ", *e.value, " in\n", *e.body, "");
  }
  void operator()(const expr::Return& e) {
    out << "return ";
    expr(*e.value);
  }
  void operator()(const expr::If& e) {
    out << "if ";
    expr(*e.cond);
    block(*e.then_);
    // The else block is printed only when present.
    if (!e.else_) return;
    out << " else";
    block(*e.else_);
  }
  void operator()(const expr::Loop& e) {
    out << "loop";
    block(*e.body);
  }
  void operator()(const expr::While& e) {
    out << "while ";
    expr(*e.cond);
    block(*e.body);
  }
  void operator()(const expr::Break&) { out << "break"; }
  void operator()(const expr::Assign& e) { between("", *e.place, " := ", *e.value, ""); }

  // `callee`, then the arguments in parentheses.
  void call(const std::string& callee, const ExprList& args) {
    out << callee << "(";
    list(args);
    out << ")";
  }

  // open, {a}, middle, {b}, close.
  void between(std::string_view open, const Expr& a, std::string_view middle, const Expr& b,
               std::string_view close) {
    out << open;
    expr(a);
    out << middle;
    expr(b);
    out << close;
  }
};

// The operator<< overloads that print functions, items, impls or expressions go through this, so
// their text passes through the indenting buffer.
template <typename F> std::ostream& with_printer(std::ostream& sink, F&& print) {
  return utils::with_indenting_printer<Printer>(sink, std::forward<F>(print));
}
} // namespace

// Each item is followed by a newline.
std::ostream& operator<<(std::ostream& out, const Program& program) {
  return with_printer(out, [&](Printer& p) {
    for (const Item& item : program.items) {
      p.item(item);
      p.out << "\n";
    }
  });
}

std::ostream& operator<<(std::ostream& out, const Item& item) {
  return with_printer(out, [&](Printer& p) { p.item(item); });
}

std::ostream& operator<<(std::ostream& out, const Function& function) {
  return with_printer(out, [&](Printer& p) { p.function(function); });
}

std::ostream& operator<<(std::ostream& out, const StructDef& def) {
  // A struct definition is written straight to `out`, without the Printer.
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
  return with_printer(out, [&](Printer& p) { p.impl(impl); });
}

std::ostream& operator<<(std::ostream& out, const Annotation& annot) {
  return out << "#[" << annot.name << "]";
}

std::ostream& operator<<(std::ostream& out, const Param& param) {
  return out << param.name << ": " << param.ty;
}

std::ostream& operator<<(std::ostream& out, const ExprKind& kind) {
  return with_printer(out, [&](Printer& p) { p.expr(kind); });
}

std::ostream& operator<<(std::ostream& out, const Const& c) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // bools print as the keywords true and false, floats through float_text, and strings as
        // their bytes between double quotes; the other alternatives use their own stream operator.
        if constexpr (std::is_same_v<T, bool>)
          out << (x ? "true" : "false");
        else if constexpr (std::is_same_v<T, float>)
          out << utils::float_text(x);
        else if constexpr (std::is_same_v<T, std::string>)
          out << '"' << x << '"';
        else
          out << x;
      },
      c.value);
  return out;
}

std::ostream& operator<<(std::ostream& out, Binop op) {
  // The same text binop_text gives, as used inside BinOp printing.
  return out << binop_text(op);
}

} // namespace orvel::ast
