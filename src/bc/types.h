// The bytecode: functions whose bodies are control-flow graphs of basic blocks.
// A block is a list of statements (an rvalue stored into a place) ended by a
// terminator; every value read is an operand. Places are interned.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ast/span.h"
#include "ast/type.h"
#include "ast/types.h"
#include "utils/graph.h"
#include "utils/indexed_domain.h"
#include "utils/small_vec.h"
#include "utils/symbol.h"

namespace orvel::bc {

using LocalIdx = std::uint32_t;
using BasicBlockIdx = utils::NodeIdx;
using LocationIdx = std::uint32_t;

struct PathData;
struct PlaceData;
struct ProjectionElem;

// A local and a projection from it, interned as a chain: a path is its
// parent with one element more, so a path one element longer than another
// costs one element. Equal paths are the same handle, so equality and
// hashing use identity. Interned paths are never freed.
class Path {
public:
  // The local itself, with no projection.
  static Path of_local(LocalIdx local);
  // This path with `elem` appended.
  Path extend(const ProjectionElem& elem) const;

  LocalIdx local() const;
  // The number of projection elements.
  std::uint32_t size() const;
  bool empty() const { return size() == 0; }
  // For a non-empty path: the path without its last element, and that
  // element.
  Path parent() const;
  const ProjectionElem& last() const;
  // The projection from the local outwards (as long as the path).
  std::vector<ProjectionElem> elems() const;

  const void* identity() const { return data_; }
  friend bool operator==(Path a, Path b) { return a.data_ == b.data_; }

private:
  explicit Path(const PathData* data) : data_(data) {}
  const PathData* data_;
};

// A handle to an interned place: a path and the type of the whole place.
// Equal contents are the same handle, so equality and hashing use identity.
// Interned places are never freed.
class Place {
public:
  // The interned place (process-wide, thread-safe).
  static Place new_(LocalIdx local, const std::vector<ProjectionElem>& projection, Type ty);
  static Place new_(Path path, Type ty);
  // The same local with `elems` appended to the projection, of type `ty`.
  Place extend_projection(const std::vector<ProjectionElem>& elems, Type ty) const;
  Place extend_projection(ProjectionElem elem, Type ty) const;

  Path path() const;
  LocalIdx local() const { return path().local(); }
  Type ty() const;
  // The local itself, with no projection.
  bool is_local() const { return path().empty(); }
  // The projection from the local outwards (as long as the path).
  std::vector<ProjectionElem> projection() const;

  // Same local and this projection a prefix of `other`'s (equal included).
  // Not symmetric: a place conflicts with its extensions, not its prefixes.
  bool conflicts(Place other) const;
  // This place, then the index place of each ArrayIndex element, in order
  // (one level: index places are not entered).
  std::vector<Place> places() const;

  std::string debug() const;
  const void* identity() const { return data_; }
  friend bool operator==(Place a, Place b) { return a.data_ == b.data_; }

private:
  explicit Place(const PlaceData* data) : data_(data) {}
  const PlaceData* data_;
};

struct Operand {
  // A named function as a value without environment (made by constant
  // propagation).
  struct Func {
    Symbol f;
    Type ty;
    friend bool operator==(const Func&, const Func&) = default;
  };
  std::variant<Place, ast::Const, Func> kind;

  static Operand place(Place p) { return {p}; }
  static Operand constant(ast::Const c) { return {std::move(c)}; }
  static Operand func(Symbol f, Type ty) { return {Func{f, ty}}; }

  Type ty() const;
  const Place* as_place() const { return std::get_if<Place>(&kind); }
  const ast::Const* as_const() const { return std::get_if<ast::Const>(&kind); }
  std::string debug() const;
  // Places by identity; constants with floats equal when both are NaN or
  // they compare equal (0.0 equals -0.0); functions by name and type.
  friend bool operator==(const Operand& a, const Operand& b);
};

struct ProjectionElem {
  // Field `index` of a tuple or struct; `ty` is the field's type.
  struct Field {
    std::uint64_t index;
    Type ty;
    friend bool operator==(const Field&, const Field&) = default;
  };
  // The array element at `index` (an int); `ty` is the element type.
  struct ArrayIndex {
    Operand index;
    Type ty;
    friend bool operator==(const ArrayIndex&, const ArrayIndex&) = default;
  };
  std::variant<Field, ArrayIndex> kind;

  static ProjectionElem field(std::uint64_t index, Type ty) { return {Field{index, ty}}; }
  static ProjectionElem array_index(Operand index, Type ty) {
    return {ArrayIndex{std::move(index), ty}};
  }
  Type ty() const;
  const ArrayIndex* as_array_index() const { return std::get_if<ArrayIndex>(&kind); }
  friend bool operator==(const ProjectionElem&, const ProjectionElem&) = default;
};

struct PathData {
  LocalIdx local;
  const PathData* parent; // null for the local itself
  ProjectionElem elem;    // the last element, under a parent
  std::uint32_t size;
};

struct PlaceData {
  Path path;
  Type ty; // of the whole place
};

inline Type Operand::ty() const {
  if (const Place* p = as_place()) return p->ty();
  if (const ast::Const* c = as_const()) return c->ty();
  return std::get<Func>(kind).ty;
}

inline LocalIdx Path::local() const {
  return data_->local;
}
inline std::uint32_t Path::size() const {
  return data_->size;
}
inline Path Path::parent() const {
  return Path(data_->parent);
}
inline const ProjectionElem& Path::last() const {
  return data_->elem;
}
inline Path Place::path() const {
  return data_->path;
}
inline Type Place::ty() const {
  return data_->ty;
}
inline std::vector<ProjectionElem> Place::projection() const {
  return path().elems();
}

enum class AllocKind : std::uint8_t { Array, Struct, Tuple };
enum class AllocLoc : std::uint8_t { Stack, Heap };
// "Array", "Struct", "Tuple"; "Stack", "Heap".
const char* name(AllocKind kind);
const char* name(AllocLoc loc);
std::ostream& operator<<(std::ostream& out, AllocKind kind);
std::ostream& operator<<(std::ostream& out, AllocLoc loc);

// The most fields of one tuple, struct or closure environment: the
// WebAssembly limit on the fields of a struct type. Allocating more fails in
// every tier.
inline constexpr std::size_t kMaxTupleFields = 10000;

struct AllocArgs {
  // The elements of an array, or the fields of a struct or tuple.
  struct Lit {
    std::vector<Operand> ops;
  };
  // An array of `len` copies of `value`.
  struct Copy {
    Operand value;
    Operand len;
  };
  std::variant<Lit, Copy> kind;
};

struct Rvalue {
  struct Cast {
    Operand op;
    Type ty;
  };
  struct Closure {
    Symbol f;
    std::vector<Operand> env;
  };
  struct Alloc {
    AllocKind kind;
    AllocLoc loc;
    AllocArgs args;
  };
  struct Binop {
    ast::Binop op;
    Operand left;
    Operand right;
  };
  struct Call {
    Operand f;
    std::vector<Operand> args;
  };
  struct MethodCall {
    Operand receiver;
    std::uint64_t method; // the slot in the interface's signature list
    std::vector<Operand> args;
  };
  std::variant<Operand, Cast, Closure, Alloc, Binop, Call, MethodCall> kind;

  // The unit value: alloc[Tuple @ Heap]().
  static Rvalue unit();

  // The operands in operand order (Cast: op; Closure: env; Alloc: Lit
  // elements or value, len; Binop: left, right; Call: f, args; MethodCall:
  // receiver, args).
  template <typename F> void for_each_operand(F&& f) const;
  template <typename F> void for_each_operand_mut(F&& f);
  // For each place operand in operand order, the place and its index places.
  std::vector<Place> places() const;
};

struct Statement {
  Place place;
  Rvalue rvalue;
  Span span;
};

struct Terminator {
  struct Return {
    Operand op;
  };
  struct Jump {
    BasicBlockIdx target;
  };
  struct CondJump {
    Operand cond;
    BasicBlockIdx true_;
    BasicBlockIdx false_;
  };
  using Kind = std::variant<Return, Jump, CondJump>;
  Kind kind;
  Span span;

  // Replaces every jump target t by map[t]; a missing entry panics.
  void remap(const std::unordered_map<BasicBlockIdx, BasicBlockIdx>& map);
  // Calls `f` on each jump target (true_ before false_), which it may change.
  template <typename F> void for_each_target_mut(F&& f) {
    if (auto* jump = std::get_if<Jump>(&kind)) {
      f(jump->target);
    } else if (auto* cond = std::get_if<CondJump>(&kind)) {
      f(cond->true_);
      f(cond->false_);
    }
  }
  // The operand a Return or CondJump reads.
  const Operand* operand() const;
  Operand* operand_mut();
};

std::string debug(const Terminator::Kind& kind);

// A statement or the terminator of one block.
using Instr = std::variant<const Statement*, const Terminator*>;

struct BasicBlock {
  std::vector<Statement> statements;
  Terminator terminator;

  // The statement at `i`, or the terminator when `i` is the statement count.
  Instr get(std::uint64_t i) const;
};

struct Location {
  BasicBlockIdx block;
  std::uint64_t instr; // the statement count names the terminator
  friend bool operator==(Location, Location) = default;
  friend auto operator<=>(Location, Location) = default;
  std::string debug() const;
};

struct Local {
  Type ty;
  std::optional<Symbol> name; // absent for the return slot and temporaries
  friend bool operator==(const Local&, const Local&) = default;
};

} // namespace orvel::bc

template <> struct std::hash<orvel::bc::Path> {
  std::size_t operator()(orvel::bc::Path p) const noexcept {
    return std::hash<const void*>{}(p.identity());
  }
};
template <> struct std::hash<orvel::bc::Place> {
  std::size_t operator()(orvel::bc::Place p) const noexcept {
    return std::hash<const void*>{}(p.identity());
  }
};
template <> struct std::hash<orvel::bc::Location> {
  std::size_t operator()(orvel::bc::Location l) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{l.block} << 40) ^ l.instr);
  }
};

namespace orvel::bc {

using LocalDomain = utils::DenseDomain<Local, LocalIdx>;
using Cfg = utils::DiGraph<BasicBlock>;

// Every location of a body: for each block in block order, (b, 0) to (b, n)
// with n its statement count. A lookup is arithmetic on the block's offset.
class LocationDomain {
public:
  using Value = Location;
  using Index = LocationIdx;

  LocationDomain(const Cfg& cfg, const std::vector<BasicBlockIdx>& block_order);

  std::optional<LocationIdx> find(Location l) const;
  // The index of a location that must be present.
  LocationIdx index(Location l) const;
  bool contains(Location l) const { return find(l).has_value(); }
  Location value(LocationIdx idx) const { return values_.at(idx); }
  Location operator[](LocationIdx idx) const { return values_.at(idx); }
  std::uint32_t size() const { return static_cast<std::uint32_t>(values_.size()); }
  bool empty() const { return values_.empty(); }
  const std::vector<Location>& values() const { return values_; }
  auto begin() const { return values_.begin(); }
  auto end() const { return values_.end(); }

private:
  static constexpr LocationIdx ABSENT = UINT32_MAX;
  std::vector<Location> values_;
  std::vector<LocationIdx> first_; // by block: the index of (b, 0), or ABSENT
};
// Successor or predecessor locations; two fit without allocating.
using LocationList = utils::SmallVec<Location, 2>;

struct Body {
  Cfg cfg;                                    // node 0 is the entry
  std::vector<BasicBlockIdx> block_order;     // reverse post-order from block 0
  utils::DomainRef<LocationDomain> locations; // for each block in order, (b, 0..=n)

  // block_order from the graph, then the location domain.
  static Body new_(Cfg cfg);
  // Rebuilds the location domain from block_order and the current statement
  // counts (after statements were removed); old tables keep the old domain.
  void regenerate_domain();

  const BasicBlock& data(BasicBlockIdx b) const;
  BasicBlock& data_mut(BasicBlockIdx b);
  Instr instr(Location l) const;
  // The next statement, or the first location of each successor block.
  LocationList successors(Location l) const;
  // The previous statement, or the terminator of each predecessor block.
  LocationList predecessors(Location l) const;
};

struct Function {
  Symbol name;
  std::uint64_t num_params = 0;         // locals 0..num_params-1; local 0 is `env`
  utils::DomainRef<LocalDomain> locals; // params, the return slot, the rest
  Type ret_ty;
  Body body;
  std::vector<ast::Annotation> annots;

  bool jit() const;    // annotated exactly "jit"
  bool secure() const; // annotated exactly "secure"
};

struct Program {
  std::vector<Function> functions;
};

template <typename F> void Rvalue::for_each_operand(F&& f) const {
  const_cast<Rvalue*>(this)->for_each_operand_mut(
      [&](Operand& op) { f(static_cast<const Operand&>(op)); });
}

template <typename F> void Rvalue::for_each_operand_mut(F&& f) {
  auto all = [&](std::vector<Operand>& ops) {
    for (auto& op : ops)
      f(op);
  };
  std::visit(
      [&](auto& curr) {
        using T = std::decay_t<decltype(curr)>;
        if constexpr (std::is_same_v<T, Operand>) {
          f(curr);
        } else if constexpr (std::is_same_v<T, Cast>) {
          f(curr.op);
        } else if constexpr (std::is_same_v<T, Closure>) {
          all(curr.env);
        } else if constexpr (std::is_same_v<T, Alloc>) {
          if (auto* lit = std::get_if<AllocArgs::Lit>(&curr.args.kind)) {
            all(lit->ops);
          } else {
            auto& copy = std::get<AllocArgs::Copy>(curr.args.kind);
            f(copy.value);
            f(copy.len);
          }
        } else if constexpr (std::is_same_v<T, Binop>) {
          f(curr.left);
          f(curr.right);
        } else if constexpr (std::is_same_v<T, Call>) {
          f(curr.f);
          all(curr.args);
        } else {
          f(curr.receiver);
          all(curr.args);
        }
      },
      kind);
}

} // namespace orvel::bc
