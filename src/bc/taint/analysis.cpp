#include "bc/taint/analysis.h"

#include <algorithm>

#include "bc/dataflow/const_prop.h"
#include "bc/dataflow/framework.h"
#include "bc/print.h"
#include "utils/log.h"
#include "utils/panic.h"

namespace orvel::bc::taint {

namespace {

constexpr const char* target = "orvel::bc::taint";

std::string places_text(const std::vector<Place>& places) {
  std::ostringstream out;
  out << "{";
  for (std::size_t i = 0; i < places.size(); ++i)
    out << (i ? ", " : "") << places[i];
  out << "}";
  return out.str();
}

int compare_operands(const Operand& a, const Operand& b);

int compare_places(Place a, Place b) {
  if (a == b) return 0;
  if (a.local() != b.local()) return a.local() < b.local() ? -1 : 1;
  const auto& pa = a.projection();
  const auto& pb = b.projection();
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    const ProjectionElem& ea = pa[i];
    const ProjectionElem& eb = pb[i];
    if (ea.kind.index() != eb.kind.index()) return ea.kind.index() < eb.kind.index() ? -1 : 1;
    if (const auto* fa = std::get_if<ProjectionElem::Field>(&ea.kind)) {
      const auto& fb = std::get<ProjectionElem::Field>(eb.kind);
      if (fa->index != fb.index) return fa->index < fb.index ? -1 : 1;
    } else if (int c = compare_operands(ea.as_array_index()->index, eb.as_array_index()->index)) {
      return c;
    }
    if (ea.ty() != eb.ty()) return ea.ty() < eb.ty() ? -1 : 1;
  }
  if (pa.size() != pb.size()) return pa.size() < pb.size() ? -1 : 1;
  if (a.ty() != b.ty()) return a.ty() < b.ty() ? -1 : 1;
  return 0;
}

int compare_operands(const Operand& a, const Operand& b) {
  if (a.kind.index() != b.kind.index()) return a.kind.index() < b.kind.index() ? -1 : 1;
  if (const Place* pa = a.as_place()) return compare_places(*pa, *b.as_place());
  if (const ast::Const* ca = a.as_const()) {
    auto order = *ca <=> *b.as_const();
    return order < 0 ? -1 : order > 0 ? 1 : 0;
  }
  const auto& fa = std::get<Operand::Func>(a.kind);
  const auto& fb = std::get<Operand::Func>(b.kind);
  if (fa.f != fb.f) return fa.f < fb.f ? -1 : 1;
  if (fa.ty != fb.ty) return fa.ty < fb.ty ? -1 : 1;
  return 0;
}

// The dataflow analysis of one function under one context.
class LocalAnalysis {
public:
  using Domain = TaintState;
  static constexpr dataflow::Direction direction = dataflow::Direction::Forward;

  LocalAnalysis(GlobalAnalysis& global, const LocalFacts& facts, TaintState initial)
      : global_(global), facts_(facts), initial_(std::move(initial)),
        states_union_(initial_.size()) {}

  TaintState bottom(const Function&) const { return initial_; }
  void join_bottom(TaintState& state) const {
    for (escape::MemLocIdx m : initial_members_)
      state.insert(m);
  }

  // The union of every state the transfers produced: since the states only
  // grow, that of the states at the fixpoint.
  const TaintState& states_union() const { return states_union_; }

  void handle_statement(TaintState& state, const Statement& statement, Location location) {
    transfer_statement(state, statement, location);
    states_union_.union_with(state);
  }

  void handle_terminator(TaintState& state, const Terminator& terminator, Location location) {
    transfer_terminator(state, terminator, location);
    states_union_.union_with(state);
  }

private:
  void transfer_statement(TaintState& state, const Statement& statement, Location location) {
    const TaintState before = state;
    Place dest = statement.place;
    utils::BitSet dest_aliases = aliases(dest);
    if (dest_aliases.count() == 1) state.remove(*dest_aliases.begin());
    bool control = control_tainted(before, location);
    if (control) state.union_with(dest_aliases);

    const Rvalue& rvalue = statement.rvalue;
    if (const auto* alloc = std::get_if<Rvalue::Alloc>(&rvalue.kind)) {
      if (alloc->kind == AllocKind::Array)
        handle_array(state, before, rvalue, dest, control);
      else
        handle_fields(state, before, *alloc, dest);
      return;
    }
    if (const auto* call = std::get_if<Rvalue::Call>(&rvalue.kind)) {
      if (auto callee = resolve(call->f, location)) {
        handle_call(state, before, *global_.functions().at(*callee), *call, dest);
        return;
      }
    }
    if (control || any_tainted(before, rvalue.places())) state.union_with(dest_aliases);
  }

  // A value returned under a tainted condition is tainted, constant or not.
  void transfer_terminator(TaintState& state, const Terminator& terminator, Location location) {
    const auto* ret = std::get_if<Terminator::Return>(&terminator.kind);
    if (!ret) return;
    const Place* p = ret->op.as_place();
    if ((p && place_tainted(state, *p)) || control_tainted(state, location))
      state.insert(memlocs().index({escape::MemLoc::Return{}}));
  }

  const escape::MemLocDomain& memlocs() const { return facts_.pointer.memlocs(); }
  utils::BitSet aliases(Place p) const { return facts_.pointer.aliases(p); }
  bool place_tainted(const TaintState& state, Place p) const { return tainted(aliases(p), state); }
  bool any_tainted(const TaintState& state, const std::vector<Place>& places) const {
    return std::any_of(places.begin(), places.end(),
                       [&](Place p) { return place_tainted(state, p); });
  }

  bool control_tainted(const TaintState& state, Location location) const {
    return tainted(facts_.control_aliases[location.block], state);
  }

  std::optional<Symbol> resolve(const Operand& callee, Location location) const {
    std::optional<Symbol> name = callee_name(callee, location, facts_);
    if (!name || !global_.functions().contains(*name) || global_.in_progress(*name))
      return std::nullopt;
    return name;
  }

  // A tuple or struct: tainted arguments taint the object's fields.
  void handle_fields(TaintState& state, const TaintState& before, const Rvalue::Alloc& alloc,
                     Place dest) const {
    const auto* lit = std::get_if<AllocArgs::Lit>(&alloc.args.kind);
    if (!lit) unreachable();
    const std::vector<Type>* fields = global_.tcx().fields(dest.ty());
    if (!fields || fields->size() != lit->ops.size())
      panic("allocation whose arguments do not fit its type");
    utils::BitSet objects = facts_.pointer.points_to(dest);
    for (std::size_t i = 0; i < lit->ops.size(); ++i) {
      const Place* p = lit->ops[i].as_place();
      if (!p || !place_tainted(before, *p)) continue;
      for (escape::AllocationIdx a : objects)
        state.insert(memlocs().index({escape::MemLoc::Field{a, i, (*fields)[i]}}));
    }
  }

  void handle_array(TaintState& state, const TaintState& before, const Rvalue& rvalue, Place dest,
                    bool control) const {
    const auto* array = dest.ty().as<kind::Array>();
    if (!array) unreachable();
    if (!control && !any_tainted(before, rvalue.places())) return;
    for (escape::AllocationIdx a : facts_.pointer.points_to(dest))
      state.insert(memlocs().index({escape::MemLoc::Element{a, array->elem}}));
  }

  void handle_call(TaintState& state, const TaintState& before, const Function& callee,
                   const Rvalue::Call& call, Place dest);

  GlobalAnalysis& global_;
  const LocalFacts& facts_;
  TaintState initial_;
  std::vector<escape::MemLocIdx> initial_members_{initial_.begin(), initial_.end()};
  TaintState states_union_;
};

void LocalAnalysis::handle_call(TaintState& state, const TaintState& before, const Function& callee,
                                const Rvalue::Call& call, Place dest) {
  if (callee.secure()) {
    state.union_with(aliases(dest));
    return;
  }
  ORVEL_LOG(target, Trace, "Calling {}", to_text(callee.name));
  ORVEL_LOG(target, Trace, "  Current taint: {}", facts_.pointer.memlocs_text(state));

  // The callee operand binds the environment parameter, the arguments the rest.
  std::vector<const Operand*> operands{&call.f};
  for (const Operand& op : call.args)
    operands.push_back(&op);
  if (operands.size() != callee.num_params) panic("call with a wrong number of arguments");
  std::unordered_map<LocalIdx, Place> bound;
  for (LocalIdx i = 0; i < operands.size(); ++i)
    if (const Place* p = operands[i]->as_place()) bound.emplace(i, *p);

  Context context;
  for (const auto& [param, p] : bound) {
    for (Place q : escape::enumerate_places(p)) {
      if (!place_tainted(before, q)) continue;
      std::vector<ProjectionElem> rest(q.projection().begin() + p.projection().size(),
                                       q.projection().end());
      Place inner = Place::new_(param, std::move(rest), q.ty());
      ORVEL_LOG(target, Trace, "  {} --> {}", to_text(q), to_text(inner));
      context.push_back(inner);
    }
  }
  ORVEL_LOG(target, Trace, "  tainted: {}", places_text(context));

  TaintState summary = global_.analyze(callee, std::move(context));
  ORVEL_LOG(target, Trace, "Applying taint summary of {}", to_text(callee.name));

  const LocalFacts& inner = global_.facts(callee.name);
  for (escape::MemLocIdx m : summary) {
    std::optional<Place> caller;
    const auto& loc = inner.pointer.memlocs().value(m).kind;
    auto param_object = [&](escape::AllocationIdx a) -> const Place* {
      return std::get_if<Place>(&inner.pointer.allocations().value(a).loc.kind);
    };
    auto bound_place = [&](Place r) {
      auto it = bound.find(r.local());
      if (it == bound.end()) panic("no entry found for key");
      return it->second.extend_projection(r.projection(), r.ty());
    };
    if (std::holds_alternative<escape::MemLoc::Return>(loc)) {
      caller = dest;
    } else if (const auto* f = std::get_if<escape::MemLoc::Field>(&loc)) {
      if (const Place* r = param_object(f->alloc))
        caller = bound_place(*r).extend_projection({ProjectionElem::field(f->index, f->ty)}, f->ty);
    } else if (const auto* e = std::get_if<escape::MemLoc::Element>(&loc)) {
      if (const Place* r = param_object(e->alloc))
        caller = bound_place(*r).extend_projection(
            {ProjectionElem::array_index(Operand::constant({0}), e->ty)}, e->ty);
    }
    if (!caller) continue;
    ORVEL_LOG(target, Trace, "  {} --> {}", inner.pointer.memlocs().value(m).text(),
              to_text(*caller));
    utils::BitSet found = aliases(*caller);
    ORVEL_LOG(target, Trace, "  tainted from summary: {}", facts_.pointer.memlocs_text(found));
    state.union_with(found);
  }
}

// The functions that lie on a cycle of resolved calls (strongly connected
// components of more than one function), found with Tarjan's algorithm
// walked by an explicit stack.
std::unordered_set<Symbol>
cyclic_functions(const std::unordered_map<Symbol, LocalFacts>& facts,
                 const std::unordered_map<Symbol, const Function*>& functions) {
  std::vector<Symbol> names;
  std::unordered_map<Symbol, std::uint32_t> number;
  for (const auto& [name, _] : facts) {
    number.emplace(name, static_cast<std::uint32_t>(names.size()));
    names.push_back(name);
  }
  std::vector<std::vector<std::uint32_t>> calls(names.size());
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    const LocalFacts& f = facts.at(names[i]);
    for (BasicBlockIdx b : f.function->body.block_order) {
      const BasicBlock& block = f.function->body.data(b);
      for (std::uint64_t s = 0; s < block.statements.size(); ++s) {
        const auto* call = std::get_if<Rvalue::Call>(&block.statements[s].rvalue.kind);
        if (!call) continue;
        auto name = callee_name(call->f, Location{b, s}, f);
        if (name && *name != names[i] && functions.contains(*name) && number.contains(*name))
          calls[i].push_back(number.at(*name));
      }
    }
  }

  constexpr std::uint32_t unvisited = UINT32_MAX;
  std::vector<std::uint32_t> index(names.size(), unvisited), low(names.size());
  std::vector<bool> on_stack(names.size());
  std::vector<std::uint32_t> stack;
  std::unordered_set<Symbol> cyclic;
  std::uint32_t counter = 0;
  for (std::uint32_t root = 0; root < names.size(); ++root) {
    if (index[root] != unvisited) continue;
    std::vector<std::pair<std::uint32_t, std::size_t>> walk{{root, 0}}; // node, next edge
    index[root] = low[root] = counter++;
    stack.push_back(root);
    on_stack[root] = true;
    while (!walk.empty()) {
      auto& [v, edge] = walk.back();
      if (edge < calls[v].size()) {
        std::uint32_t w = calls[v][edge++];
        if (index[w] == unvisited) {
          index[w] = low[w] = counter++;
          stack.push_back(w);
          on_stack[w] = true;
          walk.emplace_back(w, 0);
        } else if (on_stack[w]) {
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      std::uint32_t done = v;
      walk.pop_back();
      if (!walk.empty()) low[walk.back().first] = std::min(low[walk.back().first], low[done]);
      if (low[done] != index[done]) continue;
      std::vector<std::uint32_t> component;
      std::uint32_t w;
      do {
        w = stack.back();
        stack.pop_back();
        on_stack[w] = false;
        component.push_back(w);
      } while (w != done);
      if (component.size() > 1)
        for (std::uint32_t c : component)
          cyclic.insert(names[c]);
    }
  }
  return cyclic;
}

// The callee local of a call through a local without projection.
const Place* callee_local(const Statement& statement) {
  const auto* call = std::get_if<Rvalue::Call>(&statement.rvalue.kind);
  const Place* p = call ? call->f.as_place() : nullptr;
  return p && p->projection().empty() ? p : nullptr;
}

// The functions that calls through a local call, where the local's constant
// state after the call is a function value. The constant analysis runs only
// when there is such a call.
std::unordered_map<Location, Symbol> called_functions(const Function& function) {
  std::unordered_map<Location, Symbol> out;
  const Body& body = function.body;
  bool any = std::ranges::any_of(body.block_order, [&](BasicBlockIdx b) {
    return std::ranges::any_of(body.data(b).statements, callee_local);
  });
  if (!any) return out;
  dataflow::ConstAnalysis analysis;
  auto states = dataflow::analyze_to_fixpoint(analysis, function);
  for (BasicBlockIdx b : body.block_order) {
    const BasicBlock& block = body.data(b);
    states.visit_block(b, [&](Location l, const dataflow::ConstState& before) {
      if (l.instr == block.statements.size()) return;
      const Statement& statement = block.statements[l.instr];
      const Place* p = callee_local(statement);
      // The call's transfer makes its target unknown and keeps the other locals.
      if (!p || statement.place.local() == p->local()) return;
      const dataflow::FlatSet& value = before[p->local()];
      if (!value.is_elem()) return;
      if (const auto* f = std::get_if<Operand::Func>(&value.value.kind)) out.emplace(l, f->f);
    });
  }
  return out;
}

// By block, the aliases of the conditions of the branches it depends on.
std::vector<utils::BitSet> controlling_aliases(const Function& function,
                                               const escape::AndersenAnalysis& pointer) {
  const Body& body = function.body;
  std::vector<utils::BitSet> conditions(body.cfg.node_count(),
                                        utils::BitSet(pointer.memlocs().size()));
  for (BasicBlockIdx b : body.block_order)
    if (const auto* branch = std::get_if<Terminator::CondJump>(&body.data(b).terminator.kind))
      if (const Place* p = branch->cond.as_place()) conditions[b] = pointer.aliases(*p);
  return ControlDependencies::compute(body).unions(conditions);
}

} // namespace

bool place_less(Place a, Place b) {
  return compare_places(a, b) < 0;
}

bool ContextLess::operator()(const Context& a, const Context& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), place_less);
}

bool tainted(const utils::BitSet& a, const utils::BitSet& b) {
  for (std::uint32_t m : a)
    if (b.contains(m)) return true;
  return false;
}

std::optional<Symbol> callee_name(const Operand& callee, Location location,
                                  const LocalFacts& facts) {
  if (const auto* f = std::get_if<Operand::Func>(&callee.kind)) return f->f;
  const Place* p = callee.as_place();
  if (!p || !p->projection().empty()) return std::nullopt;
  auto it = facts.callees.find(location);
  if (it == facts.callees.end()) return std::nullopt;
  return it->second;
}

LocalFacts LocalFacts::compute(const tir::Tcx& tcx, const Function& function) {
  escape::AndersenAnalysis pointer = escape::AndersenAnalysis::compute(tcx, function);
  std::vector<utils::BitSet> control = controlling_aliases(function, pointer);
  ORVEL_LOG(target, Trace, "  Allocation domain:");
  for (escape::AllocationIdx a = 0; a < pointer.allocations().size(); ++a)
    ORVEL_LOG(target, Trace, "    {} = {}", escape::allocation_idx_text(a),
              pointer.allocations().value(a).text());
  std::unordered_map<Location, Symbol> callees = called_functions(function);
  ORVEL_LOG(target, Trace, "  MemLoc domain:");
  for (escape::MemLocIdx m = 0; m < pointer.memlocs().size(); ++m)
    ORVEL_LOG(target, Trace, "    {} = {}", m, pointer.memlocs().value(m).text());
  return {std::move(control), std::move(callees), std::move(pointer), &function};
}

GlobalAnalysis::GlobalAnalysis(const tir::Tcx& tcx, std::unordered_map<Symbol, LocalFacts> facts,
                               std::unordered_map<Symbol, const Function*> functions)
    : tcx_(tcx), facts_(std::move(facts)), functions_(std::move(functions)),
      cyclic_(cyclic_functions(facts_, functions_)) {}

const LocalFacts& GlobalAnalysis::facts(Symbol function) const {
  auto it = facts_.find(function);
  if (it == facts_.end()) panic("no entry found for key");
  return it->second;
}

TaintState GlobalAnalysis::analyze(const Function& function, Context context) {
  std::sort(context.begin(), context.end(), place_less);
  auto& recorded = summaries_[function.name];
  if (!cyclic_.contains(function.name))
    if (auto it = recorded.find(context); it != recorded.end()) return it->second;

  const LocalFacts& f = facts(function.name);
  TaintState initial(f.pointer.memlocs().size());
  for (Place p : context)
    initial.union_with(f.pointer.aliases(p));

  in_progress_.insert(function.name);
  LocalAnalysis analysis(*this, f, std::move(initial));
  dataflow::analyze_to_fixpoint(analysis, function);
  in_progress_.erase(function.name);

  TaintState summary = analysis.states_union();
  auto [it, inserted] = summaries_[function.name].try_emplace(std::move(context), summary);
  if (!inserted) it->second.union_with(summary);
  return summary;
}

} // namespace orvel::bc::taint
