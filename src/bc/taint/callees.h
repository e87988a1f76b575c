// Which functions a call through a function value, or a method call, may
// enter. A local that only ever receives closures, named functions and copies
// of such locals holds the functions named there; any other function value
// may be any function of its type that the program takes as a value.
#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include "bc/types.h"
#include "tir/tcx.h"

namespace orvel::bc::taint {

class FunctionValues;

// For each local of one function, the functions it may hold when every value
// it receives is known there, and the closures made there that it may hold.
class LocalFunctionValues {
public:
  static LocalFunctionValues compute(const Function& function, const FunctionValues& values);
  const std::optional<std::vector<Symbol>>& of(LocalIdx local) const { return by_local_[local]; }
  // Whether `of(local)` is known and every value it holds is a named function
  // or a closure made here (none read from the environment).
  bool made_here(LocalIdx local) const { return by_local_[local] && !from_env_[local]; }
  // Meaningful when `made_here(local)`.
  const std::vector<const Rvalue::Closure*>& closures(LocalIdx local) const {
    return closures_[local];
  }
  // The functions a field of the environment read through `place` may hold;
  // null when not known (also for any other place).
  const std::vector<Symbol>* env_field(Place place) const;

private:
  std::vector<std::optional<std::vector<Symbol>>> by_local_; // absent: not all known
  std::vector<bool> from_env_;
  std::vector<std::vector<const Rvalue::Closure*>> closures_;
  // The locals that hold the function's own environment tuple, which nothing
  // else writes or sees; empty when it may be written or passed on.
  std::vector<LocalIdx> env_copies_;
  const FunctionValues* values_ = nullptr;
  Symbol name_;
};

// The functions the program takes as values (closures, named functions
// included), by the type of the value; the functions each field of a
// lambda's environment may hold, from the closures made of it; and the
// function values of each function's locals.
class FunctionValues {
public:
  explicit FunctionValues(const Program& program);
  const std::vector<Symbol>& of_type(Type ty) const;
  // Null when not all known.
  const std::vector<Symbol>* env_field(Symbol lambda, std::size_t field) const;
  const LocalFunctionValues& of_function(const Function& function) const {
    return locals_.at(&function);
  }

private:
  std::unordered_map<Type, std::vector<Symbol>> by_type_;
  // By lambda and field; absent: not all known.
  std::unordered_map<Symbol, std::vector<std::optional<std::vector<Symbol>>>> env_;
  std::unordered_map<const Function*, LocalFunctionValues> locals_;
};

// The functions a call through `callee` may enter, program and host functions
// alike.
std::vector<Symbol> callees(const Operand& callee, const LocalFunctionValues& local,
                            const FunctionValues& values);

// The impl methods a method call may enter: the method in that slot of every
// impl of the receiver's interface.
std::vector<Symbol> method_callees(const tir::Tcx& tcx, const Rvalue::MethodCall& call);

} // namespace orvel::bc::taint
