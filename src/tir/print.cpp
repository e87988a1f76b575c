// Blocks are indented while printing: the text goes through a stream buffer
// that puts two spaces per open block before every line holding a character
// other than white space. That is the text that indenting each nested block's
// finished text would give, without copying a block's text once per level.
#include "tir/print.h"

#include <cstdlib>
#include <streambuf>
#include <string>

#include "ast/print.h"
#include "utils/text.h"

namespace orvel::tir {
namespace {

class IndentBuf : public std::streambuf {
public:
  explicit IndentBuf(std::ostream& sink) : sink_(sink) {}

  std::size_t depth = 0;

  // Writes out the start of a last line without a line break.
  void finish() {
    decide(true);
    sink_ << pending_;
    pending_.clear();
    scan_ = 0;
  }

protected:
  int_type overflow(int_type ch) override {
    if (!traits_type::eq_int_type(ch, traits_type::eof())) put(traits_type::to_char_type(ch));
    return traits_type::not_eof(ch);
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) put(s[i]);
    return n;
  }

private:
  std::ostream& sink_;
  bool visible_ = false; // the current line holds a visible character
  std::string pending_;  // the line's white space (and a partial character) so far
  std::size_t scan_ = 0; // bytes of `pending_` already decoded

  void put(char c) {
    if (visible_) {
      sink_.put(c);
      if (c == '\n') visible_ = false;
      return;
    }
    if (c == '\n') {
      finish();
      sink_.put('\n');
      return;
    }
    pending_ += c;
    decide(false);
  }

  static std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xe0) == 0xc0) return 2;
    if ((lead & 0xf0) == 0xe0) return 3;
    if ((lead & 0xf8) == 0xf0) return 4;
    return 1;
  }

  // Decodes the pending characters; at the first visible one the line's
  // indentation and the pending text are written. A character still missing
  // bytes waits, unless the line ends.
  void decide(bool line_ends) {
    while (scan_ < pending_.size()) {
      if (!line_ends &&
          scan_ + sequence_length(static_cast<unsigned char>(pending_[scan_])) > pending_.size())
        return;
      if (!utils::is_white_space(utils::decode_utf8(pending_, scan_))) {
        sink_ << std::string(2 * depth, ' ') << pending_;
        pending_.clear();
        scan_ = 0;
        visible_ = true;
        return;
      }
    }
  }
};

bool print_types() {
  const char* value = std::getenv("PRINT_TYPES");
  return value && utils::is_valid_utf8(value);
}

struct Printer {
  std::ostream& out;
  IndentBuf& buf;

  void print(const Expr& e) {
    std::visit(*this, e.kind.v);
    if (print_types()) out << " @" << e.ty;
  }

  void block(const Expr& e) {
    ++buf.depth;
    print(e);
    --buf.depth;
  }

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
    for (const Annotation& annot : func.annots) out << annot << '\n';
    out << "fn " << func.name << '(';
    utils::write_comma_separated(out, func.params);
    out << ") -> " << func.ret_ty.value << " {\n";
    block(func.body);
    out << "\n}";
  }

  void operator()(const expr::Var& e) { out << e.name; }
  void operator()(const expr::Const& e) { out << e.value; }
  void operator()(const expr::Tuple& e) { parenthesised(e.elems); }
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
    out << "\\(";
    utils::write_comma_separated(out, e.params);
    out << ")+[";
    utils::write_comma_separated(out, e.env);
    out << "] -> " << e.ret_ty << ". ";
    print(*e.body);
  }
  void operator()(const expr::Closure& e) {
    out << "closure(" << e.f << ", [";
    list(e.env);
    out << "])";
  }
  void operator()(const expr::Seq& e) {
    print(*e.first);
    out << ";\n";
    print(*e.second);
  }
  void operator()(const expr::Let& e) {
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

// Runs `body` with a printer that writes to `sink`.
template <typename F> std::ostream& with_printer(std::ostream& sink, F&& body) {
  IndentBuf buf(sink);
  std::ostream out(&buf);
  Printer printer{out, buf};
  body(printer);
  buf.finish();
  return sink;
}

} // namespace

std::ostream& operator<<(std::ostream& out, const Program& program) {
  return with_printer(out, [&](Printer& p) {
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
