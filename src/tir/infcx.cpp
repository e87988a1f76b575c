/*
 * Implements inference over a union-find of types in which only holes get parents. Substitution
 * follows those links and rebuilds tuples, arrays and functions with a per-call memo, recording
 * each hole-free result in the shared ground set so later calls return it at once. unify
 * normalizes both sides, then binds a hole after an occurs check or matches the two shapes part by
 * part. resolve then writes every type of the program back substituted.
 */
#include "tir/infcx.h"

#include <array>

#include <fmt/ostream.h>

#include "tir/visit.h"
#include "utils/log.h"
#include "utils/panic.h"

namespace orvel::tir {
namespace {

constexpr const char* TARGET = "orvel::tir::infcx";

// Structs and interfaces count as leaves, so they are never rebuilt or searched for holes.
bool is_composite(Type t) {
  return t.is<kind::Tuple>() || t.is<kind::Array>() || t.is<kind::Func>();
}

// Whether `t` is known to hold no hole. After substitution this is exact:
// every composite result without holes is recorded in `ground`.
bool is_ground(const Infcx& cx, Type t) {
  return !t.is<kind::Hole>() && (!is_composite(t) || cx.ground.contains(t));
}

// The results of one substitution: a few inline, then a hash map.
class Memo {
public:
  const Type* find(Type t) const {
    if (!large_.empty()) {
      auto it = large_.find(t);
      return it == large_.end() ? nullptr : &it->second;
    }
    for (std::size_t i = 0; i < count_; ++i)
      if (small_[i].first == t) return &small_[i].second;
    return nullptr;
  }

  void add(Type t, Type result) {
    // Up to 16 results stay inline; the 17th copies those 16 into the map and joins them there.
    if (large_.empty() && count_ < small_.size()) {
      small_[count_++] = {t, result};
      return;
    }
    if (large_.empty()) large_.insert(small_.begin(), small_.end());
    large_.emplace(t, result);
  }

private:
  std::array<std::pair<Type, Type>, 16> small_;
  std::size_t count_ = 0;
  std::unordered_map<Type, Type> large_;
};

// Substitution with a memo per call, so that types sharing components (a
// tuple of a tuple of the same type, and so on) cost their distinct parts only.
struct Substitution {
  Infcx& cx;
  Memo memo;

  Type run(Type t) {
    if (t.is<kind::Hole>()) {
      // An unbound hole is its own root and returns itself; a bound one becomes its root,
      // substituted too since it may hold bound holes.
      Type root = cx.table.find(t);
      return root == t ? t : run(root);
    }
    // Leaves and known ground composites end the recursion unchanged.
    if (!is_composite(t) || cx.ground.contains(t)) return t;
    if (const Type* done = memo.find(t)) return *done;
    Type result = rebuild(t);
    bool ground = true;
    // Children are already substituted, so is_ground is exact for them: one unbound hole child
    // keeps the result out of ground.
    for_each_child(result, [&](Type c) { ground = ground && is_ground(cx, c); });
    if (ground) cx.ground.insert(result);
    memo.add(t, result);
    return result;
  }

  std::vector<Type> run_all(const std::vector<Type>& types) {
    std::vector<Type> out;
    out.reserve(types.size());
    for (Type e : types)
      out.push_back(run(e));
    return out;
  }

  Type rebuild(Type t) {
    if (const auto* tuple = t.as<kind::Tuple>()) return Type::tuple(run_all(tuple->elems));
    if (const auto* array = t.as<kind::Array>()) return Type::array(run(array->elem));
    const auto& func = *t.as<kind::Func>();
    std::vector<Type> inputs = run_all(func.inputs);
    return Type::func(std::move(inputs), run(func.output));
  }
};

// Whether the hole `h` occurs in `t`.
bool occurs(Type h, Type t, std::unordered_set<Type>& seen) {
  if (t == h) return true;
  if (!is_composite(t) || !seen.insert(t).second) return false;
  bool found = false;
  for_each_child(t, [&](Type c) { found = found || occurs(h, c, seen); });
  return found;
}

bool occurs(Type h, Type t) {
  std::unordered_set<Type> seen;
  return occurs(h, t, seen);
}

bool holes_in(Type t, std::unordered_set<Type>& seen) {
  if (t.is<kind::Hole>()) return true;
  if (!is_composite(t) || !seen.insert(t).second) return false;
  bool found = false;
  for_each_child(t, [&](Type c) { found = found || holes_in(c, seen); });
  return found;
}

// No seen set, so each occurrence counts: a tuple holding hole 3 twice gives [3, 3].
void collect_holes(Type t, std::vector<std::size_t>& out) {
  if (const auto* hole = t.as<kind::Hole>()) out.push_back(hole->number);
  for_each_child(t, [&](Type c) { collect_holes(c, out); });
}

diag::Report mismatch(Type expected, Type actual, Span span) {
  return type_error_report(type_error::TypeMismatch{expected, actual}, span);
}

std::expected<void, diag::Report> unify_lists(Infcx& cx, const std::vector<Type>& l,
                                              const std::vector<Type>& r, Span span) {
  // Callers check equal sizes first. Stops at the first failure, keeping the bindings already
  // made.
  for (std::size_t i = 0; i < l.size(); ++i)
    if (auto ok = cx.unify(l[i], r[i], span); !ok) return ok;
  return {};
}

// The final resolution pass: every type slot substituted, the last one that
// still holds a hole reported.
struct Resolver : VisitMut<Resolver> {
  Infcx& cx;
  std::optional<diag::Report> report;

  explicit Resolver(Infcx& cx) : cx(cx) {}

  void visit_type(Type& ty, Span span) {
    // Every slot is substituted even after a failure, and each failure overwrites the last, so the
    // report kept is the final one.
    ty = subst(ty, cx);
    if (!is_ground(cx, ty)) report = type_error_report(type_error::AmbiguousInference{ty}, span);
  }
};

} // namespace

Type UnificationTable::find(Type t) {
  // Gives the parent slot of a linked hole, and null for non-holes and unlinked holes, which ends
  // the walk.
  auto link = [&](Type hole) -> Type* {
    const auto* h = hole.as<kind::Hole>();
    return h && h->number < parent.size() && parent[h->number] ? &parent[h->number] : nullptr;
  };
  Type root = t;
  while (Type* up = link(root))
    root = *up;
  // Path compression: every hole on the path now points at the root.
  while (t != root) {
    Type* up = link(t);
    t = std::exchange(*up, root);
  }
  return root;
}

void UnificationTable::union_(Type a, Type b) {
  Type ra = find(a), rb = find(b);
  // Already one class: linking would make a root its own parent.
  if (ra == rb) return;
  const auto* hole = ra.as<kind::Hole>();
  if (!hole) unreachable(); // only holes are ever linked
  const std::size_t n = hole->number;
  if (n >= parent.size()) parent.resize(std::max(n + 1, 2 * parent.size()));
  // The root of b becomes the parent, whether it is a hole or a concrete type.
  parent[n] = rb;
}

void Infcx::goal(TypeGoal goal, Span span) {
  goals.emplace_back(std::move(goal), span);
}

Type Infcx::normalize(Type t) {
  return subst(t, *this);
}

std::expected<void, diag::Report> Infcx::unify(Type left, Type right, Span span) {
  Type l = normalize(left), r = normalize(right);
  ORVEL_LOG(TARGET, Trace, "  normalize: {} = {}", fmt::streamed(l), fmt::streamed(r));
  if (l.is<kind::Hole>()) {
    // A hole unified with itself skips the occurs check and union_ returns early; a hole against a
    // tuple holding that hole fails.
    if (l != r && occurs(l, r)) return std::unexpected(mismatch(l, r, span));
    table.union_(l, r);
    return {};
  }
  if (r.is<kind::Hole>()) {
    if (occurs(r, l)) return std::unexpected(mismatch(l, r, span));
    table.union_(r, l);
    return {};
  }
  // Past this check both sides hold the same kind, so the as<> dereferences below are valid.
  if (l->v.index() != r->v.index()) return std::unexpected(mismatch(l, r, span));
  if (const auto* rt = r.as<kind::Tuple>()) {
    const auto& lt = *l.as<kind::Tuple>();
    if (lt.elems.size() != rt->elems.size()) return std::unexpected(mismatch(l, r, span));
    return unify_lists(*this, lt.elems, rt->elems, span);
  }
  if (const auto* ra = r.as<kind::Array>()) return unify(l.as<kind::Array>()->elem, ra->elem, span);
  if (const auto* rf = r.as<kind::Func>()) {
    const auto& lf = *l.as<kind::Func>();
    if (lf.inputs.size() != rf->inputs.size()) return std::unexpected(mismatch(l, r, span));
    if (auto ok = unify_lists(*this, lf.inputs, rf->inputs, span); !ok) return ok;
    return unify(lf.output, rf->output, span);
  }
  if (const auto* rs = r.as<kind::Struct>()) {
    if (l.as<kind::Struct>()->name != rs->name) return std::unexpected(mismatch(l, r, span));
  } else if (const auto* ri = r.as<kind::Interface>()) {
    if (l.as<kind::Interface>()->name != ri->name) return std::unexpected(mismatch(l, r, span));
  }
  return {};
}

std::expected<void, diag::Report> Infcx::resolve(Program& program) {
  Resolver resolver(*this);
  resolver.visit_program(program);
  if (resolver.report) return std::unexpected(std::move(*resolver.report));
  return {};
}

Type subst(Type t, Infcx& infcx) {
  // The memo is fresh per call, while ground lives in the Infcx and is kept across calls.
  return Substitution{infcx, {}}.run(t);
}

std::vector<std::size_t> fv(Type t) {
  std::vector<std::size_t> out;
  collect_holes(t, out);
  return out;
}

bool has_holes(Type t) {
  std::unordered_set<Type> seen;
  return holes_in(t, seen);
}

} // namespace orvel::tir
