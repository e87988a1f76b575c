/*
 * Finds, by a forward fixpoint, the value each local holds on every path, then puts known values
 * in place of operands that read those locals. A local's value is a FlatSet (Bottom, one Value, or
 * Top). ConstState keeps these in 16-slot chunks of a shared trie, with masks of the non-Bottom
 * and Top slots so that a join can skip slots that cannot change. const_prop solves first, then
 * the visitor reads each operand's entry state through a Cursor.
 */
#include "bc/dataflow/const_prop.h"

#include <bit>
#include <cstdint>
#include <optional>

#include "ast/ops.h"
#include "bc/visit.h"
#include "utils/panic.h"

namespace orvel::bc::dataflow {

namespace {

// Floats by their bits: 0.0 and -0.0 differ, and so do two NaNs of different
// payloads.
bool same_const(const ast::Const& a, const ast::Const& b) {
  // Only a pair of floats compares by bits; every other pair uses the constants' own equality.
  const float* fa = std::get_if<float>(&a.value);
  const float* fb = std::get_if<float>(&b.value);
  if (fa && fb) return std::bit_cast<std::uint32_t>(*fa) == std::bit_cast<std::uint32_t>(*fb);
  return a == b;
}

FlatSet eval_binop(const Rvalue::Binop& curr, const ConstState& state) {
  FlatSet a = eval_op(state, curr.left), b = eval_op(state, curr.right);
  // A Bottom operand also gives Top, not Bottom. If both locals hold constants, say 2 and 3, and
  // safe_to_fold accepts them, the result is the single folded constant.
  if (!a.is_elem() || !b.is_elem()) return FlatSet::top();
  const auto* ca = std::get_if<ast::Const>(&a.value.kind);
  const auto* cb = std::get_if<ast::Const>(&b.value.kind);
  // No operator that folds takes function references; `==` on two does not fold.
  if (!ca || !cb || !ast::safe_to_fold(curr.op, *ca, *cb)) return FlatSet::top();
  return FlatSet::elem({ast::fold(curr.op, *ca, *cb)});
}

// Whether `operand` is the callee of the statement at `location`.
bool is_callee(const Body& body, const Operand& operand, Location location) {
  const auto& statements = body.data(location.block).statements;
  // The terminator has no statement, so an operand there is never a callee.
  if (location.instr >= statements.size()) return false;
  const auto* call = std::get_if<Rvalue::Call>(&statements[location.instr].rvalue.kind);
  // Compares addresses, so only the call's own f field matches, not an argument or an equal copy.
  return call && &call->f == &operand;
}

class ConstPropVisitor : public VisitMut<ConstPropVisitor> {
public:
  ConstPropVisitor(const Results<ConstAnalysis>& results, const Body& body)
      : states_(results), body_(body) {}

  // Locations come in order within each block; the operands of a statement
  // are replaced before the cursor passes it, which gives it the same
  // transfer, since a replaced operand holds the value its local held.
  // A known closure becomes its function only where it is called: anywhere
  // else each evaluation would build a new closure, and `==` would no longer
  // find the value identical to itself.
  void visit_operand(Operand& operand, Location location) {
    const Place* place = operand.as_place();
    if (!place || !place->is_local()) return;
    // The entry state holds what the local had before this statement, so the statement's own write
    // is not seen.
    const FlatSet& value = states_.entry_at(location)[place->local()];
    if (!value.is_elem()) return;
    if (std::holds_alternative<Operand::Func>(value.value.kind) &&
        !is_callee(body_, operand, location))
      return;
    std::visit([&](const auto& v) { operand.kind = v; }, value.value.kind);
    changed = true;
  }

  bool changed = false;

private:
  Cursor<ConstAnalysis> states_;
  const Body& body_;
};

} // namespace

bool operator==(const Value& a, const Value& b) {
  // Values of different alternatives are never equal.
  if (a.kind.index() != b.kind.index()) return false;
  if (const auto* ca = std::get_if<ast::Const>(&a.kind))
    return same_const(*ca, std::get<ast::Const>(b.kind));
  return std::get<Operand::Func>(a.kind) == std::get<Operand::Func>(b.kind);
}

// Returns whether self changed: Bottom with Elem 3 gives Elem 3 (true), Elem 3 with Elem 3 stays
// (false), Elem 3 with Elem 4 gives Top (true), and Top absorbs anything (false).
bool join(FlatSet& self, const FlatSet& other) {
  using Tag = FlatSet::Tag;
  if (other.tag == Tag::Bottom || self.tag == Tag::Top) return false;
  if (self.tag == Tag::Bottom || other.tag == Tag::Top) {
    self = other;
    return true;
  }
  if (self.value == other.value) return false;
  self = FlatSet::top();
  return true;
}

// The chunk count rounds up: 17 locals need (17 + 15) / 16 = 2 chunks.
ConstState::ConstState(std::size_t locals)
    : size_(locals), chunks_((locals + chunk_size - 1) / chunk_size, Chunk{}) {}

const FlatSet& ConstState::operator[](LocalIdx local) const {
  if (local >= size_) panic("index out of bounds");
  return chunks_.leaf(local / chunk_size).values[local % chunk_size];
}

void ConstState::Chunk::set(std::size_t i, FlatSet value) {
  std::uint64_t bit = std::uint64_t{1} << i;
  // Both masks follow the stored tag, since the state join reads them instead of every slot.
  defined = value.tag == FlatSet::Tag::Bottom ? defined & ~bit : defined | bit;
  top = value.tag == FlatSet::Tag::Top ? top | bit : top & ~bit;
  values[i] = std::move(value);
}

void ConstState::set(LocalIdx local, FlatSet value) {
  if (local >= size_) panic("index out of bounds");
  chunks_.leaf_mut(local / chunk_size).set(local % chunk_size, std::move(value));
}

// Returns what the trie's join returns, which is given covered and merge to test and combine pairs
// of chunks.
bool join(ConstState& self, const ConstState& other) {
  using Chunk = ConstState::Chunk;
  if (self.size_ != other.size_) panic("constant states over different locals");
  // Where theirs is Top or both hold one value, theirs holds ours.
  auto covered = [](const Chunk& ours, const Chunk& theirs) {
    // A slot that is non-Bottom in ours but Bottom in theirs is not covered.
    if (ours.defined & ~theirs.defined) return false;
    // Visits only the set bits, clearing the lowest each turn: open = 0b1010 gives slot 1, then
    // slot 3.
    for (std::uint64_t open = ours.defined & ~theirs.top; open != 0; open &= open - 1) {
      auto i = static_cast<std::size_t>(std::countr_zero(open));
      if (ours.values[i].tag == FlatSet::Tag::Top ||
          !(ours.values[i].value == theirs.values[i].value))
        return false;
    }
    return true;
  };
  // Only a position defined there and not Top here can change.
  auto merge = [](const Chunk& ours, const Chunk& theirs) -> std::optional<Chunk> {
    std::optional<Chunk> out;
    // Slots that are Bottom in theirs or Top in ours cannot change, so they are skipped.
    for (std::uint64_t open = theirs.defined & ~ours.top; open != 0; open &= open - 1) {
      auto i = static_cast<std::size_t>(std::countr_zero(open));
      FlatSet value = ours.values[i];
      if (!join(value, theirs.values[i])) continue;
      // The chunk is copied only on its first change; with no change, nullopt is returned.
      if (!out) out = ours;
      out->set(i, std::move(value));
    }
    return out;
  };
  return self.chunks_.join(other.chunks_, covered, merge);
}

// Must run before join_bottom, which reads the parameter count stored here.
ConstState ConstAnalysis::bottom(const Function& function) {
  num_params_ = function.num_params;
  ConstState state(function.locals->size());
  for (std::uint64_t i = 0; i < function.num_params; ++i)
    state.set(static_cast<LocalIdx>(i), FlatSet::top());
  return state;
}

void ConstAnalysis::join_bottom(ConstState& state) const {
  // Only parameters can rise when the bottom is joined in, since every other local is Bottom
  // there.
  for (std::uint64_t i = 0; i < num_params_ && i < state.size(); ++i)
    if (state[static_cast<LocalIdx>(i)].tag != FlatSet::Tag::Top)
      state.set(static_cast<LocalIdx>(i), FlatSet::top());
}

FlatSet eval_op(const ConstState& state, const Operand& operand) {
  if (const Place* place = operand.as_place())
    return place->is_local() ? state[place->local()] : FlatSet::top();
  if (const ast::Const* c = operand.as_const()) return FlatSet::elem({*c});
  return FlatSet::elem({std::get<Operand::Func>(operand.kind)});
}

void ConstAnalysis::handle_statement(ConstState& state, const Statement& statement,
                                     Location) const {
  // A store through a projection changes part of the local's object, so the base local becomes
  // Top.
  LocalIdx target = statement.place.local();
  if (!statement.place.is_local()) {
    state.set(target, FlatSet::top());
    return;
  }
  FlatSet value = std::visit(
      [&](const auto& curr) {
        using T = std::decay_t<decltype(curr)>;
        if constexpr (std::is_same_v<T, Operand>) {
          return eval_op(state, curr);
        } else if constexpr (std::is_same_v<T, Rvalue::Closure>) {
          // A closure without captures is its function, typed by the place; any capture makes it
          // Top.
          return curr.env.empty() ? FlatSet::elem({Operand::Func{curr.f, statement.place.ty()}})
                                  : FlatSet::top();
        } else if constexpr (std::is_same_v<T, Rvalue::Binop>) {
          return eval_binop(curr, state);
        } else {
          return FlatSet::top();
        }
      },
      statement.rvalue.kind);
  state.set(target, std::move(value));
}

bool const_prop(const tir::Tcx&, Function& function) {
  ConstAnalysis analysis;
  Results<ConstAnalysis> results = analyze_to_fixpoint(analysis, function);
  ConstPropVisitor visitor(results, function.body);
  visitor.visit_function(function);
  return visitor.changed;
}

} // namespace orvel::bc::dataflow
