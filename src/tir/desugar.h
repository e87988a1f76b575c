// Desugaring, after checking: every `while` becomes a loop around an if whose
// else branch breaks, and every else-less if gets the unit value as its else.
#pragma once

#include "tir/types.h"
#include "tir/visit.h"

namespace orvel::tir {

struct Desugarer : VisitMut<Desugarer> {
  // Rewrites the expression and everything below it, bottom-up.
  void visit_texpr(Expr& curr);
};

// Runs the desugarer over every function body in order.
void desugar(Program& program);

} // namespace orvel::tir
