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

// The functions the program takes as values (closures, named functions
// included), by the type of the value.
class FunctionValues {
public:
  explicit FunctionValues(const Program& program);
  const std::vector<Symbol>& of_type(Type ty) const;

private:
  std::unordered_map<Type, std::vector<Symbol>> by_type_;
};

// For each local of one function, the functions it may hold when every value
// it receives is known there, and the closures made there that it may hold.
class LocalFunctionValues {
public:
  static LocalFunctionValues compute(const Function& function);
  const std::optional<std::vector<Symbol>>& of(LocalIdx local) const { return by_local_[local]; }
  // Meaningful when `of(local)` is known.
  const std::vector<const Rvalue::Closure*>& closures(LocalIdx local) const {
    return closures_[local];
  }

private:
  std::vector<std::optional<std::vector<Symbol>>> by_local_; // absent: not all known
  std::vector<std::vector<const Rvalue::Closure*>> closures_;
};

// The functions a call through `callee` may enter, program and host functions
// alike.
std::vector<Symbol> callees(const Operand& callee, const LocalFunctionValues& local,
                            const FunctionValues& values);

// The impl methods a method call may enter: the method in that slot of every
// impl of the receiver's interface.
std::vector<Symbol> method_callees(const tir::Tcx& tcx, const Rvalue::MethodCall& call);

} // namespace orvel::bc::taint
