// The taint analysis: which abstract memory locations may hold secret data
// (results of functions annotated "secure"). Inter-procedural and
// context-sensitive: a function is analysed under a context, the set of its
// own places tainted on entry, giving a summary, the union of its states.
// Inside a function it is a forward dataflow analysis over the pointer
// analysis's memory locations, with strong updates of locations that stand
// for one object and implicit flows through control dependencies.
//
// A call through a function value or a method call is analysed against every
// function it may enter. The environment of a closure is kept per lambda: the
// places of its environment parameter that some closure of it captured
// tainted, or that a call of it left tainted. The interface value's own
// location stands for everything reachable through it when the objects
// behind it are not known.
//
// A context also tells which parameter sub-places the caller bound to places
// that may share an object; the callee is then analysed with pointer facts in
// which they may point to each other's objects.
//
// A summary depends only on its function and context, so each pair is
// analysed once. The summaries of the functions of one cycle of calls are
// solved together: sweeps over the pairs reached from the cycle's entry, each
// analysing every pair once against the others' summaries so far, repeat
// until a sweep changes none; a call within a cycle also follows the generic
// rule. The whole analysis runs again while a lambda's environment grew
// after it was read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bc/dataflow/framework.h"
#include "bc/escape/pointer.h"
#include "bc/taint/callees.h"
#include "bc/taint/control_dependencies.h"
#include "bc/types.h"
#include "tir/tcx.h"
#include "utils/shared_bit_set.h"
#include "utils/sparse_bit_set.h"

namespace orvel::bc::taint {

using TaintState = utils::SparseBitSet; // over the function's memory-location domain

// True when the two sets meet.
inline bool tainted(const TaintState& a, const TaintState& b) {
  return a.intersects(b);
}
inline bool tainted(const TaintState& a, const utils::SharedBitSet& b) {
  return b.intersects(a);
}

struct LocalFacts {
  ControlDependencies control;
  std::vector<Place> returned; // the places its Return terminators return
  // By block: the memory locations of its branch's condition.
  std::vector<TaintState> conditions;
  LocalFunctionValues function_values;
  escape::AndersenAnalysis pointer;
  const Function* function;

  static LocalFacts compute(const tir::Tcx& tcx, const Function& function,
                            const FunctionValues& values, const escape::Sharing& sharing = {});
  // Whether the condition of a branch that decides whether `block` runs may
  // be tainted in `state`.
  template <typename State> bool control_tainted(BasicBlockIdx block, const State& state) const {
    return control.any_of(block, [&](BasicBlockIdx y) { return tainted(conditions[y], state); });
  }
};

// A context in ascending order of places by value.
using Context = std::vector<Place>;

struct ContextLess {
  bool operator()(const Context& a, const Context& b) const;
};

// Orders places by value: local, projection length, projection element by
// element, type.
bool place_less(Place a, Place b);
bool pair_less(const std::pair<Place, Place>& a, const std::pair<Place, Place>& b);

struct SharingLess {
  bool operator()(const escape::Sharing& a, const escape::Sharing& b) const;
};

// What a function is analysed under: which of its parameter sub-places share
// the caller's objects, and which of its places are tainted on entry.
struct CallContext {
  escape::Sharing sharing;
  Context tainted;
};

struct CallContextLess {
  bool operator()(const CallContext& a, const CallContext& b) const;
};

struct PlaceLess {
  bool operator()(Place a, Place b) const { return place_less(a, b); }
};

class GlobalAnalysis;

// The places `enumerate_places` lists under a root, and which of them hold
// contents that are not listed.
struct Listing {
  std::vector<Place> places;
  std::vector<bool> opaque;
};

// The functions that a call statement may enter; none for other statements.
std::vector<Symbol> statement_callees(const GlobalAnalysis& global, const Statement& statement,
                                      const LocalFacts& facts);

class GlobalAnalysis {
public:
  GlobalAnalysis(const tir::Tcx& tcx, const FunctionValues& values,
                 std::unordered_map<Symbol, LocalFacts> facts,
                 std::unordered_map<Symbol, const Function*> functions);

  // Analyses the program from `main` until the lambdas' environments are
  // stable, leaving the summaries of the last round.
  void analyze_program(const Function& main);
  // The summary of `function` under `context`, recorded as well.
  TaintState analyze(const Function& function, CallContext context);

  // The functions, program and host functions alike, that a call in
  // `facts`'s function may enter.
  std::vector<Symbol> callees(const Rvalue::Call& call, const LocalFacts& facts) const;
  // The places of `lambda`'s environment parameter known to be tainted; read
  // marks the lambda, so that its growing later asks for another round.
  Context captured(Symbol lambda);
  // Whether a chain of calls from `function` may reach a taint sink.
  bool may_print(Symbol function) const { return printing_.contains(function); }
  void add_captured(Symbol lambda, Place place);

  const tir::Tcx& tcx() const { return tcx_; }
  // `enumerate_places` of `root`, computed once per place.
  const Listing& listing(Place root) const;
  const LocalFacts& facts(Symbol function) const;
  // The facts of `function` when its parameter sub-places share objects so.
  const LocalFacts& facts(const Function& function, const escape::Sharing& sharing) const;
  const std::unordered_map<Symbol, const Function*>& functions() const { return functions_; }
  // Whether a call from `caller` to `callee` lies on a cycle of calls.
  bool within_cycle(Symbol caller, Symbol callee) const;

  struct Summary {
    TaintState taint;
    bool final = false;      // not to be analysed again
    std::uint64_t sweep = 0; // of its cycle, when last analysed
  };
  // Summaries by function and context.
  const std::unordered_map<Symbol, std::map<CallContext, Summary, CallContextLess>>&
  summaries() const {
    return summaries_;
  }

private:
  const tir::Tcx& tcx_;
  std::unordered_map<Symbol, LocalFacts> facts_;
  mutable std::unordered_map<Symbol, std::map<escape::Sharing, LocalFacts, SharingLess>>
      shared_facts_;
  std::unordered_map<Symbol, const Function*> functions_;
  // A cycle of calls being solved: its sweep, whether a summary grew in it,
  // and the pairs analysed.
  struct Solving {
    std::uint32_t component;
    std::uint64_t sweep = 0;
    bool changed = true;
    std::vector<Summary*> reached;
  };

  TaintState run(const Function& function, const CallContext& context);
  const TaintState& sweep(const Function& function, const CallContext& context, Summary& summary);
  const TaintState& solve_cycle(const Function& function, const CallContext& context,
                                Summary& summary);

  std::unordered_map<Symbol, std::map<CallContext, Summary, CallContextLess>> summaries_;
  const FunctionValues& function_values_;
  std::unordered_map<Symbol, std::uint32_t> component_; // in the call graph
  std::vector<bool> recursive_;                         // by component: holds a cycle
  std::vector<Solving> solving_;                        // nested, innermost last
  mutable std::unordered_map<Place, Listing> listings_;
  std::unordered_set<Symbol> printing_; // functions that may reach a taint sink
  std::unordered_map<Symbol, std::set<Place, PlaceLess>> captured_;
  std::unordered_set<Symbol> captured_read_; // in this round
  bool stale_ = false;                       // a read environment grew
};

} // namespace orvel::bc::taint
