/*
 * Produces the typed IR's debug text and its deep copies. copy_kind copies any expression node
 * through deep_copy_fields, which binds each node's fields by its kFields count. The debug
 * overloads each render one field value; Fields and tuple_form compose them into Name { f: v, ...
 * } and Name(v) forms, and ExprKind::debug picks the form for each variant alternative.
 * Expr::debug wraps the kind's text together with the type and span.
 */
#include "tir/types.h"

#include <sstream>

#include "utils/fields.h"
#include "utils/panic.h"

namespace orvel::tir {
namespace {

// std::visit hands each alternative to deep_copy_fields, and the copy is wrapped back into an
// ExprKind holding the same alternative.
ExprKind copy_kind(const ExprKind& kind) {
  return std::visit([](const auto& node) -> ExprKind { return {utils::deep_copy_fields(node)}; },
                    kind.v);
}

// Debug forms, in the conventional structural style.
std::string debug(const Expr& e) {
  return e.debug();
}
// An optional child such as If's absent else branch prints as None, a present one as Some(...).
std::string debug(const ExprPtr& e) {
  return e ? "Some(" + e->debug() + ")" : "None";
}
std::string debug(Type t) {
  return t.debug();
}
std::string debug(Symbol s) {
  return s.debug();
}
std::string debug(std::uint64_t i) {
  return std::to_string(i);
}
std::string debug(Binop op) {
  return ast::binop_name(op);
}
std::string debug(const MethodRef& m) {
  return m.debug();
}

std::string debug(const ast::Const& c) {
  // Indexed by the value's variant index, so the table follows that variant's alternative order;
  // an Int 3 prints as Int(3), a string goes through debug_string.
  static constexpr const char* names[] = {"Bool", "Int", "Float", "String"};
  std::ostringstream out;
  out << names[c.value.index()] << "(";
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>)
          out << (v ? "true" : "false");
        else if constexpr (std::is_same_v<T, std::string>)
          out << debug_string(v);
        else
          out << v;
      },
      c.value);
  out << ")";
  return out.str();
}

std::string debug(const Spanned<Param>& p) {
  return "Spanned { span: " + p.span.debug() + ", value: " + p.value.debug() + " }";
}

// Declared after the element overloads it calls; two elements print as [a, b], none as [].
template <typename T> std::string debug(const std::vector<T>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i)
    out += (i ? ", " : "") + debug(list[i]);
  return out + "]";
}

// Name { f1: v1, f2: v2 }
struct Fields {
  std::string out;
  explicit Fields(const char* name) : out(name) { out += " { "; }
  template <typename T> Fields& operator()(const char* field, const T& value) {
    // The first field is told apart by the last character: after the header it is the space of " {
    // ", after a field it is the end of that value's text. Fields("MethodRef")("interface",
    // I)("method", m).done() gives MethodRef { interface: I, method: m }, with each value in its
    // debug form.
    if (out.back() != ' ') out += ", ";
    out += field;
    out += ": ";
    out += debug(value);
    return *this;
  }
  std::string done() { return out + " }"; }
};

// The Name(v) form, as in Var(x) for a variable.
template <typename T> std::string tuple_form(const char* name, const T& value) {
  return std::string(name) + "(" + debug(value) + ")";
}

} // namespace

ExprPtr boxed(Expr expr) {
  return std::make_unique<Expr>(std::move(expr));
}

Expr deep_copy(const Expr& expr) {
  // The kind is copied with all its sub-expressions; the type and span are copied as values.
  return Expr{copy_kind(expr.kind), expr.ty, expr.span};
}

std::string MethodRef::debug() const {
  return Fields("MethodRef")("interface", interface)("method", method).done();
}

std::string ExprKind::debug() const {
  return std::visit(
      [](const auto& n) -> std::string {
        using T = std::decay_t<decltype(n)>;
        using namespace expr;
        if constexpr (std::is_same_v<T, Var>)
          return tuple_form("Var", n.name);
        else if constexpr (std::is_same_v<T, Const>)
          return tuple_form("Const", n.value);
        else if constexpr (std::is_same_v<T, Tuple>)
          return tuple_form("Tuple", n.elems);
        else if constexpr (std::is_same_v<T, Struct>)
          return tuple_form("Struct", n.fields);
        else if constexpr (std::is_same_v<T, Project>)
          return Fields("Project")("e", *n.e)("i", n.i).done();
        else if constexpr (std::is_same_v<T, ArrayLit>)
          return tuple_form("ArrayLit", n.elems);
        else if constexpr (std::is_same_v<T, ArrayCopy>)
          return Fields("ArrayCopy")("value", *n.value)("len", *n.len).done();
        else if constexpr (std::is_same_v<T, ArrayIndex>)
          return Fields("ArrayIndex")("e", *n.e)("i", *n.i).done();
        else if constexpr (std::is_same_v<T, BinOp>)
          return Fields("BinOp")("left", *n.left)("right", *n.right)("op", n.op).done();
        else if constexpr (std::is_same_v<T, Cast>)
          return Fields("Cast")("e", *n.e)("ty", n.ty).done();
        else if constexpr (std::is_same_v<T, Call>)
          return Fields("Call")("f", *n.f)("args", n.args).done();
        else if constexpr (std::is_same_v<T, MethodCall>)
          return Fields("MethodCall")("receiver", *n.receiver)("method", n.method)("args", n.args)
              .done();
        else if constexpr (std::is_same_v<T, Lambda>)
          return Fields("Lambda")("params", n.params)("env", n.env)("ret_ty", n.ret_ty)("body",
                                                                                        *n.body)
              .done();
        else if constexpr (std::is_same_v<T, Closure>)
          return Fields("Closure")("f", n.f)("env", n.env).done();
        else if constexpr (std::is_same_v<T, Seq>)
          return "Seq(" + n.first->debug() + ", " + n.second->debug() + ")";
        else if constexpr (std::is_same_v<T, Let>)
          return Fields("Let")("name", n.name)("ty", n.ty)("e1", *n.e1)("e2", *n.e2).done();
        else if constexpr (std::is_same_v<T, Return>)
          return tuple_form("Return", *n.value);
        else if constexpr (std::is_same_v<T, Loop>)
          return tuple_form("Loop", *n.body);
        else if constexpr (std::is_same_v<T, While>)
          return Fields("While")("cond", *n.cond)("body", *n.body).done();
        else if constexpr (std::is_same_v<T, Break>)
          return "Break";
        else if constexpr (std::is_same_v<T, If>)
          return Fields("If")("cond", *n.cond)("then_", *n.then_)("else_", n.else_).done();
        else {
          // Every other alternative has a branch of its own, so adding an alternative to the
          // variant without one makes this assert fail to compile.
          static_assert(std::is_same_v<T, Assign>);
          return Fields("Assign")("dst", *n.dst)("src", *n.src).done();
        }
      },
      v);
}

std::string Expr::debug() const {
  return "Expr { kind: " + kind.debug() + ", ty: " + ty.debug() + ", span: " + span.debug() + " }";
}

// After closure conversion params starts with env, so the type then has the environment parameter
// as its first input.
Type Function::ty() const {
  std::vector<Type> inputs;
  inputs.reserve(params.size());
  for (const Spanned<Param>& p : params)
    inputs.push_back(p.value.ty);
  return Type::func(std::move(inputs), ret_ty.value);
}

} // namespace orvel::tir
