// Text forms of the typed IR, for the debug log. Like the syntax-tree form,
// but binary operations are not parenthesised, assignments print " = ", lets
// always show their type, struct values print as tuples, method calls show
// {interface::method} and lambdas their captured environment. With PRINT_TYPES
// set (to any valid UTF-8 value) every expression is followed by " @" and its
// type.
#pragma once

#include <ostream>

#include "tir/types.h"

namespace orvel::tir {

std::ostream& operator<<(std::ostream& out, const Program& program);
std::ostream& operator<<(std::ostream& out, const Function& func);
std::ostream& operator<<(std::ostream& out, const Expr& expr);
std::ostream& operator<<(std::ostream& out, const ExprKind& kind);
std::ostream& operator<<(std::ostream& out, const MethodRef& method);

} // namespace orvel::tir
