/*
 * Tests the interned `Type` handle. Building the same type twice must give the same handle, and
 * `equiv` compares structure but never matches `Self` or holes. Ordering goes by variant and then
 * by payload. Each type has three printed forms: stream text, `debug()` and JSON. The local
 * helpers `func`, `tuple` and `text` only forward to the `Type` constructors and to `operator<<`,
 * so each case can be written on one line.
 */
#include "ast/type.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvel {
namespace {

// Takes the inputs by value and moves them into `Type::func`. `tuple` below does the same for
// `Type::tuple`.
Type func(std::vector<Type> inputs, Type output) {
  return Type::func(std::move(inputs), output);
}
Type tuple(std::vector<Type> elems) {
  return Type::tuple(std::move(elems));
}

// Renders through `operator<<`. It is used both for the expected text form and for naming a
// failing case.
std::string text(Type t) {
  std::ostringstream out;
  out << t;
  return out.str();
}

// Interning is checked by handle equality. The empty tuple is the unit type, and `Int` built from
// its kind is the cached `int_()`. A struct and an interface with the same symbol stay distinct.
TEST(Type, InterningIsIdentity) {
  EXPECT_EQ(tuple({}), Type::unit());
  EXPECT_EQ(Type::new_(TypeKind{kind::Int{}}), Type::int_());
  EXPECT_EQ(func({Type::int_()}, Type::bool_()), func({Type::int_()}, Type::bool_()));
  EXPECT_EQ(Type::struct_(Symbol::new_("P")), Type::struct_(Symbol::new_("P")));
  EXPECT_NE(Type::struct_(Symbol::new_("P")), Type::interface(Symbol::new_("P")));
  EXPECT_EQ(Type::hole(0), Type::hole(0));
  EXPECT_TRUE(Type::unit().is_unit());
}

// `equiv` takes the other side's kind, not a `Type`. `Self` and holes are never equivalent, not
// even to themselves, and that carries into any type that holds one: an array of a hole, or a
// function returning `Self`.
TEST(Type, Equivalence) {
  Type self_fn = func({Type::int_()}, Type::self_());
  Type pair = tuple({Type::int_(), Type::bool_()});
  struct Case {
    Type a, b;
    bool equiv;
  } cases[] = {
      {Type::int_(), Type::int_(), true},
      {Type::int_(), Type::float_(), false},
      {Type::self_(), Type::self_(), false},
      {Type::hole(0), Type::hole(0), false},
      {pair, pair, true},
      {tuple({Type::int_()}), tuple({Type::int_(), Type::int_()}), false},
      {self_fn, self_fn, false},
      {Type::array(Type::string()), Type::array(Type::string()), true},
      {Type::array(Type::hole(1)), Type::array(Type::hole(1)), false},
      {func({Type::int_()}, Type::unit()), func({Type::int_()}, Type::unit()), true},
      {func({Type::int_()}, Type::unit()), func({}, Type::unit()), false},
      {Type::struct_(Symbol::new_("P")), Type::struct_(Symbol::new_("P")), true},
      {Type::struct_(Symbol::new_("P")), Type::struct_(Symbol::new_("Q")), false},
      {Type::interface(Symbol::new_("P")), Type::struct_(Symbol::new_("P")), false},
  };
  // The streamed message names the failing pair, because the table rows have no names.
  for (const Case& c : cases)
    EXPECT_EQ(c.a->equiv(c.b.kind()), c.equiv) << text(c.a) << " ~ " << text(c.b);
}

// The variant order is Int, Float, Bool, String, Self, Tuple, Array, Func, Struct, Interface,
// Hole. Tuples compare element by element with the shorter prefix first, so `(int) < (int, int) <
// (float)`. Functions compare their inputs before their output. Struct names compare by bytes, so
// `Zebra` sorts before `apple`. Holes compare by number, so 2 comes before 10.
TEST(Type, OrderFollowsVariantsThenPayloads) {
  // Each entry is less than the next.
  std::vector<Type> ascending = {
      Type::int_(),
      Type::float_(),
      Type::bool_(),
      Type::string(),
      Type::self_(),
      Type::unit(),
      tuple({Type::int_()}),
      tuple({Type::int_(), Type::int_()}),
      tuple({Type::float_()}),
      Type::array(Type::int_()),
      Type::array(Type::unit()),
      func({}, Type::string()),
      func({Type::int_()}, Type::int_()),
      func({Type::int_()}, Type::float_()),
      Type::struct_(Symbol::new_("Zebra")),
      Type::struct_(Symbol::new_("apple")),
      Type::interface(Symbol::new_("A")),
      Type::hole(2),
      Type::hole(10),
  };
  // Every ordered pair is checked against the index order. This covers reflexive equality,
  // antisymmetry and transitivity along the list, not only neighbours.
  for (std::size_t i = 0; i < ascending.size(); ++i)
    for (std::size_t j = 0; j < ascending.size(); ++j)
      EXPECT_EQ(ascending[i] <=> ascending[j], i <=> j)
          << text(ascending[i]) << " vs " << text(ascending[j]);
}

// Variants without a payload serialize as bare strings, such as `"Int"` or `"Self_"`. Variants
// with a payload become one-key objects. A one-element tuple prints as `(int)` with no trailing
// comma, interfaces take `@`, and holes print as `?n`.
TEST(Type, TextDebugAndJsonForms) {
  Symbol shape = Symbol::new_("Shape"), point = Symbol::new_("Point");
  struct Case {
    Type type;
    std::string text, debug, json;
  } cases[] = {
      {Type::unit(), "()", "Type(Tuple([]))", R"({"Tuple":[]})"},
      {tuple({Type::int_()}), "(int)", "Type(Tuple([Type(Int)]))", R"({"Tuple":["Int"]})"},
      {Type::array(Type::array(Type::bool_())), "[[bool]]", "Type(Array(Type(Array(Type(Bool)))))",
       R"({"Array":{"Array":"Bool"}})"},
      {func({}, Type::unit()), "fn() -> ()", "Type(Func { inputs: [], output: Type(Tuple([])) })",
       R"({"Func":{"inputs":[],"output":{"Tuple":[]}}})"},
      {func({Type::int_(), Type::interface(shape)}, Type::array(Type::float_())),
       "fn(int, @Shape) -> [float]",
       R"(Type(Func { inputs: [Type(Int), Type(Interface(Symbol("Shape")))], output: Type(Array(Type(Float))) }))",
       R"({"Func":{"inputs":["Int",{"Interface":"Shape"}],"output":{"Array":"Float"}}})"},
      {func({Type::int_()}, tuple({Type::bool_()})), "fn(int) -> (bool)",
       "Type(Func { inputs: [Type(Int)], output: Type(Tuple([Type(Bool)])) })",
       R"({"Func":{"inputs":["Int"],"output":{"Tuple":["Bool"]}}})"},
      {Type::struct_(point), "Point", R"(Type(Struct(Symbol("Point"))))", R"({"Struct":"Point"})"},
      {Type::hole(7), "?7", "Type(Hole(7))", R"({"Hole":7})"},
      {Type::self_(), "Self", "Type(Self_)", R"("Self_")"},
      {Type::string(), "string", "Type(String)", R"("String")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(c.type), c.text);
    EXPECT_EQ(c.type.debug(), c.debug);
    // `ordered_json` keeps `inputs` before `output`, so these expected strings depend on insertion
    // order rather than on sorted keys.
    EXPECT_EQ(nlohmann::ordered_json(c.type).dump(), c.json);
  }
}

TEST(Type, TextOfSharedPartsStaysBounded) {
  // Each level doubles the full text: 2^60 copies of "int" are never written.
  Type type = Type::int_();
  // Each level puts the same handle in both slots, so there are only 61 distinct nodes. The
  // printer has to cut repeated parts short with `...` rather than walk the whole tree.
  for (int i = 0; i < 60; ++i)
    type = tuple({type, type});
  std::string written = text(type);
  // The bound only checks that the output stays small. The nesting is still visible as a run of
  // opening parentheses.
  EXPECT_LT(written.size(), 20000u);
  EXPECT_TRUE(written.starts_with("((((((("));
  EXPECT_NE(written.find("..."), std::string::npos);
}

// `dump(2)` indents by two spaces per level, and the empty unit tuple stays inline as `[]`.
TEST(Type, PrettyJsonLayout) {
  EXPECT_EQ(nlohmann::ordered_json(func({Type::int_()}, Type::unit())).dump(2),
            "{\n"
            "  \"Func\": {\n"
            "    \"inputs\": [\n"
            "      \"Int\"\n"
            "    ],\n"
            "    \"output\": {\n"
            "      \"Tuple\": []\n"
            "    }\n"
            "  }\n"
            "}");
}

} // namespace
} // namespace orvel
