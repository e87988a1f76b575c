// Blocks are indented while printing: the text goes through a stream buffer
// that puts two spaces per open block before every line holding a character
// other than white space. That is the text that indenting each nested block's
// finished text would give, without copying a block's text once per level.
#include "tir/print.h"

#include <cstdlib>
#include <streambuf>
#include <string>

#include "ast/print.h"
#include "utils/indent_buf.h"
#include "utils/text.h"

namespace orvel::tir {
namespace {

using utils::IndentBuf;

// Read on every call, so setting or clearing PRINT_TYPES takes effect on the next expression; a
// value that is not valid UTF-8 counts as unset.
bool print_types() {
  const char* value = std::getenv("PRINT_TYPES");
  return value && utils::is_valid_utf8(value);
}

struct Printer {
  std::ostream& out;
  IndentBuf& buf;

  void print(const Expr& e) {
    std::visit(*this, e.kind.v);
    // The type follows the whole expression, after its children's own types; a binary operation
    // prints each operand with its type, then its own.
    if (print_types()) out << " @" << e.ty;
  }

  void block(const Expr& e) {
    // The depth covers only the block's own lines: the caller's "{\n" has already ended the line,
    // and the closing "\n}" comes after the decrement, so the braces stay at the outer level.
    ++buf.depth;
    print(e);
    --buf.depth;
  }

  // Elements are separated by ", "; an empty list prints nothing.
  void list(const ExprList& exprs) {
    for (std::size_t i = 0; i < exprs.size(); ++i) {
      if (i) out << ", ";
      print(exprs[i]);
    }
  }

  void parenthesised(const ExprList& exprs) {
    out << '(';
    list(exprs);
    out << ')';
  }

  void function(const Function& func) {
    for (const Annotation& annot : func.annots)
      out << annot << '\n';
    out << "fn " << func.name << '(';
    utils::write_comma_separated(out, func.params);
    out << ") -> " << func.ret_ty.value << " {\n";
    block(func.body);
    out << "\n}";
  }

  void operator()(const expr::Var& e) { out << e.name; }
  void operator()(const expr::Const& e) { out << e.value; }
  void operator()(const expr::Tuple& e) { parenthesised(e.elems); }
  // Struct values print their fields positionally like a tuple, without names.
  void operator()(const expr::Struct& e) { parenthesised(e.fields); }
  void operator()(const expr::Project& e) {
    print(*e.e);
    out << '.' << e.i;
  }
  void operator()(const expr::ArrayLit& e) {
    out << '[';
    list(e.elems);
    out << ']';
  }
  void operator()(const expr::ArrayCopy& e) {
    out << '[';
    print(*e.value);
    out << "; ";
    print(*e.len);
    out << ']';
  }
  void operator()(const expr::ArrayIndex& e) {
    print(*e.e);
    out << '[';
    print(*e.i);
    out << ']';
  }
  void operator()(const expr::BinOp& e) {
    print(*e.left);
    out << ' ' << e.op << ' ';
    print(*e.right);
  }
  void operator()(const expr::Cast& e) {
    print(*e.e);
    out << " as " << e.ty;
  }
  void operator()(const expr::Call& e) {
    print(*e.f);
    parenthesised(e.args);
  }
  void operator()(const expr::MethodCall& e) {
    print(*e.receiver);
    out << '.' << e.method;
    parenthesised(e.args);
  }
  void operator()(const expr::Lambda& e) {
    // Form: \(params)+[captured] -> return type. body.
    out << "\\(";
    utils::write_comma_separated(out, e.params);
    out << ")+[";
    utils::write_comma_separated(out, e.env);
    out << "] -> " << e.ret_ty << ". ";
    print(*e.body);
  }
  void operator()(const expr::Closure& e) {
    // Lifted closure: function name and the environment expressions.
    out << "closure(" << e.f << ", [";
    list(e.env);
    out << "])";
  }
  void operator()(const expr::Seq& e) {
    print(*e.first);
    // Each part of a sequence starts its own line, so IndentBuf indents both.
    out << ";\n";
    print(*e.second);
  }
  void operator()(const expr::Let& e) {
    // Lets show the binding's type, then the bound value, with the rest on the next line.
    out << "let " << e.name << ": " << e.ty << " = ";
    print(*e.e1);
    out << " in\n";
    print(*e.e2);
  }
  void operator()(const expr::Return& e) {
    out << "return ";
    print(*e.value);
  }
  void operator()(const expr::Loop& e) {
    // The loop body sits on its own indented lines between the braces.
    out << "loop {\n";
    block(*e.body);
    out << "\n}";
  }
  void operator()(const expr::While& e) {
    out << "while ";
    print(*e.cond);
    out << " {\n";
    block(*e.body);
    out << "\n}";
  }
  void operator()(const expr::Break&) { out << "break"; }
  void operator()(const expr::If& e) {
    out << "if ";
    print(*e.cond);
    out << " {\n";
    block(*e.then_);
    // Before desugaring an if may lack else; then only the then block prints.
    if (e.else_) {
      out << "\n} else {\n";
      block(*e.else_);
    }
    out << "\n}";
  }
  void operator()(const expr::Assign& e) {
    print(*e.dst);
    out << " = ";
    print(*e.src);
  }
};

template <typename F> std::ostream& with_printer(std::ostream& sink, F&& print) {
  return utils::with_indenting_printer<Printer>(sink, std::forward<F>(print));
}

} // namespace

std::ostream& operator<<(std::ostream& out, const Program& program) {
  return with_printer(out, [&](Printer& p) {
    // Every function, the last included, is followed by a newline.
    for (const Function& func : program.functions) {
      p.function(func);
      p.out << '\n';
    }
  });
}

std::ostream& operator<<(std::ostream& out, const Function& func) {
  return with_printer(out, [&](Printer& p) { p.function(func); });
}

std::ostream& operator<<(std::ostream& out, const Expr& expr) {
  return with_printer(out, [&](Printer& p) { p.print(expr); });
}

std::ostream& operator<<(std::ostream& out, const ExprKind& kind) {
  return with_printer(out, [&](Printer& p) { std::visit(p, kind.v); });
}

std::ostream& operator<<(std::ostream& out, const MethodRef& method) {
  return out << '{' << method.interface << "::" << method.method << '}';
}

} // namespace orvel::tir
