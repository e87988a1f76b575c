/*
 * Checks how each type error becomes a diagnostic report: its message, the text of its one label,
 * and the label's position taken from the error's span. The table test builds every error with an
 * empty span and compares only message and label text. A separate test checks the label's offset
 * and length, and another covers the report for calling a non-function, which has no label. The
 * last test prints inference goals in the form they take inside labels.
 */
#include "tir/errors.h"

#include <sstream>

#include <gtest/gtest.h>

namespace orvel::tir {
namespace {

using namespace type_error;

Symbol sym(const char* s) {
  return Symbol::new_(s);
}

TEST(TypeErrors, MessagesAndLabels) {
  const Type i = Type::int_(), s = Type::string();
  // States that hole ?3 equals field 0 of hole ?1. Its printed form, `?3` = `?1.0`, is the
  // expected label of UnsolvedGoal below.
  const TypeGoal goal{goal::Projection{Type::hole(3), Type::hole(1), 0}};
  struct Case {
    TypeError error;
    const char* message;
    const char* label;
  };
  const Case cases[] = {
      {{UndefinedVariable{sym("x")}, {}}, "undefined variable `x`", ""},
      {{TypeMismatch{i, s}, {}}, "type mismatch", "expected `int`, found `string`"},
      {{InvalidCast{Type::bool_(), i}, {}}, "invalid cast", "cannot cast from `bool` to `int`"},
      {{InvalidProjectionType{i}, {}}, "cannot project from type int", ""},
      {{InvalidProjectionIndex{2}, {}}, "invalid tuple projection index", ""},
      {{NonNumericType{Type::bool_()}, {}}, "type bool is not numeric", "non-numeric type"},
      {{AmbiguousInference{Type::array(Type::hole(4))}, {}},
       "unknown type `[?4]` could not be inferred",
       ""},
      {{UnsolvedGoal{goal}, {}}, "unsolved type inference goal", "`?3` = `?1.0`"},
      {{UnknownStruct{sym("Point")}, {}}, "Struct Point has not been defined", ""},
      {{UnknownInterface{sym("Shape")}, {}}, "impl block refers to unknown interface `Shape`", ""},
      {{MethodNotFound{sym("area"), Type::struct_(sym("P"))}, {}},
       "could not find method area for type P",
       ""},
      {{UnknownMethod{sym("m"), sym("I")}, {}}, "method `m` is not part of the interface `I`", ""},
      {{UnimplementedMethod{sym("m")}, {}}, "impl is missing method `m`", ""},
      {{MissingImpl{sym("I"), Type::struct_(sym("S"))}, {}},
       "interface I is not implemented for type S",
       ""},
      {{InvalidMethodCall{}, {}}, "methods can only be called on objects", ""},
      {{InvalidMethodSig{}, {}}, "invalid method signature", ""},
      {{WrongNumArgs{2, 3}, {}}, "expected 2 args, found 3", ""},
      {{UndefinedInterface{sym("Shape")}, {}}, "Interface Shape has not been defined", ""},
  };
  for (const Case& c : cases) {
    diag::Report report = c.error.into_report();
    EXPECT_EQ(report.message, c.message);
    ASSERT_EQ(report.labels.size(), 1u) << c.message;
    EXPECT_EQ(report.labels[0].text, c.label);
    // Every error in the table yields a label that is not marked primary.
    EXPECT_FALSE(report.labels[0].primary);
  }
}

TEST(TypeErrors, LabelCoversTheSpan) {
  // Span{4, 9} gives length 5, that is, end minus start, so a Span holds a start and an end rather
  // than a start and a length.
  diag::Report at = TypeError{{InvalidMethodCall{}}, Span{4, 9}}.into_report();
  EXPECT_EQ(at.labels[0].offset, 4u);
  EXPECT_EQ(at.labels[0].length, 5u);
  // An empty span still produces a label, of length zero.
  diag::Report empty = TypeError{{InvalidMethodCall{}}, Span{0, 0}}.into_report();
  EXPECT_EQ(empty.labels[0].offset, 0u);
  EXPECT_EQ(empty.labels[0].length, 0u);
}

TEST(TypeErrors, NotCallableIsNoWithoutLabel) {
  diag::Report report = not_callable_report();
  EXPECT_EQ(report.message, "no");
  EXPECT_TRUE(report.labels.empty());
}

TEST(TypeErrors, GoalTextShowsRecordedTypes) {
  const Type i = Type::int_();
  struct Case {
    TypeGoal goal;
    const char* text;
  };
  // Arguments print in parentheses, separated by a comma and a space. An empty list prints as
  // `()`.
  const Case cases[] = {
      {{goal::CallArgs{Type::hole(1), {i, Type::bool_()}}},
       "`?1` callable with args `(int, bool)`"},
      {{goal::CallArgs{Type::hole(1), {}}}, "`?1` callable with args `()`"},
      {{goal::CallReturn{Type::func({i}, i), Type::hole(2)}}, "`fn(int) -> int` returns `?2`"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    out << c.goal;
    EXPECT_EQ(out.str(), c.text);
  }
}

} // namespace
} // namespace orvel::tir
