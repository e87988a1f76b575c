// The standard library's table: each entry's name, the function type that
// programs see (its source type) and the type with which the runtime defines
// it (its runtime type: the environment, then the source inputs). The type
// checker declares every entry as a global; the runtime attaches the host
// behaviour to each name.
#pragma once

#include <memory>
#include <unordered_map>

#include "ast/type.h"
#include "utils/symbol.h"

namespace orvel::stdlib {

// The entries, one row each: the name; the host function that the runtime
// defines it with (rt/host_table.cpp resolves the name among its own adapters
// and those of stdlib/host.h); the source type's inputs and output, written
// with the names that signatures.cpp gives the types; whether the taint check
// treats a call as printing its argument.
#define ORVEL_STDLIB(X)                                                                            \
  X("alloc_string", alloc_string, (i, i), s, false)                                                \
  X("concat_string", concat_string, (s, s), s, false)                                              \
  X("print", print, (s), unit, false)                                                              \
  X("println", println, (s), unit, true)                                                           \
  X("putb", putb, (i), unit, false)                                                                \
  X("int_to_string", int_to_string, (i), s, false)                                                 \
  X("float_to_string", float_to_string, (f), s, false)                                             \
  X("assert", assert_, (b, s, i), unit, false)                                                     \
  X("args", args, (), strings, false)                                                              \
  X("read_file", read_file, (s), s, false)                                                         \
  X("nth_char", nth_char, (s, i), s, false)                                                        \
  X("len_f32", len_f32, (floats), i, false)                                                        \
  X("len_f32_2", len_f32_2, (floats_2), i, false)                                                  \
  X("log", log, (f), f, false)                                                                     \
  X("exp", exp, (f), f, false)                                                                     \
  X("sigmoid", sigmoid, (f), f, false)

struct Signature {
  Symbol name;
  Type src;
  // A call prints its argument: the taint check's sink.
  bool taint_sink = false;

  Type src_type() const { return src; }
  // The source type with the unit environment in front of the inputs.
  Type rt_type() const;
};

using Table = std::unordered_map<Symbol, std::shared_ptr<const Signature>>;

// The entries of ORVEL_STDLIB, built once on first use.
const Table& stdlib();

// Whether `name` is an entry that the taint check treats as printing.
bool is_taint_sink(Symbol name);

} // namespace orvel::stdlib
