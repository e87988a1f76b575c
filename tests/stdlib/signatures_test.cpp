/*
 * Compares the standard library's signature table with a fixed list of rows. For each row it
 * checks the source type, the runtime type (which takes a unit environment first), and whether the
 * entry is a taint sink, read both from the entry and through is_taint_sink. The size check makes
 * an added or dropped entry fail. stdlib() must return the same table object on every call.
 */
#include "stdlib/signatures.h"

#include <sstream>

#include <gtest/gtest.h>

namespace orvel::stdlib {
namespace {

// Renders a type through its stream operator so it can be compared with the expected text.
std::string text(Type t) {
  std::ostringstream out;
  out << t;
  return out.str();
}

TEST(Stdlib, TableOfSignatures) {
  struct Row {
    const char* name;
    const char* src;
    const char* rt;
    bool taint_sink;
  };
  const Row rows[] = {
      {"alloc_string", "fn(int, int) -> string", "fn((), int, int) -> string", false},
      {"concat_string", "fn(string, string) -> string", "fn((), string, string) -> string", false},
      {"print", "fn(string) -> ()", "fn((), string) -> ()", false},
      {"println", "fn(string) -> ()", "fn((), string) -> ()", true},
      {"putb", "fn(int) -> ()", "fn((), int) -> ()", false},
      {"int_to_string", "fn(int) -> string", "fn((), int) -> string", false},
      {"float_to_string", "fn(float) -> string", "fn((), float) -> string", false},
      {"assert", "fn(bool, string, int) -> ()", "fn((), bool, string, int) -> ()", false},
      {"args", "fn() -> [string]", "fn(()) -> [string]", false},
      {"read_file", "fn(string) -> string", "fn((), string) -> string", false},
      {"nth_char", "fn(string, int) -> string", "fn((), string, int) -> string", false},
      {"len_f32", "fn([float]) -> int", "fn((), [float]) -> int", false},
      {"len_f32_2", "fn([[float]]) -> int", "fn((), [[float]]) -> int", false},
      {"log", "fn(float) -> float", "fn((), float) -> float", false},
      {"exp", "fn(float) -> float", "fn((), float) -> float", false},
      {"sigmoid", "fn(float) -> float", "fn((), float) -> float", false},
  };
  const Table& table = stdlib();
  // ASSERT stops the test here, so table.at is never reached for a name the table lacks.
  ASSERT_EQ(table.size(), std::size(rows));
  for (const Row& row : rows) {
    const auto& entry = table.at(Symbol::new_(row.name));
    EXPECT_EQ(text(entry->src_type()), row.src) << row.name;
    EXPECT_EQ(text(entry->rt_type()), row.rt) << row.name;
    EXPECT_EQ(entry->taint_sink, row.taint_sink) << row.name;
    EXPECT_EQ(is_taint_sink(entry->name), row.taint_sink) << row.name;
  }
  // A name outside the table is not a sink.
  EXPECT_FALSE(is_taint_sink(Symbol::new_("main")));
  EXPECT_EQ(&stdlib(), &table);
}

} // namespace
} // namespace orvel::stdlib
