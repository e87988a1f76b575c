#include "bc/dataflow/dead_code.h"

#include <unordered_set>

#include "bc/visit.h"

namespace orvel::bc::dataflow {

namespace {

// Marks a place's local live, and the index places of its projection,
// recursively.
class AnalysisVisitor : public Visit<AnalysisVisitor> {
public:
  explicit AnalysisVisitor(utils::SharedBitSet& live) : live_(live) {}

  void visit_place(Place place, Location location) {
    live_.insert(place.local());
    for (const ProjectionElem& elem : place.projection())
      if (const auto* index = elem.as_array_index())
        if (const Place* p = index->index.as_place()) visit_place(*p, location);
  }

private:
  utils::SharedBitSet& live_;
};

// Whether evaluating the rvalue can fail, so that removing it could turn a
// failing run into one that succeeds: a call (which can fail in any way), a
// division or remainder (by zero), an array of a length computed at run time
// (negative or too large), a tuple or struct of too many fields, a read
// through an array index (out of bounds).
bool can_fail(const Rvalue& rvalue) {
  if (std::holds_alternative<Rvalue::Call>(rvalue.kind) ||
      std::holds_alternative<Rvalue::MethodCall>(rvalue.kind))
    return true;
  if (const auto* binop = std::get_if<Rvalue::Binop>(&rvalue.kind))
    if (ast::binop_info(binop->op).can_fail) return true;
  if (const auto* alloc = std::get_if<Rvalue::Alloc>(&rvalue.kind)) {
    if (std::holds_alternative<AllocArgs::Copy>(alloc->args.kind)) return true;
    const auto& lit = std::get<AllocArgs::Lit>(alloc->args.kind);
    if (alloc->kind != AllocKind::Array && lit.ops.size() > kMaxTupleFields) return true;
  }
  for (Place p : rvalue.places())
    for (const ProjectionElem& elem : p.projection())
      if (elem.as_array_index()) return true;
  return false;
}

class DeadCodeVisitor : public VisitMut<DeadCodeVisitor> {
public:
  explicit DeadCodeVisitor(const Results<LivenessAnalysis>& live) : live_(live) {}

  // The walk goes backward, so the state given at statement i holds the
  // locals live right after it.
  void visit_basic_block(BasicBlock& block, BasicBlockIdx b) {
    std::unordered_set<std::uint64_t> dead;
    live_.visit_block(b, [&](Location l, const utils::SharedBitSet& live) {
      if (l.instr == block.statements.size()) return;
      const Statement& statement = block.statements[l.instr];
      if (statement.place.is_local() && !live.contains(statement.place.local()) &&
          !can_fail(statement.rvalue))
        dead.insert(l.instr);
    });
    if (dead.empty()) return;
    changed = true;
    std::vector<Statement> kept;
    kept.reserve(block.statements.size() - dead.size());
    for (std::uint64_t i = 0; i < block.statements.size(); ++i)
      if (!dead.contains(i)) kept.push_back(std::move(block.statements[i]));
    block.statements = std::move(kept);
  }

  bool changed = false;

private:
  const Results<LivenessAnalysis>& live_;
};

} // namespace

utils::SharedBitSet LivenessAnalysis::bottom(const Function& function) const {
  return utils::SharedBitSet(function.locals->size());
}

void LivenessAnalysis::handle_statement(utils::SharedBitSet& live, const Statement& statement,
                                        Location location) const {
  AnalysisVisitor visitor(live);
  if (statement.place.is_local())
    live.remove(statement.place.local());
  else
    visitor.visit_place(statement.place, location);
  statement.rvalue.for_each_operand([&](const Operand& op) {
    if (const Place* p = op.as_place()) visitor.visit_place(*p, location);
  });
}

void LivenessAnalysis::handle_terminator(utils::SharedBitSet& live, const Terminator& terminator,
                                         Location location) const {
  if (const Operand* op = terminator.operand())
    if (const Place* p = op->as_place()) AnalysisVisitor(live).visit_place(*p, location);
}

bool dead_code(const tir::Tcx&, Function& function) {
  LivenessAnalysis analysis;
  Results<LivenessAnalysis> live = analyze_to_fixpoint(analysis, function);
  DeadCodeVisitor visitor(live);
  visitor.visit_function(function);
  if (visitor.changed) function.body.regenerate_domain();
  return visitor.changed;
}

} // namespace orvel::bc::dataflow
