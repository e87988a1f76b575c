/*
 * Writes the bytecode as text. Each operator prints one layer and hands its parts to the operators
 * below it: a Program prints its Functions, a Function its locals and Body, a Body its blocks, and
 * a block its Statements and Terminator, down to Places and Operands. Locals appear as x and an
 * index, blocks as bb and an index. Nested parts are first turned into strings with to_text, so
 * they can be indented.
 */
#include "bc/print.h"

#include <sstream>

#include "ast/print.h"
#include "utils/text.h"

namespace orvel::bc {

std::ostream& operator<<(std::ostream& out, LocalName local) {
  return out << "x" << local.idx;
}
std::ostream& operator<<(std::ostream& out, BlockName block) {
  return out << "bb" << block.idx;
}

std::ostream& operator<<(std::ostream& out, Location location) {
  return out << "bb" << location.block << "[" << location.instr << "]";
}

// A place prints its local and then each projection step. For example, field 1 and then the array
// index x5, both under local 3, print as x3.1@ty[x5]@ty, where ty is each step's type.
std::ostream& operator<<(std::ostream& out, Place place) {
  out << LocalName{place.local()};
  for (const ProjectionElem& elem : place.projection()) {
    if (const auto* field = std::get_if<ProjectionElem::Field>(&elem.kind))
      out << "." << field->index << "@" << field->ty;
    else
      out << "[" << elem.as_array_index()->index << "]@" << elem.ty();
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const Operand& operand) {
  std::visit(
      [&](const auto& curr) {
        using T = std::decay_t<decltype(curr)>;
        // A function operand prints only its symbol f; other kinds use their own operators.
        if constexpr (std::is_same_v<T, Operand::Func>)
          out << curr.f;
        else
          out << curr;
      },
      operand.kind);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Rvalue& rvalue) {
  std::visit(
      [&](const auto& curr) {
        using T = std::decay_t<decltype(curr)>;
        if constexpr (std::is_same_v<T, Operand>) {
          out << curr;
        } else if constexpr (std::is_same_v<T, Rvalue::Cast>) {
          out << curr.op << " as " << curr.ty;
        } else if constexpr (std::is_same_v<T, Rvalue::Closure>) {
          out << "closure(" << curr.f << ", [";
          utils::write_comma_separated(out, curr.env);
          out << "])";
        } else if constexpr (std::is_same_v<T, Rvalue::Alloc>) {
          // The kind and location go in brackets. Then come the literal operands, or for a Copy
          // the value and the length separated by "; ".
          out << "alloc[" << curr.kind << " @ " << curr.loc << "](";
          if (const auto* lit = std::get_if<AllocArgs::Lit>(&curr.args.kind)) {
            utils::write_comma_separated(out, lit->ops);
          } else {
            const auto& copy = std::get<AllocArgs::Copy>(curr.args.kind);
            out << copy.value << "; " << copy.len;
          }
          out << ")";
        } else if constexpr (std::is_same_v<T, Rvalue::Binop>) {
          out << curr.left << " " << curr.op << " " << curr.right;
        } else if constexpr (std::is_same_v<T, Rvalue::Call>) {
          out << curr.f << "(";
          utils::write_comma_separated(out, curr.args);
          out << ")";
        } else {
          out << curr.receiver << "." << curr.method << "(";
          utils::write_comma_separated(out, curr.args);
          out << ")";
        }
      },
      rvalue.kind);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Statement& statement) {
  return out << statement.place << " = " << statement.rvalue;
}

std::ostream& operator<<(std::ostream& out, const Terminator::Kind& kind) {
  std::visit(
      [&](const auto& curr) {
        using T = std::decay_t<decltype(curr)>;
        // A conditional jump names both targets, as in "if x2 { jump bb1 } else { jump bb4 }".
        if constexpr (std::is_same_v<T, Terminator::Return>)
          out << "return " << curr.op;
        else if constexpr (std::is_same_v<T, Terminator::Jump>)
          out << "jump " << BlockName{curr.target};
        else
          out << "if " << curr.cond << " { jump " << BlockName{curr.true_} << " } else { jump "
              << BlockName{curr.false_} << " }";
      },
      kind);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Terminator& terminator) {
  return out << terminator.kind;
}

std::ostream& operator<<(std::ostream& out, const BasicBlock& block) {
  for (const Statement& statement : block.statements)
    out << statement << "\n";
  // Each statement ends with a newline but the terminator does not, so the caller decides what
  // follows a block.
  return out << block.terminator;
}

std::ostream& operator<<(std::ostream& out, const Body& body) {
  std::vector<std::string> blocks;
  // Blocks print in block_order, not in index order. Each is its bb label and a colon above its
  // indented contents.
  for (BasicBlockIdx b : body.block_order)
    blocks.push_back(to_text(BlockName{b}) + ":\n" + utils::indent(to_text(body.data(b))));
  utils::write_newline_separated(out, blocks);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Function& function) {
  // function.locals must be set, because it is dereferenced without a check.
  const LocalDomain& locals = *function.locals;
  std::vector<std::string> params;
  // Parameters are the first num_params locals. With num_params 2, the signature lists x0 and x1,
  // and both appear again among the locals below.
  for (LocalIdx i = 0; i < function.num_params; ++i)
    params.push_back(to_text(LocalName{i}) + ": " + to_text(locals[i].ty));
  out << "fn " << function.name << "(";
  utils::write_comma_separated(out, params);
  out << ") -> " << function.ret_ty << " {\n";
  // Every local, parameters included, is declared on its own line with a two-space indent.
  for (LocalIdx i = 0; i < locals.size(); ++i)
    out << "  local " << LocalName{i} << ": " << locals[i].ty << "\n";
  // The body is indented one level, and the closing brace follows on its own line.
  return out << utils::indent(to_text(function.body)) << "\n}";
}

std::ostream& operator<<(std::ostream& out, const Program& program) {
  // A blank line follows each function, including the last one.
  for (const Function& function : program.functions)
    out << function << "\n\n";
  return out;
}

} // namespace orvel::bc
