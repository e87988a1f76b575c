// Closure conversion, the last rewrite before lowering: every lambda is lifted
// into a function of its own that receives its captured variables through the
// tuple parameter `env`, a reference to a global function becomes a closure
// with an empty environment, and every function gains `env` in first position.
// Runs after desugaring.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "tir/tcx.h"
#include "tir/types.h"
#include "tir/visit.h"

namespace orvel::tir {

// The interned "env".
Symbol env_symbol();

struct ClosureConversion : VisitMut<ClosureConversion> {
  std::vector<Function> lifted; // in the order of lifting (post-order)
  Tcx& tcx;                     // its globals tell global names and hand out function names
  std::size_t counter = 0;      // numbers the lifted functions across the program

  explicit ClosureConversion(Tcx& tcx) : tcx(tcx) {}

  // Converts each function, then puts the lifted ones in front.
  void visit_program(Program& program);
  void visit_function(Function& func);
  void visit_texpr(Expr& curr);
};

// Replaces the captured variables of a lifted body by fields of `env`.
struct SubstEnv : VisitMut<SubstEnv> {
  std::unordered_map<Symbol, std::size_t> positions;
  Type env_ty;

  void visit_texpr(Expr& curr);
};

void closure_conversion(Tcx& tcx, Program& program);

} // namespace orvel::tir
