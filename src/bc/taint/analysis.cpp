#include "bc/taint/analysis.h"

#include <algorithm>

#include "bc/layout.h"
#include "bc/print.h"
#include "stdlib/signatures.h"
#include "utils/cycles.h"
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

int compare_elems(const ProjectionElem& ea, const ProjectionElem& eb) {
  if (ea.kind.index() != eb.kind.index()) return ea.kind.index() < eb.kind.index() ? -1 : 1;
  if (const auto* fa = std::get_if<ProjectionElem::Field>(&ea.kind)) {
    const auto& fb = std::get<ProjectionElem::Field>(eb.kind);
    if (fa->index != fb.index) return fa->index < fb.index ? -1 : 1;
  } else if (int c = compare_operands(ea.as_array_index()->index, eb.as_array_index()->index)) {
    return c;
  }
  if (ea.ty() != eb.ty()) return ea.ty() < eb.ty() ? -1 : 1;
  return 0;
}

// By local, projection length, the first projection element that differs
// (the paths walked back in step to the prefix they share), then type.
int compare_places(Place a, Place b) {
  if (a == b) return 0;
  if (a.local() != b.local()) return a.local() < b.local() ? -1 : 1;
  Path x = a.path(), y = b.path();
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  if (!(x == y)) {
    while (!(x.parent() == y.parent())) {
      x = x.parent();
      y = y.parent();
    }
    if (int c = compare_elems(x.last(), y.last())) return c;
  }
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

// The place listed under `to` where the `k`th place listed under `from` is:
// a listing depends only on its root's type.
Place moved(const GlobalAnalysis& global, std::size_t k, Place from, Place to) {
  if (from.ty() != to.ty()) panic("a listing moved under a root of another type");
  return global.listing(to).places[k];
}

// A place listed under some root, its position there, and whether its
// contents are not listed (an interface, a function value, or a place whose
// type repeats an enclosing one).
struct Listed {
  Place place;
  std::size_t k;
  bool opaque;
};

// The places listed under `root` whose memory locations, or for an opaque
// place whose reachable contents, meet `state`.
template <typename State>
std::vector<Listed> tainted_under(const GlobalAnalysis& global,
                                  const escape::AndersenAnalysis& pointer, const State& state,
                                  Place root) {
  const auto& [places, opaque] = global.listing(root);
  std::vector<Listed> out;
  for (std::size_t k = 0; k < places.size(); ++k)
    if (tainted(opaque[k] ? pointer.content_set(places[k]) : pointer.alias_set(places[k]), state))
      out.push_back({places[k], k, opaque[k]});
  return out;
}

// The places that stand for a tainted `place`: itself, or when it is opaque
// every place under it.
void add_standing_for(const GlobalAnalysis& global, Place place, bool opaque, Context& out) {
  if (!opaque) {
    out.push_back(place);
    return;
  }
  for (Place p : global.listing(place).places)
    out.push_back(p);
}

// Field `i`, of type `ty`, of a lambda's environment parameter.
Place env_place(std::size_t i, Type ty) {
  return Place::new_(kEnvLocal, {ProjectionElem::field(i, ty)}, ty);
}

// The dataflow analysis of one function under one context.
// Its states share the memory locations that transfers leave unchanged.
class LocalAnalysis {
public:
  using Domain = utils::SharedBitSet;
  static constexpr dataflow::Direction direction = dataflow::Direction::Forward;

  LocalAnalysis(GlobalAnalysis& global, const LocalFacts& facts, const TaintState& initial)
      : global_(global), facts_(facts), initial_(initial.size()),
        initial_members_(initial.begin(), initial.end()),
        states_union_((std::uint64_t{initial.size()} + 63) / 64), any_taint_(!initial.empty()) {
    initial_.union_with(initial);
    initial.add_to(states_union_);
  }

  Domain bottom(const Function&) const { return initial_; }
  void join_bottom(Domain& state) const {
    for (escape::MemLocIdx m : initial_members_)
      state.insert(m);
  }

  // The union of every state the transfers produced: since the states only
  // grow, that of the states at the fixpoint. Each transfer adds the words
  // it changed.
  TaintState states_union() const { return TaintState::from_words(initial_.size(), states_union_); }

  void handle_statement(Domain& state, const Statement& statement, Location location) {
    const Domain before = state;
    transfer_statement(state, statement, location);
    any_taint_ |= state.add_changes_to(before, states_union_);
  }

  void handle_terminator(Domain& state, const Terminator& terminator, Location location) {
    const Domain before = state;
    transfer_terminator(state, terminator, location);
    any_taint_ |= state.add_changes_to(before, states_union_);
  }

private:
  void transfer_statement(Domain& state, const Statement& statement, Location location) {
    const Domain before = state;
    Place dest = statement.place;
    const TaintState& dest_aliases = aliases(dest);
    if (dest_aliases.count() == 1 && facts_.pointer.single_object(*dest_aliases.begin()))
      state.remove(*dest_aliases.begin());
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
    if (const auto* closure = std::get_if<Rvalue::Closure>(&rvalue.kind)) {
      capture(before, *closure);
      return;
    }
    const Operand* chooser = nullptr; // the value that decides which function runs
    bool other = false;
    if (const auto* call = std::get_if<Rvalue::Call>(&rvalue.kind)) {
      chooser = &call->f;
      other = handle_calls(state, before, global_.callees(*call, facts_),
                           {call->f.as_place(), nullptr, call->args}, dest);
    } else if (const auto* method = std::get_if<Rvalue::MethodCall>(&rvalue.kind)) {
      chooser = &method->receiver;
      other = handle_calls(state, before, method_callees(global_.tcx(), *method),
                           {nullptr, method->receiver.as_place(), method->args}, dest);
    }
    if (!chooser) {
      if (control || any_tainted(before, rvalue.places())) state.union_with(dest_aliases);
      return;
    }
    if (!other) {
      const Place* p = chooser->as_place();
      if (p && place_tainted(before, *p)) state.union_with(dest_aliases);
      return;
    }
    // A function not analysed here may return anything its operands reach.
    std::vector<Place> operands = rvalue.places();
    if (control || std::any_of(operands.begin(), operands.end(), [&](Place p) {
          return tainted(facts_.pointer.content_set(p), before);
        }))
      state.union_with(facts_.pointer.content_set(dest));
  }

  // A value returned under a tainted condition is tainted, constant or not.
  void transfer_terminator(Domain& state, const Terminator& terminator, Location location) {
    const auto* ret = std::get_if<Terminator::Return>(&terminator.kind);
    if (!ret) return;
    const Place* p = ret->op.as_place();
    if ((p && place_tainted(state, *p)) || control_tainted(state, location))
      state.insert(memlocs().index({escape::MemLoc::Return{}}));
  }

private:
  // The operands bound to a callee's parameters: the function value called,
  // if a place, for the environment; the receiver of a method call, if any,
  // then the arguments.
  struct Bound {
    const Place* closure;
    const Place* receiver;
    const std::vector<Operand>& args;
  };

  const escape::MemLocDomain& memlocs() const { return facts_.pointer.memlocs(); }
  const TaintState& aliases(Place p) const { return facts_.pointer.alias_set(p); }
  bool place_tainted(const Domain& state, Place p) const { return tainted(aliases(p), state); }
  bool any_tainted(const Domain& state, const std::vector<Place>& places) const {
    return std::any_of(places.begin(), places.end(),
                       [&](Place p) { return place_tainted(state, p); });
  }

  // Every state is empty while no transfer has added a memory location.
  bool control_tainted(const Domain& state, Location location) const {
    return any_taint_ && facts_.control_tainted(location.block, state);
  }

  // The places under `inner` that stand for the tainted places under the
  // caller's `outer`.
  void tainted_places(const Domain& state, Place outer, Place inner, Context& out) const {
    for (const Listed& q : tainted_under(global_, facts_.pointer, state, outer)) {
      Place to = moved(global_, q.k, outer, inner);
      ORVEL_LOG(target, Trace, "  {} --> {}", to_text(q.place), to_text(to));
      add_standing_for(global_, to, q.opaque, out);
    }
  }

  // A closure's environment operands become places of its lambda's
  // environment parameter; the closure value itself is not tainted by them.
  void capture(const Domain& state, const Rvalue::Closure& closure) {
    Context captured;
    for (std::size_t i = 0; i < closure.env.size(); ++i)
      if (const Place* e = closure.env[i].as_place())
        tainted_places(state, *e, env_place(i, e->ty()), captured);
    for (Place p : captured)
      global_.add_captured(closure.f, p);
  }

  // A tuple or struct: tainted arguments taint the object's fields.
  void handle_fields(Domain& state, const Domain& before, const Rvalue::Alloc& alloc,
                     Place dest) const {
    const auto* lit = std::get_if<AllocArgs::Lit>(&alloc.args.kind);
    if (!lit) unreachable();
    const std::vector<Type>* fields = global_.tcx().fields(dest.ty());
    if (!fields || fields->size() != lit->ops.size())
      panic("allocation whose arguments do not fit its type");
    const utils::SparseBitSet& objects = facts_.pointer.points_to_set(dest);
    for (std::size_t i = 0; i < lit->ops.size(); ++i) {
      const Place* p = lit->ops[i].as_place();
      if (!p || !place_tainted(before, *p)) continue;
      for (escape::AllocationIdx a : objects)
        state.insert(memlocs().index({escape::MemLoc::Field{a, i, (*fields)[i]}}));
    }
  }

  void handle_array(Domain& state, const Domain& before, const Rvalue& rvalue, Place dest,
                    bool control) const {
    const auto* array = dest.ty().as<kind::Array>();
    if (!array) unreachable();
    if (!control && !any_tainted(before, rvalue.places())) return;
    for (escape::AllocationIdx a : facts_.pointer.points_to_set(dest))
      state.insert(memlocs().index({escape::MemLoc::Element{a, array->elem}}));
  }

  // Analyses the call against each program function it may enter; true when
  // it may enter something else as well (a host function), or a function on
  // a cycle with this one, which the generic rule then covers.
  bool handle_calls(Domain& state, const Domain& before, const std::vector<Symbol>& names,
                    const Bound& bound, Place dest) {
    bool other = names.empty();
    for (Symbol name : names) {
      auto it = global_.functions().find(name);
      if (it == global_.functions().end()) {
        other = true;
        continue;
      }
      other |= global_.within_cycle(facts_.function->name, name);
      handle_call(state, before, *it->second, bound, dest);
    }
    return other;
  }

  void handle_call(Domain& state, const Domain& before, const Function& callee, const Bound& bound,
                   Place dest);

  // The pairs of the callee's sub-places of `params` and `unbound` whose
  // objects may be one: bound caller places that may point to one object,
  // and an unbound place with any other of its type (types are interned, so
  // equivalent types are one).
  escape::Sharing shared_objects(const std::vector<std::pair<Place, Place>>& params,
                                 const std::vector<Place>& unbound) const {
    std::vector<std::pair<Place, std::optional<Place>>> objects; // callee place, caller place
    for (const auto& [inner, outer] : params) {
      const std::vector<Place>& listed = global_.listing(outer).places;
      for (std::size_t k = 0; k < listed.size(); ++k)
        if (escape::is_reference_kind(listed[k].ty()))
          objects.emplace_back(moved(global_, k, outer, inner), listed[k]);
    }
    for (Place root : unbound)
      for (Place q : global_.listing(root).places)
        if (escape::is_reference_kind(q.ty())) objects.emplace_back(q, std::nullopt);
    std::unordered_map<Type, std::vector<std::size_t>> by_type;
    for (std::size_t k = 0; k < objects.size(); ++k)
      by_type[objects[k].first.ty()].push_back(k);
    escape::Sharing out;
    for (const auto& [_, group] : by_type)
      for (std::size_t a = 0; a < group.size(); ++a)
        for (std::size_t b = a + 1; b < group.size(); ++b) {
          const auto& [x, from_x] = objects[group[a]];
          const auto& [y, from_y] = objects[group[b]];
          if (x == y) continue;
          if (!from_x || !from_y ||
              facts_.pointer.points_to_set(*from_x).intersects(
                  facts_.pointer.points_to_set(*from_y)))
            out.push_back(std::minmax(x, y, place_less));
        }
    std::sort(out.begin(), out.end(), pair_less);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  void map_back(Domain& state, const LocalFacts& inner, const TaintState& summary,
                Place callee_root, Place caller_root) const;

  GlobalAnalysis& global_;
  const LocalFacts& facts_;
  Domain initial_;
  std::vector<escape::MemLocIdx> initial_members_;
  std::vector<std::uint64_t> states_union_; // a word per 64 memory locations
  bool any_taint_;                          // whether states_union_ has a member
};

void LocalAnalysis::handle_call(Domain& state, const Domain& before, const Function& callee,
                                const Bound& bound, Place dest) {
  if (callee.secure()) {
    state.union_with(facts_.pointer.content_set(dest));
    return;
  }
  ORVEL_LOG(target, Trace, "Calling {}", to_text(callee.name));
  ORVEL_LOG(target, Trace, "  Current taint: {}", facts_.pointer.memlocs_text(state.sparse()));

  // Callee places bound to caller places: the receiver, as the impl's
  // struct, the arguments, and the captured places that hold objects of each
  // closure made here that the called value may be. The objects captured by
  // a closure of unknown origin are not bound.
  std::vector<std::pair<Place, Place>> params;
  std::size_t operands = 1 + (bound.receiver ? 1 : 0) + bound.args.size();
  if (operands != callee.num_params) panic("call with a wrong number of arguments");
  auto param = [&](LocalIdx i) { return Place::new_(i, {}, callee.locals->value(i).ty); };
  if (bound.receiver)
    params.emplace_back(param(kReceiverLocal),
                        Place::new_(bound.receiver->path(), param(kReceiverLocal).ty()));
  for (std::size_t k = 0; k < bound.args.size(); ++k)
    if (const Place* p = bound.args[k].as_place())
      params.emplace_back(param(static_cast<LocalIdx>(callee.num_params - bound.args.size() + k)),
                          *p);
  std::vector<Place> unbound;
  if (bound.closure) {
    const Place& closure = *bound.closure;
    bool made_here = closure.is_local() && facts_.function_values.made_here(closure.local());
    for (const Rvalue::Closure* made : made_here ? facts_.function_values.closures(closure.local())
                                                 : std::vector<const Rvalue::Closure*>{})
      if (made->f == callee.name)
        for (std::size_t i = 0; i < made->env.size(); ++i)
          if (const Place* e = made->env[i].as_place(); e && escape::holds_objects(e->ty()))
            params.emplace_back(env_place(i, e->ty()), *e);
    if (!made_here)
      if (const std::vector<Type>* env = global_.tcx().fields(param(kEnvLocal).ty()))
        for (std::size_t i = 0; i < env->size(); ++i)
          if (escape::holds_objects((*env)[i])) unbound.push_back(env_place(i, (*env)[i]));
  }

  Context context = global_.captured(callee.name);
  for (const auto& [inner, outer] : params) {
    // A tainted interface value stands for everything behind it.
    if (bound.receiver && inner == param(kReceiverLocal) && place_tainted(before, *bound.receiver))
      add_standing_for(global_, inner, true, context);
    else
      tainted_places(before, outer, inner, context);
  }
  if (!unbound.empty() && tainted(facts_.pointer.content_set(*bound.closure), before))
    for (Place root : unbound)
      add_standing_for(global_, root, true, context);
  ORVEL_LOG(target, Trace, "  tainted: {}", places_text(context));

  CallContext call{shared_objects(params, unbound), std::move(context)};
  const LocalFacts& inner = global_.facts(callee, call.sharing);
  TaintState summary = global_.analyze(callee, std::move(call));
  ORVEL_LOG(target, Trace, "Applying taint summary of {}", to_text(callee.name));

  if (summary.contains(inner.pointer.memlocs().index({escape::MemLoc::Return{}}))) {
    ORVEL_LOG(target, Trace, "  ret --> {}", to_text(dest));
    state.union_with(aliases(dest));
  }
  for (Place r : inner.returned)
    map_back(state, inner, summary, r, dest);
  for (const auto& [callee_root, caller_root] : params)
    map_back(state, inner, summary, callee_root, caller_root);
  // The callee may have written into any object such a closure reaches.
  if (std::any_of(unbound.begin(), unbound.end(), [&](Place root) {
        for (const Listed& q : tainted_under(global_, inner.pointer, summary, root))
          if (!(q.place == root) || q.opaque) return true;
        return false;
      }))
    state.union_with(facts_.pointer.content_set(*bound.closure));
  if (bound.receiver && tainted(inner.pointer.content_set(param(kReceiverLocal)), summary)) {
    // Objects behind an interface that the caller does not know.
    const auto& allocations = facts_.pointer.allocations();
    for (escape::AllocationIdx a : facts_.pointer.points_to_set(*bound.receiver)) {
      std::optional<Type> from = allocations.value(a).loc.outside_type();
      if (from && from->is<kind::Interface>()) state.union_with(aliases(*bound.receiver));
    }
  }

  // What the lambda left in its environment stays there for its next call.
  Context left;
  for (const Listed& q : tainted_under(global_, inner.pointer, summary, param(0)))
    if (!(q.place == param(0))) add_standing_for(global_, q.place, q.opaque, left);
  for (Place p : left)
    global_.add_captured(callee.name, p);
}

// Taints the caller's places under `caller_root` whose counterparts under
// the callee's `callee_root` the summary taints; the root itself only when
// its contents are not listed (an interface or a recursive structure).
void LocalAnalysis::map_back(Domain& state, const LocalFacts& inner, const TaintState& summary,
                             Place callee_root, Place caller_root) const {
  for (const Listed& q : tainted_under(global_, inner.pointer, summary, callee_root)) {
    if (q.place == callee_root && !q.opaque) continue;
    Place caller = moved(global_, q.k, callee_root, caller_root);
    const TaintState& found = q.opaque ? facts_.pointer.content_set(caller) : aliases(caller);
    ORVEL_LOG(target, Trace, "  {} --> {}", to_text(q.place), to_text(caller));
    ORVEL_LOG(target, Trace, "  tainted from summary: {}", facts_.pointer.memlocs_text(found));
    state.union_with(found);
  }
}

// The calls between the analysed functions, through function values and
// method calls included, and which functions call a taint sink (println)
// themselves.
struct CallGraph {
  utils::DiGraph<Symbol> graph;
  std::vector<bool> prints;

  static CallGraph compute(const GlobalAnalysis& global,
                           const std::unordered_map<Symbol, LocalFacts>& facts) {
    CallGraph out;
    std::unordered_map<Symbol, utils::NodeIdx> node;
    for (const auto& [name, _] : facts)
      node.emplace(name, out.graph.add_node(name));
    out.prints.resize(node.size());
    for (const auto& [name, f] : facts) {
      for (BasicBlockIdx b : f.function->body.block_order) {
        for (const Statement& statement : f.function->body.data(b).statements) {
          for (Symbol callee : statement_callees(global, statement, f)) {
            if (stdlib::is_taint_sink(callee)) out.prints[node.at(name)] = true;
            if (node.contains(callee)) out.graph.add_edge(node.at(name), node.at(callee));
          }
        }
      }
    }
    return out;
  }

  // The functions from which a chain of calls may reach a taint sink.
  std::unordered_set<Symbol> printing() const {
    std::vector<bool> seen = prints;
    std::vector<utils::NodeIdx> work;
    for (utils::NodeIdx n = 0; n < graph.node_count(); ++n)
      if (seen[n]) work.push_back(n);
    std::unordered_set<Symbol> out;
    while (!work.empty()) {
      utils::NodeIdx n = work.back();
      work.pop_back();
      out.insert(graph[n]);
      for (utils::NodeIdx caller : graph.predecessors(n))
        if (!seen[caller]) {
          seen[caller] = true;
          work.push_back(caller);
        }
    }
    return out;
  }
};

// By block, the aliases of its branch's condition.
std::vector<TaintState> branch_conditions(const Function& function,
                                          const escape::AndersenAnalysis& pointer) {
  const Body& body = function.body;
  std::vector<TaintState> conditions(body.cfg.node_count(), TaintState(pointer.memlocs().size()));
  for (BasicBlockIdx b : body.block_order)
    if (const auto* branch = std::get_if<Terminator::CondJump>(&body.data(b).terminator.kind))
      if (const Place* p = branch->cond.as_place()) conditions[b] = pointer.alias_set(*p);
  return conditions;
}

} // namespace

bool place_less(Place a, Place b) {
  return compare_places(a, b) < 0;
}

bool ContextLess::operator()(const Context& a, const Context& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), place_less);
}

bool pair_less(const std::pair<Place, Place>& a, const std::pair<Place, Place>& b) {
  if (!(a.first == b.first)) return place_less(a.first, b.first);
  return place_less(a.second, b.second);
}

bool SharingLess::operator()(const escape::Sharing& a, const escape::Sharing& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), pair_less);
}

bool CallContextLess::operator()(const CallContext& a, const CallContext& b) const {
  if (a.sharing != b.sharing) return SharingLess{}(a.sharing, b.sharing);
  return ContextLess{}(a.tainted, b.tainted);
}

LocalFacts LocalFacts::compute(const tir::Tcx& tcx, const Function& function,
                               const FunctionValues& values, const escape::Sharing& sharing) {
  escape::AndersenAnalysis pointer = escape::AndersenAnalysis::compute(tcx, function, sharing);
  std::vector<TaintState> conditions = branch_conditions(function, pointer);
  ORVEL_LOG(target, Trace, "  Allocation domain:");
  for (escape::AllocationIdx a = 0; a < pointer.allocations().size(); ++a)
    ORVEL_LOG(target, Trace, "    {} = {}", escape::allocation_idx_text(a),
              pointer.allocations().value(a).text());
  ORVEL_LOG(target, Trace, "  MemLoc domain:");
  for (escape::MemLocIdx m = 0; m < pointer.memlocs().size(); ++m)
    ORVEL_LOG(target, Trace, "    {} = {}", m, pointer.memlocs().value(m).text());
  std::vector<Place> returned;
  for (BasicBlockIdx b : function.body.block_order)
    if (const auto* ret = std::get_if<Terminator::Return>(&function.body.data(b).terminator.kind))
      if (const Place* r = ret->op.as_place())
        if (std::find(returned.begin(), returned.end(), *r) == returned.end())
          returned.push_back(*r);
  return {ControlDependencies::compute(function.body),
          std::move(returned),
          std::move(conditions),
          values.of_function(function),
          std::move(pointer),
          &function};
}

GlobalAnalysis::GlobalAnalysis(const tir::Tcx& tcx, const FunctionValues& values,
                               std::unordered_map<Symbol, LocalFacts> facts,
                               std::unordered_map<Symbol, const Function*> functions)
    : tcx_(tcx), facts_(std::move(facts)), functions_(std::move(functions)),
      function_values_(values) {
  CallGraph calls = CallGraph::compute(*this, facts_);
  utils::Components components = utils::strongly_connected_components(calls.graph);
  for (utils::NodeIdx n = 0; n < calls.graph.node_count(); ++n) {
    std::uint32_t c = components.of[n];
    component_.emplace(calls.graph[n], c);
    if (c >= recursive_.size()) recursive_.resize(c + 1);
    if (components.cyclic[n]) recursive_[c] = true;
  }
  printing_ = calls.printing();
}

std::vector<Symbol> statement_callees(const GlobalAnalysis& global, const Statement& statement,
                                      const LocalFacts& facts) {
  if (const auto* call = std::get_if<Rvalue::Call>(&statement.rvalue.kind))
    return global.callees(*call, facts);
  if (const auto* method = std::get_if<Rvalue::MethodCall>(&statement.rvalue.kind))
    return method_callees(global.tcx(), *method);
  return {};
}

void GlobalAnalysis::analyze_program(const Function& main) {
  do {
    summaries_.clear();
    captured_read_.clear();
    stale_ = false;
    analyze(main, {{}, {}});
  } while (stale_);
}

std::vector<Symbol> GlobalAnalysis::callees(const Rvalue::Call& call,
                                            const LocalFacts& facts) const {
  return taint::callees(call.f, facts.function_values, function_values_);
}

Context GlobalAnalysis::captured(Symbol lambda) {
  captured_read_.insert(lambda);
  auto it = captured_.find(lambda);
  if (it == captured_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

void GlobalAnalysis::add_captured(Symbol lambda, Place place) {
  if (captured_[lambda].insert(place).second && captured_read_.contains(lambda)) stale_ = true;
}

const LocalFacts& GlobalAnalysis::facts(Symbol function) const {
  auto it = facts_.find(function);
  if (it == facts_.end()) no_entry(function.text(), "the functions' taint facts");
  return it->second;
}

const LocalFacts& GlobalAnalysis::facts(const Function& function,
                                        const escape::Sharing& sharing) const {
  if (sharing.empty()) return facts(function.name);
  auto& variants = shared_facts_[function.name];
  auto it = variants.find(sharing);
  if (it == variants.end())
    it = variants.emplace(sharing, LocalFacts::compute(tcx_, function, function_values_, sharing))
             .first;
  return it->second;
}

const Listing& GlobalAnalysis::listing(Place root) const {
  auto it = listings_.find(root);
  if (it == listings_.end()) {
    Listing listing;
    listing.places = escape::enumerate_places(tcx_, root, &listing.opaque);
    // A function value stands for the objects its closure captured.
    for (std::size_t k = 0; k < listing.places.size(); ++k)
      if (listing.places[k].ty().is<kind::Func>()) listing.opaque[k] = true;
    it = listings_.emplace(root, std::move(listing)).first;
  }
  return it->second;
}

bool GlobalAnalysis::within_cycle(Symbol caller, Symbol callee) const {
  auto a = component_.find(caller);
  auto b = component_.find(callee);
  return a != component_.end() && b != component_.end() && a->second == b->second &&
         recursive_[a->second];
}

TaintState GlobalAnalysis::analyze(const Function& function, CallContext context) {
  Context& tainted = context.tainted;
  std::sort(tainted.begin(), tainted.end(), place_less);
  tainted.erase(std::unique(tainted.begin(), tainted.end()), tainted.end());
  auto [it, fresh] = summaries_[function.name].try_emplace(context);
  Summary& summary = it->second;
  if (fresh) summary.taint = TaintState(facts(function.name).pointer.memlocs().size());
  if (summary.final) return summary.taint;
  std::uint32_t component = component_.at(function.name);
  if (!solving_.empty() && solving_.back().component == component)
    return sweep(function, context, summary);
  if (recursive_[component]) return solve_cycle(function, context, summary);
  summary.taint = run(function, context);
  summary.final = true;
  return summary.taint;
}

// Within a sweep of the cycle being solved a pair is analysed once; a pair
// under analysis, or analysed already, gives its summary so far.
const TaintState& GlobalAnalysis::sweep(const Function& function, const CallContext& context,
                                        Summary& summary) {
  Solving& solving = solving_.back();
  if (summary.sweep == solving.sweep) return summary.taint;
  if (summary.sweep == 0) solving.reached.push_back(&summary);
  summary.sweep = solving.sweep;
  TaintState taint = run(function, context);
  if (summary.taint.union_with(taint)) solving_.back().changed = true;
  return summary.taint;
}

// Sweeps from the cycle's entry until no summary grows. The pairs the last
// sweep analysed are final; the others, reached only by earlier sweeps, are
// left empty to be solved again when they are reached.
const TaintState& GlobalAnalysis::solve_cycle(const Function& function, const CallContext& context,
                                              Summary& summary) {
  solving_.push_back({component_.at(function.name), 0, true, {}});
  while (solving_.back().changed) {
    solving_.back().changed = false;
    ++solving_.back().sweep;
    sweep(function, context, summary);
  }
  for (Summary* reached : solving_.back().reached) {
    reached->final = reached->sweep == solving_.back().sweep;
    if (!reached->final) reached->taint.clear();
    reached->sweep = 0;
  }
  solving_.pop_back();
  return summary.taint;
}

TaintState GlobalAnalysis::run(const Function& function, const CallContext& context) {
  const LocalFacts& f = facts(function, context.sharing);
  TaintState initial(f.pointer.memlocs().size());
  for (Place p : context.tainted)
    initial.union_with(f.pointer.alias_set(p));
  LocalAnalysis analysis(*this, f, initial);
  dataflow::analyze_to_fixpoint(analysis, function);
  return analysis.states_union();
}

} // namespace orvel::bc::taint
