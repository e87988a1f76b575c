// The inference context: the constraint store of the type checker, with
// unification over a union-find table of types, substitution of solved holes
// and the final resolution pass over the typed IR.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ast/span.h"
#include "ast/type.h"
#include "diag/report.h"
#include "tir/errors.h"
#include "tir/types.h"

namespace orvel::tir {

// Parent links keyed by type identity; a type without an entry is its own root.
// Only roots of holes are ever re-linked.
struct UnificationTable {
  std::unordered_map<Type, Type> parent;

  Type find(Type t);
  // Makes the root of `b` the parent of the root of `a`.
  void union_(Type a, Type b);
};

struct Equiv {
  Type a;
  Type b;
  Span span;
};

// A numeric constraint (no target) or a cast constraint (with the target).
struct CastConstraint {
  Type ty;
  std::optional<Type> target;
  Span span;
};

struct Infcx {
  std::vector<Equiv> equivs;
  std::vector<std::pair<TypeGoal, Span>> goals;
  std::vector<CastConstraint> casts;
  UnificationTable table;
  // Types known to hold no hole; their substitution is themselves.
  std::unordered_set<Type> ground;

  void goal(TypeGoal goal, Span span);
  Type normalize(Type t);
  // Makes the two types equal by binding holes; a mismatch (a hole bound to a
  // type that contains it included) is a TypeMismatch of the normalised types.
  std::expected<void, diag::Report> unify(Type left, Type right, Span span);
  // Writes every type of the program back in solved form; the report of the
  // last type that still holds a hole.
  std::expected<void, diag::Report> resolve(Program& program);
};

// `t` with every bound hole replaced by what it is bound to.
Type subst(Type t, Infcx& infcx);
// The numbers of the holes in `t`, in order, each as often as it occurs.
std::vector<std::size_t> fv(Type t);
// Whether `t` holds any hole.
bool has_holes(Type t);

} // namespace orvel::tir
