#include "bc/taint/callees.h"

#include <algorithm>

namespace orvel::bc::taint {

namespace {

// Whether it was not there.
template <typename T> bool add_unique(std::vector<T>& values, T value) {
  if (std::find(values.begin(), values.end(), value) != values.end()) return false;
  values.push_back(value);
  return true;
}

const std::vector<Symbol> no_functions;

} // namespace

FunctionValues::FunctionValues(const Program& program) {
  for (const Function& function : program.functions)
    for (BasicBlockIdx b : function.body.block_order)
      for (const Statement& statement : function.body.data(b).statements) {
        if (const auto* closure = std::get_if<Rvalue::Closure>(&statement.rvalue.kind))
          add_unique(by_type_[statement.place.ty()], closure->f);
        statement.rvalue.for_each_operand([&](const Operand& op) {
          if (const auto* f = std::get_if<Operand::Func>(&op.kind))
            add_unique(by_type_[f->ty], f->f);
        });
      }
}

const std::vector<Symbol>& FunctionValues::of_type(Type ty) const {
  auto it = by_type_.find(ty);
  return it == by_type_.end() ? no_functions : it->second;
}

LocalFunctionValues LocalFunctionValues::compute(const Function& function) {
  const std::size_t n = function.locals->size();
  LocalFunctionValues result;
  result.by_local_.assign(n, std::vector<Symbol>{});
  auto& values = result.by_local_;
  auto& closures = result.closures_;
  closures.resize(n);
  for (LocalIdx i = 0; i < function.num_params; ++i)
    values[i].reset();
  std::vector<std::vector<LocalIdx>> copies_to(n);
  for (BasicBlockIdx b : function.body.block_order)
    for (const Statement& statement : function.body.data(b).statements) {
      Place dest = statement.place;
      if (!dest.projection().empty() || !dest.ty().is<kind::Func>()) continue;
      auto& into = values[dest.local()];
      const auto* op = std::get_if<Operand>(&statement.rvalue.kind);
      const auto* closure = std::get_if<Rvalue::Closure>(&statement.rvalue.kind);
      const Place* source = op ? op->as_place() : nullptr;
      if (closure) {
        if (into) add_unique(*into, closure->f);
        add_unique(closures[dest.local()], closure);
      } else if (const auto* f = op ? std::get_if<Operand::Func>(&op->kind) : nullptr) {
        if (into) add_unique(*into, f->f);
      } else if (source && source->projection().empty()) {
        copies_to[source->local()].push_back(dest.local());
      } else {
        into.reset();
      }
    }
  std::vector<LocalIdx> work(n);
  for (LocalIdx i = 0; i < n; ++i)
    work[i] = i;
  while (!work.empty()) {
    LocalIdx from = work.back();
    work.pop_back();
    for (LocalIdx to : copies_to[from]) {
      if (!values[to]) continue;
      bool grew = false;
      if (!values[from]) {
        values[to].reset();
        grew = true;
      } else {
        for (Symbol name : *values[from])
          grew |= add_unique(*values[to], name);
        for (const Rvalue::Closure* closure : closures[from])
          grew |= add_unique(closures[to], closure);
      }
      if (grew) work.push_back(to);
    }
  }
  return result;
}

std::vector<Symbol> callees(const Operand& callee, const LocalFunctionValues& local,
                            const FunctionValues& values) {
  if (const auto* f = std::get_if<Operand::Func>(&callee.kind)) return {f->f};
  const Place* p = callee.as_place();
  if (!p) return {};
  if (p->projection().empty())
    if (const auto& known = local.of(p->local())) return *known;
  return values.of_type(p->ty());
}

std::vector<Symbol> method_callees(const tir::Tcx& tcx, const Rvalue::MethodCall& call) {
  const auto* interface = call.receiver.ty().as<kind::Interface>();
  if (!interface) return {};
  auto sigs = tcx.globals.interfaces.find(interface->name);
  if (sigs == tcx.globals.interfaces.end() || call.method >= sigs->second.size()) return {};
  std::vector<Symbol> out;
  for (const auto& [key, table] : tcx.globals.method_tables)
    if (key.interface == interface->name) out.push_back(table.at(call.method));
  std::sort(out.begin(), out.end(), [](Symbol a, Symbol b) { return a.text() < b.text(); });
  return out;
}

} // namespace orvel::bc::taint
