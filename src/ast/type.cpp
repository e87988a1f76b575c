/*
 * Interns type kinds in one process-wide hash set, so each structurally equal kind lives in
 * exactly one stable node and a Type is just a pointer to it. Hashing and equality on a kind look
 * only at its variant index and its children's handles, which is enough because every child was
 * itself interned first. Ordering, structural equivalence, debug text, source-like text and JSON
 * are separate walks over the variant. Insertion is serialised by a mutex, and the table is never
 * freed, so every handle stays valid until the process exits.
 */
#include "ast/type.h"

#include <mutex>
#include <sstream>
#include <string_view>
#include <unordered_set>

namespace orvel {
namespace {

// The order of calls matters: combining a then b gives a different seed from b then a, so (int,
// bool) and (bool, int) hash differently.
std::size_t combine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Must agree with TypeKind's operator==: both use the variant index plus the children's handle
// identities, so hashing costs one step per direct child rather than a walk of the whole tree.
// Seeding with the index keeps the payload-free kinds apart, and unit (an empty tuple) hashes to
// its index alone.
struct KindHash {
  std::size_t operator()(const TypeKind& k) const {
    std::size_t h = k.v.index();
    std::visit(
        [&](const auto& payload) {
          using T = std::decay_t<decltype(payload)>;
          if constexpr (std::is_same_v<T, kind::Tuple>) {
            for (Type e : payload.elems)
              h = combine(h, std::hash<Type>{}(e));
          } else if constexpr (std::is_same_v<T, kind::Array>) {
            h = combine(h, std::hash<Type>{}(payload.elem));
          } else if constexpr (std::is_same_v<T, kind::Func>) {
            for (Type e : payload.inputs)
              h = combine(h, std::hash<Type>{}(e));
            h = combine(h, std::hash<Type>{}(payload.output));
          } else if constexpr (std::is_same_v<T, kind::Struct> ||
                               std::is_same_v<T, kind::Interface>) {
            h = combine(h, std::hash<Symbol>{}(payload.name));
          } else if constexpr (std::is_same_v<T, kind::Hole>) {
            h = combine(h, payload.number);
          }
        },
        k.v);
    return h;
  }
};

struct TypeInterner {
  std::mutex lock;
  // The set is node-based, so rehashing never moves an element and the addresses taken by new_
  // stay valid.
  std::unordered_set<TypeKind, KindHash> kinds; // nodes are stable
};

TypeInterner& interner() {
  // Leaking the table means static objects destroyed at exit can still hold valid handles.
  static TypeInterner* table = new TypeInterner; // never freed
  return *table;
}

// Compares element-wise with Type's <=>; a strict prefix sorts first, so [int] < [int, int].
template <typename T> std::strong_ordering compare_lists(const T& a, const T& b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

// Unlike ==, this recurses through equiv instead of comparing handles, so any hole or Self inside
// makes the whole lists non-equivalent.
bool all_equiv(const std::vector<Type>& a, const std::vector<Type>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!a[i]->equiv(b[i].kind())) return false;
  return true;
}

// Example: a list of int and bool prints as "[Type(Int), Type(Bool)]"; empty prints "[]".
std::string debug_list(const std::vector<Type>& types) {
  std::string out = "[";
  for (std::size_t i = 0; i < types.size(); ++i)
    out += (i ? ", " : "") + types[i].debug();
  return out + "]";
}

} // namespace

// If an equal kind is already present, insert keeps it and drops the moved-in one, so both callers
// get the same handle. Hashing under the lock only reads child handles and never re-enters the
// interner.
Type Type::new_(TypeKind kind) {
  TypeInterner& table = interner();
  std::lock_guard guard(table.lock);
  return Type(&*table.kinds.insert(std::move(kind)).first);
}

// Each function-local static is initialised once, thread-safely, so later calls skip the lock.
// unit() is the empty tuple.
#define ORVEL_CACHED_TYPE(fn, K)                                                                   \
  Type Type::fn() {                                                                                \
    static const Type CELL = new_(TypeKind{K{}});                                                  \
    return CELL;                                                                                   \
  }
ORVEL_CACHED_TYPE(int_, kind::Int)
ORVEL_CACHED_TYPE(float_, kind::Float)
ORVEL_CACHED_TYPE(bool_, kind::Bool)
ORVEL_CACHED_TYPE(string, kind::String)
ORVEL_CACHED_TYPE(unit, kind::Tuple)
ORVEL_CACHED_TYPE(self_, kind::Self_)
#undef ORVEL_CACHED_TYPE

Type Type::struct_(Symbol name) {
  return new_(TypeKind{kind::Struct{name}});
}
Type Type::interface(Symbol name) {
  return new_(TypeKind{kind::Interface{name}});
}
// Because of interning, tuple({}) returns the very handle that unit() caches.
Type Type::tuple(std::vector<Type> elems) {
  return new_(TypeKind{kind::Tuple{std::move(elems)}});
}
Type Type::array(Type elem) {
  return new_(TypeKind{kind::Array{elem}});
}
Type Type::func(std::vector<Type> inputs, Type output) {
  return new_(TypeKind{kind::Func{std::move(inputs), output}});
}
// The same number always yields the same handle, so ?3 == ?3 by identity.
Type Type::hole(std::size_t number) {
  return new_(TypeKind{kind::Hole{number}});
}

// A pointer comparison, valid only because every empty tuple is the one interned node.
bool Type::is_unit() const {
  return *this == unit();
}

std::string Type::debug() const {
  return "Type(" + kind_->debug() + ")";
}

// Equal handles short-circuit; otherwise the kinds are ordered by variant index, then by payload,
// recursing into child handles.
std::strong_ordering operator<=>(Type a, Type b) {
  if (a == b) return std::strong_ordering::equal;
  return a.kind() <=> b.kind();
}

// Shallow: children are compared by handle, which is sound only because they are interned.
// Checking the index first means std::get<T>(b.v) cannot throw, and payload-free kinds of the same
// index are always equal.
bool operator==(const TypeKind& a, const TypeKind& b) {
  if (a.v.index() != b.v.index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.v);
        if constexpr (std::is_same_v<T, kind::Tuple>)
          return x.elems == y.elems;
        else if constexpr (std::is_same_v<T, kind::Array>)
          return x.elem == y.elem;
        else if constexpr (std::is_same_v<T, kind::Func>)
          return x.inputs == y.inputs && x.output == y.output;
        else if constexpr (std::is_same_v<T, kind::Struct> || std::is_same_v<T, kind::Interface>)
          return x.name == y.name;
        else if constexpr (std::is_same_v<T, kind::Hole>)
          return x.number == y.number;
        else
          return true;
      },
      a.v);
}

// The variant's declaration order ranks the kinds first, so int < bool because Int is index 0 and
// Bool is index 2. Functions compare inputs lexicographically, then output: fn(int) -> bool sorts
// before fn(int, int) -> int because [int] is a prefix of [int, int].
std::strong_ordering operator<=>(const TypeKind& a, const TypeKind& b) {
  if (auto c = a.v.index() <=> b.v.index(); c != 0) return c;
  return std::visit(
      [&](const auto& x) -> std::strong_ordering {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.v);
        if constexpr (std::is_same_v<T, kind::Tuple>)
          return compare_lists(x.elems, y.elems);
        else if constexpr (std::is_same_v<T, kind::Array>)
          return x.elem <=> y.elem;
        else if constexpr (std::is_same_v<T, kind::Func>) {
          if (auto c = compare_lists(x.inputs, y.inputs); c != 0) return c;
          return x.output <=> y.output;
        } else if constexpr (std::is_same_v<T, kind::Struct> || std::is_same_v<T, kind::Interface>)
          return x.name <=> y.name;
        else if constexpr (std::is_same_v<T, kind::Hole>)
          return x.number <=> y.number;
        else
          return std::strong_ordering::equal;
      },
      a.v);
}

// Every Self and every Hole is non-equivalent even to itself, so (int, ?0).equiv((int, ?0)) is
// false while == on the same handles is true. Structs and interfaces match by name, and the other
// payload-free kinds match whenever the indices agree.
bool TypeKind::equiv(const TypeKind& other) const {
  if (v.index() != other.v.index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(other.v);
        if constexpr (std::is_same_v<T, kind::Tuple>)
          return all_equiv(x.elems, y.elems);
        else if constexpr (std::is_same_v<T, kind::Array>)
          return x.elem->equiv(y.elem.kind());
        else if constexpr (std::is_same_v<T, kind::Func>)
          return all_equiv(x.inputs, y.inputs) && x.output->equiv(y.output.kind());
        else if constexpr (std::is_same_v<T, kind::Struct> || std::is_same_v<T, kind::Interface>)
          return x.name == y.name;
        else if constexpr (std::is_same_v<T, kind::Self_> || std::is_same_v<T, kind::Hole>)
          return false;
        else
          return true;
      },
      v);
}

// Example: unit gives "Tuple([])" and an array of int gives "Array(Type(Int))".
std::string TypeKind::debug() const {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, kind::Int>)
          return "Int";
        else if constexpr (std::is_same_v<T, kind::Float>)
          return "Float";
        else if constexpr (std::is_same_v<T, kind::Bool>)
          return "Bool";
        else if constexpr (std::is_same_v<T, kind::String>)
          return "String";
        else if constexpr (std::is_same_v<T, kind::Self_>)
          return "Self_";
        else if constexpr (std::is_same_v<T, kind::Tuple>)
          return "Tuple(" + debug_list(x.elems) + ")";
        else if constexpr (std::is_same_v<T, kind::Array>)
          return "Array(" + x.elem.debug() + ")";
        else if constexpr (std::is_same_v<T, kind::Func>)
          return "Func { inputs: " + debug_list(x.inputs) + ", output: " + x.output.debug() + " }";
        else if constexpr (std::is_same_v<T, kind::Struct>)
          return "Struct(" + x.name.debug() + ")";
        else if constexpr (std::is_same_v<T, kind::Interface>)
          return "Interface(" + x.name.debug() + ")";
        else
          return "Hole(" + std::to_string(x.number) + ")";
      },
      v);
}

namespace {

// Types share their parts, so the full text of a small type can be
// exponentially long: past this many characters the rest is written "...".
constexpr std::size_t kTypeTextLimit = 10000;

// Writes a type in source-like form: [int], fn(int) -> bool, @Name for interfaces, ?3 for holes,
// () for unit. The character count is checked only on entry to write, so once it passes the limit
// each later child prints as "..." while the surrounding punctuation is still written.
class TypeWriter {
public:
  explicit TypeWriter(std::ostream& out) : out_(out) {}

  void write(const TypeKind& k) {
    if (written_ >= kTypeTextLimit) return text("...");
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, kind::Int>)
            text("int");
          else if constexpr (std::is_same_v<T, kind::Float>)
            text("float");
          else if constexpr (std::is_same_v<T, kind::Bool>)
            text("bool");
          else if constexpr (std::is_same_v<T, kind::String>)
            text("string");
          else if constexpr (std::is_same_v<T, kind::Self_>)
            text("Self");
          else if constexpr (std::is_same_v<T, kind::Tuple>) {
            text("(");
            list(x.elems);
            text(")");
          } else if constexpr (std::is_same_v<T, kind::Array>) {
            text("[");
            write(x.elem.kind());
            text("]");
          } else if constexpr (std::is_same_v<T, kind::Func>) {
            text("fn(");
            list(x.inputs);
            text(") -> ");
            write(x.output.kind());
          } else if constexpr (std::is_same_v<T, kind::Struct>)
            text(x.name.text());
          else if constexpr (std::is_same_v<T, kind::Interface>) {
            text("@");
            text(x.name.text());
          } else {
            text("?");
            text(std::to_string(x.number));
          }
        },
        k.v);
  }

private:
  void text(std::string_view s) {
    out_ << s;
    // Every piece of output goes through here, so written_ is the exact count of characters
    // emitted by this writer.
    written_ += s.size();
  }
  void list(const std::vector<Type>& types) {
    for (std::size_t i = 0; i < types.size(); ++i) {
      if (i > 0) text(", ");
      write(types[i].kind());
    }
  }

  // Held by reference, so the writer must not outlive the stream it writes to.
  std::ostream& out_;
  std::size_t written_ = 0;
};

} // namespace

std::ostream& operator<<(std::ostream& out, Type type) {
  return out << type.kind();
}

std::ostream& operator<<(std::ostream& out, const TypeKind& k) {
  // A fresh writer per call, so each top-level print starts its count at zero.
  TypeWriter(out).write(k);
  return out;
}

// Externally tagged: payload-free kinds are bare strings, the others single-key objects. Examples:
// an array of int gives {"Array": "Int"}, unit gives {"Tuple": []}, fn(int) -> bool gives {"Func":
// {"inputs": ["Int"], "output": "Bool"}}. Children are serialised recursively through this same
// function, and unlike the text form there is no size limit, so a shared child is written out
// again at each use.
void to_json(nlohmann::ordered_json& json, Type type) {
  using nlohmann::ordered_json;
  auto list = [](const std::vector<Type>& types) {
    ordered_json array = ordered_json::array();
    for (Type t : types)
      array.push_back(t);
    return array;
  };
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, kind::Int>)
          json = "Int";
        else if constexpr (std::is_same_v<T, kind::Float>)
          json = "Float";
        else if constexpr (std::is_same_v<T, kind::Bool>)
          json = "Bool";
        else if constexpr (std::is_same_v<T, kind::String>)
          json = "String";
        else if constexpr (std::is_same_v<T, kind::Self_>)
          json = "Self_";
        else if constexpr (std::is_same_v<T, kind::Tuple>)
          json = {{"Tuple", list(x.elems)}};
        else if constexpr (std::is_same_v<T, kind::Array>)
          json = {{"Array", ordered_json(x.elem)}};
        else if constexpr (std::is_same_v<T, kind::Func>) {
          // Filling this object key by key fixes the order as inputs, then output.
          ordered_json func = ordered_json::object();
          func["inputs"] = list(x.inputs);
          func["output"] = x.output;
          json = ordered_json::object();
          json["Func"] = std::move(func);
        } else if constexpr (std::is_same_v<T, kind::Struct>)
          json = {{"Struct", std::string(x.name.text())}};
        else if constexpr (std::is_same_v<T, kind::Interface>)
          json = {{"Interface", std::string(x.name.text())}};
        else
          json = {{"Hole", x.number}};
      },
      type->v);
}

} // namespace orvel
