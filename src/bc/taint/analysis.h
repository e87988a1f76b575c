// The taint analysis: which abstract memory locations may hold secret data
// (results of functions annotated "secure"). Inter-procedural and
// context-sensitive: a function is analysed under a context, the set of its
// own places tainted on entry, giving a summary, the union of its states.
// Inside a function it is a forward dataflow analysis over the pointer
// analysis's memory locations, with strong updates of single locations and
// implicit flows through control dependencies.
//
// A call into a function already under analysis follows the generic rule, as
// a direct self-call does. The summary of a function outside every call cycle
// depends only on its context, so it is analysed once per context.
#pragma once

#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bc/escape/pointer.h"
#include "bc/taint/control_dependencies.h"
#include "bc/types.h"
#include "tir/tcx.h"
#include "utils/bit_set.h"

namespace orvel::bc::taint {

using TaintState = utils::BitSet; // over the function's memory-location domain

struct LocalFacts {
  // By block: the memory locations of the conditions of the branches that
  // decide whether the block runs.
  std::vector<utils::BitSet> control_aliases;
  // The function a call through a local without projection calls, by the
  // call's location, where the local's constant state there is a function
  // value (the constant analysis runs only when the body has such a call).
  std::unordered_map<Location, Symbol> callees;
  escape::AndersenAnalysis pointer;
  const Function* function;

  static LocalFacts compute(const tir::Tcx& tcx, const Function& function);
};

// A context in ascending order of places by value.
using Context = std::vector<Place>;

struct ContextLess {
  bool operator()(const Context& a, const Context& b) const;
};

// Orders places by value: local, projection element by element, type.
bool place_less(Place a, Place b);

// The function a call's callee operand names: a function reference, or a
// callee local whose constant state after the call at `location` is one.
std::optional<Symbol> callee_name(const Operand& callee, Location location,
                                  const LocalFacts& facts);

class GlobalAnalysis {
public:
  GlobalAnalysis(const tir::Tcx& tcx, std::unordered_map<Symbol, LocalFacts> facts,
                 std::unordered_map<Symbol, const Function*> functions);

  // The summary of `function` under `context`, recorded as well.
  TaintState analyze(const Function& function, Context context);

  const tir::Tcx& tcx() const { return tcx_; }
  const LocalFacts& facts(Symbol function) const;
  const std::unordered_map<Symbol, const Function*>& functions() const { return functions_; }
  bool in_progress(Symbol function) const { return in_progress_.contains(function); }
  // Summaries by function and context; a pair analysed several times keeps
  // the union of its summaries.
  const std::unordered_map<Symbol, std::map<Context, TaintState, ContextLess>>& summaries() const {
    return summaries_;
  }

private:
  const tir::Tcx& tcx_;
  std::unordered_map<Symbol, LocalFacts> facts_;
  std::unordered_map<Symbol, const Function*> functions_;
  std::unordered_map<Symbol, std::map<Context, TaintState, ContextLess>> summaries_;
  std::unordered_set<Symbol> in_progress_;
  std::unordered_set<Symbol> cyclic_; // functions on a cycle of calls
};

// True when the two sets meet.
bool tainted(const utils::BitSet& a, const utils::BitSet& b);

} // namespace orvel::bc::taint
