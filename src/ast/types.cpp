// Operations on the syntax tree's value types: constant types and ordering,
// operator names, method signatures, deep copies and the JSON forms.
#include "ast/types.h"

#include <cmath>

#include "utils/fields.h"
#include "utils/json.h"
#include "utils/panic.h"

namespace orvel::ast {

// The switch relies on the variant order bool, int32, float, string, with index 3 falling to the
// default.
Type Const::ty() const {
  switch (value.index()) {
  case 0: return Type::bool_();
  case 1: return Type::int_();
  case 2: return Type::float_();
  default: return Type::string();
  }
}

// Different alternatives order by index, so every Bool sorts before every Int. Within one
// alternative the built-in <=> is used, which for float is partial and leaves NaN unordered.
std::partial_ordering operator<=>(const Const& a, const Const& b) {
  if (auto c = a.value.index() <=> b.value.index(); c != 0) return c;
  return std::visit(
      [&](const auto& x) -> std::partial_ordering {
        using T = std::decay_t<decltype(x)>;
        return x <=> std::get<T>(b.value);
      },
      a.value);
}

const char* binop_name(Binop op) {
  return binop_info(op).name;
}

const char* binop_text(Binop op) {
  return binop_info(op).text;
}

// Both operands share one type, so one check covers both sides. Any also accepts holes and Self,
// and an enum value outside the switch reaches unreachable().
bool binop_takes(Binop op, Type ty) {
  switch (binop_info(op).operands) {
  case BinopOperands::Numeric: return ty.is<kind::Int>() || ty.is<kind::Float>();
  case BinopOperands::Any: return true;
  case BinopOperands::Bool: return ty.is<kind::Bool>();
  case BinopOperands::Int: return ty.is<kind::Int>();
  case BinopOperands::String: return ty.is<kind::String>();
  }
  unreachable();
}

std::string Param::debug() const {
  return "Param { name: " + name.debug() + ", ty: " + ty.debug() + " }";
}

// Relies on the invariant that sig is always a Func type; any other kind reaches unreachable().
const std::vector<Type>& MethodSig::inputs() const {
  const auto* func = sig.as<kind::Func>();
  if (!func) unreachable();
  return func->inputs;
}

Type MethodSig::output() const {
  const auto* func = sig.as<kind::Func>();
  if (!func) unreachable();
  return func->output;
}

// Recursive: the depth is bounded by the parser's limit on a tree's height, and the
// pipeline runs on a large stack.
ExprKind deep_copy(const ExprKind& kind) {
  // Each node kind is rebuilt field by field through its kFields count, and owned children are
  // copied in turn.
  return std::visit([](const auto& node) -> ExprKind { return {utils::deep_copy_fields(node)}; },
                    kind.v);
}

Expr deep_copy(const Expr& expr) {
  return {expr.span, deep_copy(expr.value)};
}

ExprPtr boxed(Expr expr) {
  return std::make_unique<Expr>(std::move(expr));
}

// JSON has no NaN or infinity, so non-finite floats become null. NAMES follows the variant order,
// so Const{3} gives {"Int": 3}.
void to_json(nlohmann::ordered_json& json, const Const& c) {
  static constexpr const char* NAMES[] = {"Bool", "Int", "Float", "String"};
  nlohmann::ordered_json value = std::visit(
      [](const auto& x) -> nlohmann::ordered_json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, float>) {
          if (!std::isfinite(x)) return nullptr;
          return utils::json_float(x);
        } else {
          return x;
        }
      },
      c.value);
  json = nlohmann::ordered_json::object();
  json[NAMES[c.value.index()]] = std::move(value);
}

void to_json(nlohmann::ordered_json& json, Binop op) {
  json = binop_name(op);
}

void to_json(nlohmann::ordered_json& json, const Annotation& annot) {
  json = nlohmann::ordered_json::object();
  json["name"] = annot.name;
}

} // namespace orvel::ast
