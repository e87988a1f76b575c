/*
 * Formats type errors and deferred goals as text. Each error variant has a message_of overload,
 * four also have a label_of one, and the rest fall to a generic overload that returns an empty
 * label. The debug form is built by record from (name, value) pairs made by f, and each value is
 * rendered by the debug_of overload for its type. TypeError's methods pick the overload for the
 * held variant with std::visit, and into_report joins message, label and span into one report.
 */
#include "tir/errors.h"

#include <sstream>

#include "utils/text.h"

namespace orvel::tir {
namespace {

using namespace type_error;

// Streams every part with operator<<, so any printable mix joins; concat("expected ", 2, " args")
// gives "expected 2 args".
template <typename... Ts> std::string concat(const Ts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

// "`{}`" around a displayable value.
template <typename T> std::string quoted(const T& value) {
  // A value printing as x becomes `x`, the form the messages use around names and types.
  return concat('`', value, '`');
}

std::string message_of(const UndefinedVariable& e) {
  return "undefined variable " + quoted(e.name);
}
std::string message_of(const TypeMismatch&) {
  return "type mismatch";
}
std::string message_of(const InvalidCast&) {
  return "invalid cast";
}
std::string message_of(const InvalidProjectionType& e) {
  return concat("cannot project from type ", e.ty);
}
std::string message_of(const InvalidProjectionIndex&) {
  return "invalid tuple projection index";
}
std::string message_of(const NonNumericType& e) {
  return concat("type ", e.ty, " is not numeric");
}
std::string message_of(const AmbiguousInference& e) {
  return concat("unknown type ", quoted(e.ty), " could not be inferred");
}
std::string message_of(const UnsolvedGoal&) {
  return "unsolved type inference goal";
}
std::string message_of(const UnknownStruct& e) {
  return concat("Struct ", e.name, " has not been defined");
}
std::string message_of(const UnknownInterface& e) {
  return "impl block refers to unknown interface " + quoted(e.intf);
}
std::string message_of(const MethodNotFound& e) {
  return concat("could not find method ", e.method, " for type ", e.ty);
}
std::string message_of(const UnknownMethod& e) {
  return concat("method ", quoted(e.method), " is not part of the interface ", quoted(e.intf));
}
std::string message_of(const UnimplementedMethod& e) {
  return "impl is missing method " + quoted(e.method);
}
std::string message_of(const MissingImpl& e) {
  return concat("interface ", e.intf, " is not implemented for type ", e.ty);
}
std::string message_of(const InvalidMethodCall&) {
  return "methods can only be called on objects";
}
std::string message_of(const InvalidMethodSig&) {
  return "invalid method signature";
}
std::string message_of(const WrongNumArgs& e) {
  // An expected count of 2 and an actual count of 3 give "expected 2 args, found 3".
  return concat("expected ", e.expected, " args, found ", e.actual);
}
std::string message_of(const UndefinedInterface& e) {
  return concat("Interface ", e.intf, " has not been defined");
}

// These non-template overloads win over the generic one below for their exact types, so only these
// four variants get label text.
std::string label_of(const TypeMismatch& e) {
  return concat("expected ", quoted(e.expected), ", found ", quoted(e.actual));
}
std::string label_of(const InvalidCast& e) {
  return concat("cannot cast from ", quoted(e.from), " to ", quoted(e.to));
}
std::string label_of(const NonNumericType&) {
  return "non-numeric type";
}
// Uses the TypeGoal operator<< defined further down, so the label shows the goal's types as
// recorded.
std::string label_of(const UnsolvedGoal& e) {
  return concat(e.goal);
}
// Every other variant lands here; into_report still attaches a label, just with empty text.
std::string label_of(const auto&) {
  return "";
}

// Debug forms: Name { field: value, ... }.
std::string debug_of(Symbol s) {
  return s.debug();
}
std::string debug_of(Type t) {
  return t.debug();
}
std::string debug_of(std::size_t n) {
  return std::to_string(n);
}
std::string debug_of(Span s) {
  return s.debug();
}
std::string debug_of(const TypeGoal& g) {
  return g.debug();
}
// Two types give "[" + first + ", " + second + "]"; no types give "[]".
std::string debug_of(const std::vector<Type>& types) {
  std::string out = "[";
  for (std::size_t i = 0; i < types.size(); ++i)
    out += (i ? ", " : "") + types[i].debug();
  return out + "]";
}

// The fold appends each field after sep, which is " { " for the first field and ", " for every
// later one, so fields a and b give "Name { a: ..., b: ... }"; with no fields only the bare name
// is returned.
template <typename... Fields>
std::string record(const char* name, const std::pair<const char*, Fields>&... fields) {
  std::string out = name;
  if constexpr (sizeof...(Fields) > 0) {
    std::string sep = " { ";
    ((out += sep + fields.first + ": " + debug_of(fields.second), sep = ", "), ...);
    out += " }";
  }
  return out;
}

// The pair holds the value by value, and its type T picks the debug_of overload used in record.
template <typename T> auto f(const char* name, const T& value) {
  return std::pair<const char*, T>{name, value};
}

// The error's span is appended as the last field of every record. The final else serves
// UndefinedInterface only, so a new variant needs its own branch before it.
std::string debug_error(const TypeError& e) {
  const Span s = e.span;
  return std::visit(
      [&](const auto& k) -> std::string {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, UndefinedVariable>)
          return record("UndefinedVariable", f("name", k.name), f("span", s));
        else if constexpr (std::is_same_v<T, TypeMismatch>)
          return record("TypeMismatch", f("expected", k.expected), f("actual", k.actual),
                        f("span", s));
        else if constexpr (std::is_same_v<T, InvalidCast>)
          return record("InvalidCast", f("from", k.from), f("to", k.to), f("span", s));
        else if constexpr (std::is_same_v<T, InvalidProjectionType>)
          return record("InvalidProjectionType", f("ty", k.ty), f("span", s));
        else if constexpr (std::is_same_v<T, InvalidProjectionIndex>)
          return record("InvalidProjectionIndex", f("index", k.index), f("span", s));
        else if constexpr (std::is_same_v<T, NonNumericType>)
          return record("NonNumericType", f("ty", k.ty), f("span", s));
        else if constexpr (std::is_same_v<T, AmbiguousInference>)
          return record("AmbiguousInference", f("ty", k.ty), f("span", s));
        else if constexpr (std::is_same_v<T, UnsolvedGoal>)
          return record("UnsolvedGoal", f("goal", k.goal), f("span", s));
        else if constexpr (std::is_same_v<T, UnknownStruct>)
          return record("UnknownStruct", f("name", k.name), f("span", s));
        else if constexpr (std::is_same_v<T, UnknownInterface>)
          return record("UnknownInterface", f("intf", k.intf), f("span", s));
        else if constexpr (std::is_same_v<T, MethodNotFound>)
          return record("MethodNotFound", f("method", k.method), f("ty", k.ty), f("span", s));
        else if constexpr (std::is_same_v<T, UnknownMethod>)
          return record("UnknownMethod", f("method", k.method), f("intf", k.intf), f("span", s));
        else if constexpr (std::is_same_v<T, UnimplementedMethod>)
          return record("UnimplementedMethod", f("method", k.method), f("span", s));
        else if constexpr (std::is_same_v<T, MissingImpl>)
          return record("MissingImpl", f("intf", k.intf), f("ty", k.ty), f("span", s));
        else if constexpr (std::is_same_v<T, InvalidMethodCall>)
          return record("InvalidMethodCall", f("span", s));
        else if constexpr (std::is_same_v<T, InvalidMethodSig>)
          return record("InvalidMethodSig", f("span", s));
        else if constexpr (std::is_same_v<T, WrongNumArgs>)
          return record("WrongNumArgs", f("expected", k.expected), f("actual", k.actual),
                        f("span", s));
        else
          return record("UndefinedInterface", f("intf", k.intf), f("span", s));
      },
      e.v);
}

} // namespace

std::ostream& operator<<(std::ostream& out, const TypeGoal& goal) {
  std::visit(
      [&](const auto& g) {
        using T = std::decay_t<decltype(g)>;
        if constexpr (std::is_same_v<T, goal::Projection>) {
          // A goal with field 1 prints as `dst` = `src.1`, each type as recorded.
          out << quoted(g.dst) << " = `" << g.src << '.' << g.field << '`';
        } else if constexpr (std::is_same_v<T, goal::CallArgs>) {
          out << quoted(g.func) << " callable with args `(";
          // The argument types are joined with commas inside the backticks.
          utils::write_comma_separated(out, g.args);
          out << ")`";
        } else {
          // Only CallReturn is left here.
          out << quoted(g.func) << " returns " << quoted(g.ret_ty);
        }
      },
      goal.v);
  return out;
}

// Same record form as the errors, without a span field.
std::string TypeGoal::debug() const {
  return std::visit(
      [](const auto& g) -> std::string {
        using T = std::decay_t<decltype(g)>;
        if constexpr (std::is_same_v<T, goal::Projection>)
          return record("Projection", f("dst", g.dst), f("src", g.src), f("field", g.field));
        else if constexpr (std::is_same_v<T, goal::CallArgs>)
          return record("CallArgs", f("func", g.func), f("args", g.args));
        else
          return record("CallReturn", f("func", g.func), f("ret_ty", g.ret_ty));
      },
      v);
}

std::string TypeError::message() const {
  // Each variant needs a message_of overload; a missing one is a compile error here.
  return std::visit([](const auto& k) { return message_of(k); }, v);
}

std::string TypeError::label() const {
  return std::visit([](const auto& k) { return label_of(k); }, v);
}

std::string TypeError::debug() const {
  return debug_error(*this);
}

diag::Report TypeError::into_report() const {
  // The label covers span.length() characters from span.start and carries label(), which is empty
  // for most variants.
  return diag::Report{message(), {diag::Label{span.start, span.length(), label(), false}}, {}};
}

std::ostream& operator<<(std::ostream& out, const TypeError& error) {
  return out << error.message();
}

diag::Report plain_report(std::string message, Span span) {
  // Same shape as a type error's report, with an empty label at the span.
  return diag::Report{std::move(message), {diag::Label{span.start, span.length(), "", false}}, {}};
}

diag::Report not_callable_report() {
  // A report with no labels, so it points at no source position.
  return diag::Report{"no", {}, {}};
}

} // namespace orvel::tir
