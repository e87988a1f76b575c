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
// A call into a function already under analysis follows the generic rule, as
// a direct self-call does. The summary of a function outside every call cycle
// depends only on its context, so it is analysed once per context; the whole
// analysis runs again while a lambda's environment grew after it was read.
#pragma once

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
#include "utils/bit_set.h"

namespace orvel::bc::taint {

using TaintState = utils::BitSet; // over the function's memory-location domain

struct LocalFacts {
  // By block: the memory locations of the conditions of the branches that
  // decide whether the block runs.
  std::vector<utils::BitSet> control_aliases;
  LocalFunctionValues function_values;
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

struct PlaceLess {
  bool operator()(Place a, Place b) const { return place_less(a, b); }
};

class GlobalAnalysis;

// The functions that a call statement may enter; none for other statements.
std::vector<Symbol> statement_callees(const GlobalAnalysis& global, const Statement& statement,
                                      const LocalFacts& facts);

class GlobalAnalysis {
public:
  GlobalAnalysis(const tir::Tcx& tcx, const Program& program,
                 std::unordered_map<Symbol, LocalFacts> facts,
                 std::unordered_map<Symbol, const Function*> functions);

  // Analyses the program from `main` until the lambdas' environments are
  // stable, leaving the summaries of the last round.
  void analyze_program(const Function& main);
  // The summary of `function` under `context`, recorded as well.
  TaintState analyze(const Function& function, Context context);

  // The functions, program and host functions alike, that a call in
  // `facts`'s function may enter.
  std::vector<Symbol> callees(const Rvalue::Call& call, const LocalFacts& facts) const;
  // The places of `lambda`'s environment parameter known to be tainted; read
  // marks the lambda, so that its growing later asks for another round.
  Context captured(Symbol lambda);
  // Whether a chain of calls from `function` may reach println.
  bool may_print(Symbol function) const { return printing_.contains(function); }
  void add_captured(Symbol lambda, Place place);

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
  FunctionValues function_values_;
  std::unordered_set<Symbol> cyclic_; // functions on a cycle of calls
  std::unordered_set<Symbol> printing_; // functions that may reach println
  std::unordered_map<Symbol, std::set<Place, PlaceLess>> captured_;
  std::unordered_set<Symbol> captured_read_; // in this round
  bool stale_ = false;                       // a read environment grew
};

// True when the two sets meet.
bool tainted(const utils::BitSet& a, const utils::BitSet& b);

} // namespace orvel::bc::taint
