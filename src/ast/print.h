// Text forms of the syntax tree: reads like Orvel source, with binary
// operations fully parenthesised, spans dropped and nested blocks indented by
// two spaces. A log format, not a round-tripping pretty-printer.
#pragma once

#include <ostream>

#include "ast/types.h"

namespace orvel {

// A spanned value prints as the value alone.
template <typename T> std::ostream& operator<<(std::ostream& out, const Spanned<T>& spanned) {
  return out << spanned.value;
}

} // namespace orvel

namespace orvel::ast {

std::ostream& operator<<(std::ostream& out, const Program& program);
std::ostream& operator<<(std::ostream& out, const Item& item);
std::ostream& operator<<(std::ostream& out, const Function& function);
std::ostream& operator<<(std::ostream& out, const StructDef& def);
std::ostream& operator<<(std::ostream& out, const Interface& interface);
std::ostream& operator<<(std::ostream& out, const MethodSig& sig);
std::ostream& operator<<(std::ostream& out, const Impl& impl);
std::ostream& operator<<(std::ostream& out, const Annotation& annot);
std::ostream& operator<<(std::ostream& out, const Param& param);
std::ostream& operator<<(std::ostream& out, const ExprKind& kind);
std::ostream& operator<<(std::ostream& out, const Const& c);
std::ostream& operator<<(std::ostream& out, Binop op);

} // namespace orvel::ast
