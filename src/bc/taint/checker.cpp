/*
 * Runs the taint check over a whole program: functions are indexed by name, facts are computed for
 * each against the program's function values, a global analysis runs from `main`, and a visitor
 * then checks each statement of each summarised function. Statements are tested against groups of
 * that function's summaries, one per run of contexts sharing a facts object. Only the span of the
 * last flagged statement is kept.
 */
#include "bc/taint/checker.h"

#include <algorithm>
#include <optional>

#include "bc/taint/analysis.h"
#include "bc/visit.h"
#include "stdlib/signatures.h"

namespace orvel::bc::taint {

namespace {

// A statement is checked against the union of the function's summaries for
// each way its parameters were found to share objects, with the facts of
// that way.
class TaintChecker : public Visit<TaintChecker> {
public:
  explicit TaintChecker(const GlobalAnalysis& global) : global_(global) {}

  void visit_function(const Function& function) {
    auto it = global_.summaries().find(function.name);
    if (it == global_.summaries().end()) return;
    // `analyze` keeps one function per name, the last in program order, so an earlier function
    // with the same name has no facts of its own and is skipped.
    if (global_.facts(function.name).function != &function) return; // replaced by a namesake
    groups_.clear();
    // Contexts in a row that resolve to the same facts object add their taint into one group; a
    // new group starts whenever the facts object changes.
    for (const auto& [context, summary] : it->second) {
      const LocalFacts* facts = &global_.facts(function, context.sharing);
      if (groups_.empty() || groups_.back().facts != facts)
        groups_.push_back({facts, TaintState(facts->pointer.memlocs().size())});
      groups_.back().taint.union_with(summary.taint);
    }
    Visit::visit_function(function);
  }

  void visit_statement(const Statement& statement, Location location) {
    for (const Group& group : groups_)
      if (flagged(group, statement, location)) {
        error_ = statement.span;
        flagged_ = true;
        return;
      }
  }

  // Terminators are not checked; only statements are.
  void visit_terminator(const Terminator&, Location) {}

  // The last call flagged, if any.
  std::expected<void, TaintError> result() const {
    if (!flagged_) return {};
    return std::unexpected(TaintError{error_});
  }

private:
  struct Group {
    const LocalFacts* facts;
    TaintState taint;
  };

  bool flagged(const Group& group, const Statement& statement, Location location) const {
    std::vector<Symbol> names = statement_callees(global_, statement, *group.facts);
    // Under a tainted condition, whether anything the callee prints is printed
    // depends on the secret.
    if (!group.taint.empty() && group.facts->control_tainted(location.block, group.taint) &&
        std::any_of(names.begin(), names.end(),
                    [&](Symbol n) { return stdlib::is_taint_sink(n) || global_.may_print(n); }))
      return true;
    const auto* call = std::get_if<Rvalue::Call>(&statement.rvalue.kind);
    // Beyond the control case, only a direct Call whose possible callees include a sink is
    // checked; constant operands are not places and so never count as tainted.
    if (!call || std::none_of(names.begin(), names.end(), stdlib::is_taint_sink)) return false;
    auto place_tainted = [&](const Operand& op) {
      const Place* p = op.as_place();
      return p && tainted(group.facts->pointer.alias_set(*p), group.taint);
    };
    return place_tainted(call->f) ||
           std::any_of(call->args.begin(), call->args.end(), place_tainted);
  }

  const GlobalAnalysis& global_;
  std::vector<Group> groups_; // of the current function, by sharing
  bool flagged_ = false;
  Span error_;
};

} // namespace

diag::Report TaintError::report() const {
  return {message(), {{span.start, span.length(), "flowing to here"}}, std::nullopt};
}

std::expected<void, TaintError> analyze(const tir::Tcx& tcx, const Program& program) {
  std::unordered_map<Symbol, const Function*> functions;
  for (const Function& function : program.functions)
    functions[function.name] = &function;
  auto main = functions.find(Symbol::main());
  // A program without `main` has nothing to analyse and passes.
  if (main == functions.end()) return {};

  FunctionValues values(program);
  std::unordered_map<Symbol, LocalFacts> facts;
  for (const auto& [name, function] : functions)
    facts.emplace(name, LocalFacts::compute(tcx, *function, values));
  GlobalAnalysis global(tcx, values, std::move(facts), functions);
  global.analyze_program(*main->second);

  TaintChecker checker(global);
  for (const Function& function : program.functions)
    checker.visit_function(function);
  return checker.result();
}

} // namespace orvel::bc::taint
