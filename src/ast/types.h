// The syntax tree built by the parser, and the small value types (constants,
// operators, annotations, parameters) that travel through every later stage.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ast/span.h"
#include "ast/type.h"
#include "utils/block_pool.h"
#include "utils/symbol.h"

namespace orvel::ast {

// A literal value: Bool, Int, Float, String (in this variant order).
struct Const {
  std::variant<bool, std::int32_t, float, std::string> value;

  Type ty() const;
  // Variant order first, then the values; NaN is unordered against floats.
  friend std::partial_ordering operator<=>(const Const& a, const Const& b);
  friend bool operator==(const Const& a, const Const& b) = default;
};

// The binary operators, one row each: variant, source text, category,
// operand types (both sides the same type), result type, and whether the
// integer form can fail (a zero divisor).
#define ORVEL_BINOPS(X)                                                                            \
  X(Add, "+", Arith, Numeric, Operand, false)                                                      \
  X(Sub, "-", Arith, Numeric, Operand, false)                                                      \
  X(Mul, "*", Arith, Numeric, Operand, false)                                                      \
  X(Div, "/", Arith, Numeric, Operand, true)                                                       \
  X(Rem, "%", Arith, Numeric, Operand, true)                                                       \
  X(Exp, "**", Arith, Numeric, Operand, false)                                                     \
  X(Eq, "==", Compare, Any, Bool, false)                                                           \
  X(Neq, "!=", Compare, Any, Bool, false)                                                          \
  X(Lt, "<", Compare, Numeric, Bool, false)                                                        \
  X(Gt, ">", Compare, Numeric, Bool, false)                                                        \
  X(Le, "<=", Compare, Numeric, Bool, false)                                                       \
  X(Ge, ">=", Compare, Numeric, Bool, false)                                                       \
  X(And, "&&", Logic, Bool, Bool, false)                                                           \
  X(Or, "||", Logic, Bool, Bool, false)                                                            \
  X(Shl, "<<", Bits, Int, Int, false)                                                              \
  X(Shr, ">>", Bits, Int, Int, false)                                                              \
  X(BitAnd, "&", Bits, Int, Int, false)                                                            \
  X(BitOr, "|", Bits, Int, Int, false)                                                             \
  X(Concat, "^", Concat, String, String, false)

enum class Binop : std::uint8_t {
#define X(name, text, category, operands, result, can_fail) name,
  ORVEL_BINOPS(X)
#undef X
};

enum class BinopCategory : std::uint8_t {
  Arith,   // arithmetic on numbers
  Compare, // a flag from two values
  Logic,   // a flag from two flags
  Bits,    // shifts and bitwise operators on ints
  Concat,  // string concatenation
};

// The operand types an operator takes; both sides always have the same type.
enum class BinopOperands : std::uint8_t {
  Numeric, // int or float
  Any,     // every type
  Bool,
  Int,
  String,
};

// The result type: the operands' own type, or a fixed one.
enum class BinopResult : std::uint8_t { Operand, Bool, Int, String };

struct BinopInfo {
  const char* name;
  const char* text;
  BinopCategory category;
  BinopOperands operands;
  BinopResult result;
  bool can_fail;
};

inline constexpr BinopInfo kBinops[] = {
#define X(name, text, category, operands, result, can_fail)                                        \
  {#name, text, BinopCategory::category, BinopOperands::operands, BinopResult::result, can_fail},
    ORVEL_BINOPS(X)
#undef X
};

constexpr const BinopInfo& binop_info(Binop op) {
  return kBinops[static_cast<std::size_t>(op)];
}

// Whether `op` takes operands of type `ty`.
bool binop_takes(Binop op, Type ty);

// "Add" ... "Concat".
const char* binop_name(Binop op);
// "+" ... "^".
const char* binop_text(Binop op);

struct Annotation {
  std::string name;
};

struct Param {
  Symbol name;
  Type ty;
  std::string debug() const;
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;
using ExprList = std::vector<Expr>;

// The expression kinds, in variant order. Each states its number of fields
// (utils/fields.h), by which the deep copy binds them.
namespace expr {
struct Var {
  Symbol name;
  static constexpr std::size_t kFields = 1;
};
struct Const {
  ast::Const value;
  static constexpr std::size_t kFields = 1;
};
struct New {
  Symbol name;
  ExprList args;
  static constexpr std::size_t kFields = 2;
};
struct MethodCall {
  ExprPtr receiver;
  Symbol method;
  ExprList args;
  static constexpr std::size_t kFields = 3;
};
struct Tuple {
  ExprList elems;
  static constexpr std::size_t kFields = 1;
};
struct Project {
  ExprPtr tuple;
  std::size_t index;
  static constexpr std::size_t kFields = 2;
};
struct ArrayLit {
  ExprList elems;
  static constexpr std::size_t kFields = 1;
};
struct ArrayCopy {
  ExprPtr value;
  ExprPtr count;
  static constexpr std::size_t kFields = 2;
};
struct ArrayIndex {
  ExprPtr array;
  ExprPtr index;
  static constexpr std::size_t kFields = 2;
};
struct BinOp {
  Binop op;
  ExprPtr left;
  ExprPtr right;
  static constexpr std::size_t kFields = 3;
};
struct Cast {
  ExprPtr expr;
  Type ty;
  static constexpr std::size_t kFields = 2;
};
struct Call {
  ExprPtr callee;
  ExprList args;
  static constexpr std::size_t kFields = 2;
};
struct Lambda {
  std::vector<Spanned<Param>> params;
  Type ret_ty;
  ExprPtr body;
  static constexpr std::size_t kFields = 3;
};
struct Seq {
  ExprPtr first;
  ExprPtr second;
  static constexpr std::size_t kFields = 2;
};
struct Let {
  Symbol name;
  std::optional<Type> ty;
  ExprPtr value;
  ExprPtr body;
  static constexpr std::size_t kFields = 4;
};
struct Return {
  ExprPtr value;
  static constexpr std::size_t kFields = 1;
};
struct If {
  ExprPtr cond;
  ExprPtr then_;
  ExprPtr else_; // null when absent
  static constexpr std::size_t kFields = 3;
};
struct Loop {
  ExprPtr body;
  static constexpr std::size_t kFields = 1;
};
struct While {
  ExprPtr cond;
  ExprPtr body;
  static constexpr std::size_t kFields = 2;
};
struct Break {
  static constexpr std::size_t kFields = 0;
};
struct Assign {
  ExprPtr place;
  ExprPtr value;
  static constexpr std::size_t kFields = 2;
};
} // namespace expr

struct ExprKind {
  std::variant<expr::Var, expr::Const, expr::New, expr::MethodCall, expr::Tuple, expr::Project,
               expr::ArrayLit, expr::ArrayCopy, expr::ArrayIndex, expr::BinOp, expr::Cast,
               expr::Call, expr::Lambda, expr::Seq, expr::Let, expr::Return, expr::If, expr::Loop,
               expr::While, expr::Break, expr::Assign>
      v;
};

struct Expr final {
  Span span;
  ExprKind value;

  // A parse builds and frees millions of nodes: they come from a pool.
  static void* operator new(std::size_t) { return utils::BlockPool<Expr>::allocate(); }
  static void operator delete(void* node) { utils::BlockPool<Expr>::deallocate(node); }
};

// Copies the whole subtree; interned handles are shared.
ExprKind deep_copy(const ExprKind& kind);
Expr deep_copy(const Expr& expr);
ExprPtr boxed(Expr expr);

struct Function {
  std::vector<Annotation> annots;
  Spanned<Symbol> name;
  std::vector<Spanned<Param>> params;
  std::optional<Spanned<Type>> ret_ty;
  Expr body;
};

struct StructDef {
  Symbol name;
  std::vector<Type> fields;
  Span name_span;
  std::vector<Span> field_spans; // of each field's type, in field order
};

struct MethodSig {
  Spanned<Symbol> name;
  Type sig; // always a Func type

  const std::vector<Type>& inputs() const;
  Type output() const;
};

struct Interface {
  Spanned<Symbol> name;
  std::vector<MethodSig> methods;
};

struct Impl {
  Spanned<Symbol> interface;
  Spanned<Symbol> type;
  std::vector<Function> methods;
};

using Item = std::variant<Function, StructDef, Interface, Impl>;

struct Program {
  std::vector<Item> items;
};

struct Ast {
  Program program;
  std::size_t num_holes = 0;
};

void to_json(nlohmann::ordered_json& json, const Const& c);
void to_json(nlohmann::ordered_json& json, Binop op);
void to_json(nlohmann::ordered_json& json, const Annotation& annot);

} // namespace orvel::ast
