/*
 * Moves heap allocations onto the stack when their object cannot be reached from outside the
 * activation. EscapeAnalysis marks the escaping places: parameters, callees, arguments, receivers,
 * cast operands, struct fields, returned operands, and every place of an rvalue stored through a
 * projection. It also records allocations stored that way. escape_analysis takes what the escaping
 * places point to, per the Andersen points-to result, adds those recorded and repeated
 * allocations, closes the set over reachability, and turns every other located heap allocation to
 * Stack.
 */
#include "bc/escape/escape.h"

#include <sstream>
#include <unordered_set>

#include "bc/escape/pointer.h"
#include "bc/escape/reuse.h"
#include "bc/print.h"
#include "bc/visit.h"
#include "utils/cycles.h"
#include "utils/log.h"
#include "utils/panic.h"

namespace orvel::bc::escape {

namespace {

constexpr const char* target = "orvel::bc::escape";

// Collects the escaping places, and the allocation statements whose object is
// written through a projection.
class EscapeAnalysis : public Visit<EscapeAnalysis> {
public:
  void visit_function(const Function& function) {
    // Each parameter is marked escaping as a whole local with no projection.
    for (LocalIdx i = 0; i < function.num_params; ++i)
      escaping.insert(Place::new_(i, {}, function.locals->value(i).ty));
    Visit::visit_function(function);
  }

  void visit_statement(const Statement& statement, Location location) {
    const Rvalue& rvalue = statement.rvalue;
    // Storing into part of an object makes every place read by the rvalue escape, and an
    // allocation stored this way is remembered by its location.
    if (!statement.place.is_local()) {
      for (Place p : rvalue.places())
        escaping.insert(p);
      if (std::holds_alternative<Rvalue::Alloc>(rvalue.kind)) stored.insert(location);
    }
    std::visit(
        [&](const auto& curr) {
          using T = std::decay_t<decltype(curr)>;
          if constexpr (std::is_same_v<T, Rvalue::Call>) {
            add(curr.f);
            for (const Operand& op : curr.args)
              add(op);
          } else if constexpr (std::is_same_v<T, Rvalue::MethodCall>) {
            add(curr.receiver);
            for (const Operand& op : curr.args)
              add(op);
          } else if constexpr (std::is_same_v<T, Rvalue::Cast>) {
            add(curr.op);
          } else if constexpr (std::is_same_v<T, Rvalue::Alloc>) {
            // Only struct literals make their operands escape; other allocation kinds leave them
            // alone.
            if (curr.kind == AllocKind::Struct)
              rvalue.for_each_operand([&](const Operand& op) { add(op); });
          }
        },
        rvalue.kind);
  }

  void visit_terminator(const Terminator& terminator, Location) {
    if (const auto* ret = std::get_if<Terminator::Return>(&terminator.kind)) add(ret->op);
  }

  std::unordered_set<Place> escaping;
  std::unordered_set<Location> stored;

private:
  void add(const Operand& op) {
    if (const Place* p = op.as_place()) escaping.insert(*p);
  }
};

// The heap allocations that can run again in one activation while the object
// of their previous run may still be read. On the stack each run would keep
// an entry until the frame ends, however many runs there are, so they stay on
// the heap. The unit value is no entry and is left out.
std::unordered_set<Location> repeated_unreusable(const Function& function) {
  std::unordered_set<Location> result;
  const Body& body = function.body;
  std::vector<bool> on_cycle = utils::on_cycles(body.cfg);
  auto reusable = reusable_allocs(function, AllocLoc::Heap);
  for (BasicBlockIdx b : body.block_order) {
    // A block on no cycle runs at most once per activation, so only blocks on a cycle are checked.
    if (!on_cycle[b]) continue;
    const auto& statements = body.data(b).statements;
    for (std::uint64_t i = 0; i < statements.size(); ++i) {
      const auto* alloc = std::get_if<Rvalue::Alloc>(&statements[i].rvalue.kind);
      if (alloc == nullptr || reusable[b][i]) continue;
      const auto* lit = std::get_if<AllocArgs::Lit>(&alloc->args.kind);
      // An empty literal of a non-array kind is the unit value.
      bool unit = lit && lit->ops.empty() && alloc->kind != AllocKind::Array;
      if (!unit) result.insert(Location{b, i});
    }
  }
  return result;
}

std::string escaping_text(const std::unordered_set<Place>& escaping) {
  std::ostringstream out;
  out << "Escaping: {";
  bool first = true;
  for (Place p : escaping) {
    // Places appear in the hash set's iteration order, not sorted.
    out << (first ? "" : ", ") << p;
    first = false;
  }
  out << "}";
  return out.str();
}

std::string local_allocs_text(const AndersenAnalysis& pointer, const utils::BitSet& local) {
  std::string out = "Local allocs: {\n";
  for (AllocationIdx a : local)
    out += "    " + pointer.allocations().value(a).debug() + ",\n";
  return out + "}";
}

} // namespace

bool escape_analysis(const tir::Tcx& tcx, Function& function) {
  AndersenAnalysis pointer = AndersenAnalysis::compute(tcx, function);
  EscapeAnalysis visitor;
  visitor.visit_function(function);
  ORVEL_LOG(target, Trace, "{}", escaping_text(visitor.escaping));

  utils::BitSet reached(pointer.allocations().size());
  for (Place p : visitor.escaping)
    reached.union_with(pointer.points_to(p)); // what they reach is added below
  auto repeated = repeated_unreusable(function);
  for (AllocationIdx a = 0; a < pointer.allocations().size(); ++a) {
    const auto* l = std::get_if<Location>(&pointer.allocations().value(a).loc.kind);
    // Allocations stored through a projection, or repeated on a cycle, are kept on the heap by
    // counting them as reached.
    if (l && (visitor.stored.contains(*l) || repeated.contains(*l))) reached.insert(a);
  }
  utils::BitSet local = utils::BitSet::full(pointer.allocations().size());
  // With objects 0, 1 and 2, if the escaping places point to 0 and 0 points to 2, only 1 is local.
  local.subtract(pointer.reachable_objects(std::move(reached)));
  ORVEL_LOG(target, Trace, "{}", local_allocs_text(pointer, local));

  bool changed = false;
  for (AllocationIdx a : local) {
    const auto* l = std::get_if<Location>(&pointer.allocations().value(a).loc.kind);
    if (!l) continue;
    BasicBlock& block = function.body.data_mut(l->block);
    // A located allocation must name an existing Alloc statement; anything else is treated as
    // impossible.
    if (l->instr >= block.statements.size()) unreachable();
    auto* alloc = std::get_if<Rvalue::Alloc>(&block.statements[l->instr].rvalue.kind);
    if (!alloc) unreachable();
    // Only Heap turns to Stack; an allocation already on the stack is no change.
    if (alloc->loc == AllocLoc::Heap) {
      alloc->loc = AllocLoc::Stack;
      changed = true;
    }
  }
  return changed;
}

} // namespace orvel::bc::escape
