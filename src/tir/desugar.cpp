/*
 * Rewrites function bodies bottom-up so no while and no else-less if remain: a while becomes a
 * loop around an if whose else breaks, and a missing else becomes the unit tuple.
 */
#include "tir/desugar.h"

namespace orvel::tir {

void Desugarer::visit_texpr(Expr& curr) {
  // Children first, so the condition and body moved below are already rewritten.
  super_visit_texpr(curr);
  if (auto* loop = curr.kind.as<expr::While>()) {
    const Span cond_span = loop->cond->span;
    Expr brk{ExprKind{expr::Break{}}, Type::unit(), cond_span};
    Expr branch{
        ExprKind{expr::If{std::move(loop->cond), std::move(loop->body), boxed(std::move(brk))}},
        Type::unit(), cond_span};
    curr.kind = ExprKind{expr::Loop{boxed(std::move(branch))}};
  } else if (auto* branch = curr.kind.as<expr::If>(); branch && !branch->else_) {
    branch->else_ = boxed(Expr{ExprKind{expr::Tuple{}}, Type::unit(), curr.span});
  }
}

void desugar(Program& program) {
  Desugarer desugarer;
  for (Function& func : program.functions)
    desugarer.visit_texpr(func.body);
}

} // namespace orvel::tir
