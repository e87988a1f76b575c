#include "bc/escape/reuse.h"

#include <optional>
#include <unordered_map>

#include "utils/bit_set.h"

namespace orvel::bc::escape {
namespace {

using utils::BitSet;

// `place`, then the places of its index operands, recursively.
template <typename F> void walk_place(Place place, F& f) {
  f(place);
  for (const auto& elem : place.projection())
    if (const auto* index = elem.as_array_index())
      if (const auto* inner = index->index.as_place()) walk_place(*inner, f);
}

// Every place a statement reads: its operands and, when it writes through a
// projection, its target (whose local holds the object written into).
template <typename F> void walk_reads(const Statement& statement, F& f) {
  statement.rvalue.for_each_operand([&](const Operand& op) {
    if (const auto* p = op.as_place()) walk_place(*p, f);
  });
  if (!statement.place.is_local()) walk_place(statement.place, f);
}

template <typename F> void walk_reads(const Terminator& terminator, F& f) {
  if (const auto* op = terminator.operand())
    if (const auto* p = op->as_place()) walk_place(*p, f);
}

// `y := x`, both locals without projection: the source x.
std::optional<LocalIdx> copied_local(const Statement& statement) {
  if (!statement.place.is_local()) return std::nullopt;
  const auto* operand = std::get_if<Operand>(&statement.rvalue.kind);
  const Place* source = operand ? operand->as_place() : nullptr;
  if (source == nullptr || !source->is_local()) return std::nullopt;
  return source->local();
}

bool is_alloc_at(const Statement& statement, AllocLoc loc) {
  const auto* alloc = std::get_if<Rvalue::Alloc>(&statement.rvalue.kind);
  return alloc && alloc->loc == loc && statement.place.is_local();
}

// Live locals before the statement, from those live after it.
void step_back(const Statement& statement, BitSet& live) {
  if (statement.place.is_local()) live.remove(statement.place.local());
  auto use = [&](Place p) { live.insert(p.local()); };
  walk_reads(statement, use);
}

template <typename F> void for_each_successor(const Terminator& terminator, F&& f) {
  if (const auto* jump = std::get_if<Terminator::Jump>(&terminator.kind)) f(jump->target);
  if (const auto* cond = std::get_if<Terminator::CondJump>(&terminator.kind)) {
    f(cond->true_);
    f(cond->false_);
  }
}

// False for every statement.
std::vector<std::vector<bool>> none(const Body& body) {
  std::vector<std::vector<bool>> result(body.cfg.node_count());
  for (BasicBlockIdx b = 0; b < body.cfg.node_count(); ++b)
    result[b].assign(body.data(b).statements.size(), false);
  return result;
}

class Analysis {
public:
  explicit Analysis(const Function& function)
      : body_(function.body), locals_(static_cast<std::uint32_t>(function.locals->size())),
        copies_(locals_), escapes_(locals_), live_in_(body_.cfg.node_count(), BitSet(locals_)) {
    auto mark_whole = [&](Place p) {
      if (p.is_local()) escapes_.insert(p.local());
    };
    for (auto b : body_.block_order) {
      const auto& block = body_.data(b);
      for (const auto& statement : block.statements) {
        if (auto source = copied_local(statement))
          copies_[*source].push_back(statement.place.local());
        else
          walk_reads(statement, mark_whole);
      }
      walk_reads(block.terminator, mark_whole);
    }
    solve_liveness();
  }

  std::vector<std::vector<bool>> reusable(AllocLoc loc) {
    auto result = none(body_);
    for (auto b : body_.block_order) {
      const auto& statements = body_.data(b).statements;
      BitSet live = live_out(b);
      for (auto i = statements.size(); i-- > 0;) {
        if (is_alloc_at(statements[i], loc))
          result[b][i] = entry_dead(statements[i].place.local(), live);
        step_back(statements[i], live);
      }
    }
    return result;
  }

private:
  BitSet live_out(BasicBlockIdx b) const {
    BitSet live(locals_);
    for_each_successor(body_.data(b).terminator,
                       [&](BasicBlockIdx s) { live.union_with(live_in_[s]); });
    return live;
  }

  void solve_liveness() {
    for (bool changed = true; changed;) {
      changed = false;
      for (auto it = body_.block_order.rbegin(); it != body_.block_order.rend(); ++it) {
        const auto& block = body_.data(*it);
        BitSet live = live_out(*it);
        auto use = [&](Place p) { live.insert(p.local()); };
        walk_reads(block.terminator, use);
        for (auto s = block.statements.rbegin(); s != block.statements.rend(); ++s)
          step_back(*s, live);
        if (live != live_in_[*it]) {
          live_in_[*it] = std::move(live);
          changed = true;
        }
      }
    }
  }

  // Whether the handle an allocation into `target` made on its previous run
  // is unreachable once the allocation runs again, `live` holding the locals
  // live after it.
  bool entry_dead(LocalIdx target, const BitSet& live) {
    const auto& holders = holders_of(target);
    if (!holders) return false;
    for (LocalIdx holder : *holders)
      if (holder != target && live.contains(holder)) return false;
    return true;
  }

  // The locals a handle stored into `target` can be copied into, `target`
  // included; none when one of them lets the handle go anywhere else.
  const std::optional<std::vector<LocalIdx>>& holders_of(LocalIdx target) {
    auto [it, inserted] = holders_.try_emplace(target);
    if (!inserted) return it->second;
    BitSet seen(locals_);
    std::vector<LocalIdx> members{target}, work{target};
    seen.insert(target);
    while (!work.empty()) {
      LocalIdx local = work.back();
      work.pop_back();
      if (escapes_.contains(local)) return it->second;
      for (LocalIdx next : copies_[local])
        if (seen.insert(next)) {
          members.push_back(next);
          work.push_back(next);
        }
    }
    it->second = std::move(members);
    return it->second;
  }

  const Body& body_;
  std::uint32_t locals_;
  std::vector<std::vector<LocalIdx>> copies_; // by source: the targets of `y := x`
  BitSet escapes_;                            // read whole other than by a copy
  std::vector<BitSet> live_in_;               // by block
  std::unordered_map<LocalIdx, std::optional<std::vector<LocalIdx>>> holders_;
};

bool has_alloc_at(const Body& body, AllocLoc loc) {
  for (auto b : body.block_order)
    for (const auto& statement : body.data(b).statements)
      if (is_alloc_at(statement, loc)) return true;
  return false;
}

} // namespace

std::vector<std::vector<bool>> reusable_allocs(const Function& function, AllocLoc loc) {
  if (!has_alloc_at(function.body, loc)) return none(function.body);
  return Analysis(function).reusable(loc);
}

} // namespace orvel::bc::escape
