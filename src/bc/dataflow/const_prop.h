// Constant propagation: a forward analysis of the constant each local holds,
// then every place operand with a known value on all paths is replaced by
// that constant (or, where it is called, by a direct function reference for a
// closure without environment). Statements are not folded away and branches
// stay.
#pragma once

#include <array>
#include <variant>
#include <vector>

#include "ast/types.h"
#include "bc/dataflow/framework.h"
#include "bc/types.h"
#include "tir/tcx.h"
#include "utils/shared_trie.h"

namespace orvel::bc::dataflow {

// A known value: a constant or a function without environment.
struct Value {
  std::variant<ast::Const, Operand::Func> kind;
  // Floats are equal when their bits are.
  friend bool operator==(const Value& a, const Value& b);
};

// The abstract value of one local.
struct FlatSet {
  enum class Tag { Bottom, Elem, Top };
  Tag tag = Tag::Bottom;
  Value value; // meaningful for Elem only

  static FlatSet bottom() { return {}; }
  static FlatSet top() { return {Tag::Top, {}}; }
  static FlatSet elem(Value v) { return {Tag::Elem, std::move(v)}; }
  bool is_elem() const { return tag == Tag::Elem; }
};

bool join(FlatSet& self, const FlatSet& other);

// One FlatSet per local, joined position by position. The values sit in
// chunks of a trie whose nodes copies share until one of them writes, so
// that the states of blocks which differ in a few locals share the rest.
class ConstState {
public:
  ConstState() = default;
  // Every local Bottom.
  explicit ConstState(std::size_t locals);

  std::size_t size() const { return size_; }
  const FlatSet& operator[](LocalIdx local) const;
  void set(LocalIdx local, FlatSet value);

  friend bool join(ConstState& self, const ConstState& other);

private:
  static constexpr std::size_t chunk_size = 16;
  struct Chunk {
    std::array<FlatSet, chunk_size> values;
    std::uint64_t defined = 0; // the positions that are not Bottom
    std::uint64_t top = 0;     // the positions that are Top
    void set(std::size_t i, FlatSet value);
  };

  std::size_t size_ = 0;
  utils::SharedTrie<Chunk> chunks_;
};

struct ConstAnalysis {
  using Domain = ConstState;
  static constexpr Direction direction = Direction::Forward;

  // The parameters are Top, every other local Bottom; remembers the number of
  // parameters for join_bottom.
  Domain bottom(const Function& function);
  void handle_statement(Domain& state, const Statement& statement, Location location) const;
  void handle_terminator(Domain&, const Terminator&, Location) const {}
  void join_bottom(Domain& state) const;

private:
  std::uint64_t num_params_ = 0;
};

FlatSet eval_op(const ConstState& state, const Operand& operand);

// Whether any operand was replaced.
bool const_prop(const tir::Tcx& tcx, Function& function);

} // namespace orvel::bc::dataflow
