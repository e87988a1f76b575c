/*
 * Maps source binary operators to the interpreter's int and float codes, picks the fused
 * compare-and-branch code for int comparisons, and renders instructions as text. `int_code` and
 * `float_code` panic, naming the operator's text, when their operand type has no code for that
 * operator. Callers test `has_int_branch` before calling `int_branch`, which treats any other code
 * as unreachable.
 */
#include "interp/code.h"

#include "utils/panic.h"

namespace orvel::rt {

Code int_code(ast::Binop op) {
  switch (op) {
  case ast::Binop::Add: return Code::IntAdd;
  case ast::Binop::Sub: return Code::IntSub;
  case ast::Binop::Mul: return Code::IntMul;
  case ast::Binop::Div: return Code::IntDiv;
  case ast::Binop::Rem: return Code::IntRem;
  case ast::Binop::Exp: return Code::IntExp;
  case ast::Binop::Shl: return Code::IntShl;
  case ast::Binop::Shr: return Code::IntShr;
  case ast::Binop::BitAnd: return Code::IntBitAnd;
  case ast::Binop::BitOr: return Code::IntBitOr;
  case ast::Binop::Eq: return Code::IntEq;
  case ast::Binop::Neq: return Code::IntNeq;
  case ast::Binop::Lt: return Code::IntLt;
  case ast::Binop::Gt: return Code::IntGt;
  case ast::Binop::Le: return Code::IntLe;
  case ast::Binop::Ge: return Code::IntGe;
  case ast::Binop::And:
  case ast::Binop::Or:
  case ast::Binop::Concat: break;
  }
  // And, Or and Concat have no int code and end here.
  panic("interp: no int operator " + std::string(ast::binop_info(op).text));
}

Code float_code(ast::Binop op) {
  switch (op) {
  case ast::Binop::Add: return Code::FloatAdd;
  case ast::Binop::Sub: return Code::FloatSub;
  case ast::Binop::Mul: return Code::FloatMul;
  case ast::Binop::Div: return Code::FloatDiv;
  case ast::Binop::Rem: return Code::FloatRem;
  case ast::Binop::Exp: return Code::FloatExp;
  case ast::Binop::Eq: return Code::FloatEq;
  case ast::Binop::Neq: return Code::FloatNeq;
  case ast::Binop::Lt: return Code::FloatLt;
  case ast::Binop::Gt: return Code::FloatGt;
  case ast::Binop::Le: return Code::FloatLe;
  case ast::Binop::Ge: return Code::FloatGe;
  case ast::Binop::Shl:
  case ast::Binop::Shr:
  case ast::Binop::BitAnd:
  case ast::Binop::BitOr:
  case ast::Binop::And:
  case ast::Binop::Or:
  case ast::Binop::Concat: break;
  }
  // Shifts, bitwise and logical operators and Concat have no float code.
  panic("interp: no float operator " + std::string(ast::binop_info(op).text));
}

bool has_int_branch(Code compare) {
  // Relies on the table listing IntEq, IntNeq, IntLt, IntGt, IntLe, IntGe consecutively; moving a
  // row out of that run or into it changes this range test.
  return compare >= Code::IntEq && compare <= Code::IntGe;
}

Code int_branch(Code compare) {
  switch (compare) {
  case Code::IntEq: return Code::IntEqBranch;
  case Code::IntNeq: return Code::IntNeqBranch;
  case Code::IntLt: return Code::IntLtBranch;
  case Code::IntGt: return Code::IntGtBranch;
  case Code::IntLe: return Code::IntLeBranch;
  case Code::IntGe: return Code::IntGeBranch;
  default: unreachable();
  }
}

std::string disassemble(const Instr& instr) {
  const CodeInfo& code = info(instr.code);
  std::string text(code.name);
  // Walks the row's field string character by character, spaces included, so fields are printed in
  // the row's order: Branch "a x b" prints a, then x, then b.
  for (char field : code.fields) {
    std::uint32_t value = field == 'd'   ? instr.d
                          : field == 'a' ? instr.a
                          : field == 'b' ? instr.b
                          : field == 'x' ? instr.x
                                         : 0;
    // Spaces only separate fields and print nothing; Move with d=3 and a=1 yields "Move d=3 a=1".
    if (field != ' ') text += " " + std::string(1, field) + "=" + std::to_string(value);
  }
  return text;
}

} // namespace orvel::rt
