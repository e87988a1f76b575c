/*
 * Backs the bytecode types: paths and places are interned in process-wide sharded tables so each
 * distinct one exists once, operands get an equality and a hash that agree on floats, and blocks,
 * terminators and bodies get index and navigation helpers. A body's location domain numbers every
 * statement and terminator in block order. A path is always built by extending its interned
 * parent, which its hash and equality rely on.
 */
#include "bc/types.h"

#include <array>
#include <bit>
#include <cmath>
#include <mutex>
#include <sstream>
#include <unordered_set>

#include "utils/panic.h"

namespace orvel::bc {

namespace {

// Constants as operands of places: floats are equal when both are NaN or
// when they compare equal, so NaNs and signed zeros hash alike.
bool same_const(const ast::Const& a, const ast::Const& b) {
  // Different alternatives never match, and this check lets the float branch read `b` as a float
  // without a failing `std::get`.
  if (a.value.index() != b.value.index()) return false;
  if (const float* x = std::get_if<float>(&a.value)) {
    float y = std::get<float>(b.value);
    // NaN matches NaN here although `==` says no, and 0.0 matches -0.0 through `==`.
    return (std::isnan(*x) && std::isnan(y)) || *x == y;
  }
  return a == b;
}

std::size_t hash_const(const ast::Const& c) {
  return std::visit(
      [](const auto& v) -> std::size_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, float>) {
          // All NaNs share one fixed value and both zeros hash to 0, so constants that
          // `same_const` calls equal also hash equal.
          if (std::isnan(v)) return 0x7fc00000;
          return v == 0 ? 0 : std::bit_cast<std::uint32_t>(v);
        } else {
          return std::hash<T>{}(v);
        }
      },
      c.value);
}

std::size_t mix(std::size_t seed, std::size_t h) {
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t hash_operand(const Operand& op) {
  // Seeding with the alternative's index keeps a place, a constant and a function operand apart
  // when their payload hashes collide; a function operand folds in both its symbol and its type.
  std::size_t h = op.kind.index();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Place>) {
          h = mix(h, std::hash<Place>{}(v));
        } else if constexpr (std::is_same_v<T, ast::Const>) {
          h = mix(h, hash_const(v));
        } else {
          h = mix(mix(h, std::hash<Symbol>{}(v.f)), std::hash<Type>{}(v.ty));
        }
      },
      op.kind);
  return h;
}

std::size_t hash_elem(const ProjectionElem& elem) {
  std::size_t h = std::hash<Type>{}(elem.ty());
  // A field is hashed by its index, any other element by its index operand; both fold in the
  // element type first.
  if (const auto* field = std::get_if<ProjectionElem::Field>(&elem.kind))
    return mix(h, field->index);
  return mix(h, hash_operand(elem.as_array_index()->index));
}

struct PathHash {
  std::size_t operator()(const PathData& d) const {
    // Parents are interned, so their pointer stands for the whole prefix. A root has no parent and
    // carries a placeholder element, left out here and in `PathEq`; `size` follows from the
    // parent.
    std::size_t h = mix(std::hash<LocalIdx>{}(d.local), std::hash<const void*>{}(d.parent));
    return d.parent ? mix(h, hash_elem(d.elem)) : h;
  }
};
struct PathEq {
  bool operator()(const PathData& a, const PathData& b) const {
    return a.local == b.local && a.parent == b.parent && (!a.parent || a.elem == b.elem);
  }
};

struct PlaceHash {
  std::size_t operator()(const PlaceData& d) const {
    return mix(std::hash<Path>{}(d.path), std::hash<Type>{}(d.ty));
  }
};
struct PlaceEq {
  bool operator()(const PlaceData& a, const PlaceData& b) const {
    return a.path == b.path && a.ty == b.ty;
  }
};

// A process-wide table of `Data`, split into shards with their own locks so
// that concurrent lowering jobs rarely wait for each other.
template <typename Data, typename Hash, typename Eq> class Interner {
public:
  const Data* intern(const Data& key) {
    // Each thread remembers what it interned, so the common entries cost no
    // lock and no allocation after their first use.
    struct Deref {
      // Hashing and comparing through the pointer lets the cache be probed with the address of a
      // key that was never interned.
      std::size_t operator()(const Data* d) const { return Hash{}(*d); }
      bool operator()(const Data* a, const Data* b) const { return Eq{}(*a, *b); }
    };
    // One cache per thread for each table type; it holds only pointers into the shards, which stay
    // valid since the tables are never freed.
    thread_local std::unordered_set<const Data*, Deref, Deref> seen;
    if (auto it = seen.find(&key); it != seen.end()) return *it;
    const Data* data;
    {
      // `insert` returns the existing entry when an equal one is present, so racing threads end up
      // with the same pointer.
      Shard& shard = shards_[Hash{}(key) % shards_.size()];
      std::lock_guard lock(shard.mutex);
      data = &*shard.entries.insert(key).first;
    }
    seen.insert(data);
    return data;
  }

private:
  struct Shard {
    std::mutex mutex;
    std::unordered_set<Data, Hash, Eq> entries; // nodes never move
  };
  std::array<Shard, 64> shards_;
};

// Never freed, like their entries.
Interner<PathData, PathHash, PathEq>& path_table() {
  // Allocated once and never deleted, so interned pointers stay valid even during static
  // destruction at exit.
  static auto* table = new Interner<PathData, PathHash, PathEq>;
  return *table;
}
Interner<PlaceData, PlaceHash, PlaceEq>& place_table() {
  static auto* table = new Interner<PlaceData, PlaceHash, PlaceEq>;
  return *table;
}

std::string debug_const(const ast::Const& c) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return std::string("Bool(") + (v ? "true" : "false") + ")";
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
          return "Int(" + std::to_string(v) + ")";
        } else if constexpr (std::is_same_v<T, float>) {
          std::ostringstream out;
          out << v;
          return "Float(" + out.str() + ")";
        } else {
          return "String(" + debug_string(v) + ")";
        }
      },
      c.value);
}

} // namespace

Path Path::of_local(LocalIdx local) {
  // The root node of a local: no parent, size 0, and a placeholder element that hashing and
  // equality ignore.
  return Path(path_table().intern({local, nullptr, ProjectionElem::field(0, Type()), 0}));
}

Path Path::extend(const ProjectionElem& elem) const {
  return Path(path_table().intern({data_->local, data_, elem, data_->size + 1}));
}

// Walks from the leaf to the root, putting each node's element at `size - 1`: for local.a.b, b
// goes to index 1, a to index 0, then the root stops the walk.
std::vector<ProjectionElem> Path::elems() const {
  std::vector<ProjectionElem> out(size(), ProjectionElem::field(0, Type()));
  for (const PathData* d = data_; d->parent; d = d->parent)
    out[d->size - 1] = d->elem;
  return out;
}

Place Place::new_(Path path, Type ty) {
  return Place(place_table().intern({path, ty}));
}

Place Place::new_(LocalIdx local, const std::vector<ProjectionElem>& projection, Type ty) {
  Path path = Path::of_local(local);
  for (const ProjectionElem& elem : projection)
    path = path.extend(elem);
  return new_(path, ty);
}

Place Place::extend_projection(const std::vector<ProjectionElem>& elems, Type ty) const {
  Path p = path();
  for (const ProjectionElem& elem : elems)
    p = p.extend(elem);
  return new_(p, ty);
}

Place Place::extend_projection(ProjectionElem elem, Type ty) const {
  return new_(path().extend(elem), ty);
}

// True when `other` lies at or under this place: its path is cut back to this length and compared.
// With this = x.0, other = x.0.1 conflicts, but other = x is shorter and gives false, so the test
// is not symmetric.
bool Place::conflicts(Place other) const {
  Path mine = path(), theirs = other.path();
  if (theirs.size() < mine.size()) return false;
  while (theirs.size() > mine.size())
    theirs = theirs.parent();
  return theirs == mine;
}

// The place itself, then each place used as an array index in its projection; those index places
// are added as they are, without their own index places.
std::vector<Place> Place::places() const {
  std::vector<Place> result{*this};
  for (const ProjectionElem& elem : projection())
    if (const auto* index = elem.as_array_index())
      if (const Place* p = index->index.as_place()) result.push_back(*p);
  return result;
}

std::string Place::debug() const {
  std::string out = "Place { local: " + std::to_string(local()) + ", projection: [";
  bool first = true;
  for (const ProjectionElem& elem : projection()) {
    if (!first) out += ", ";
    first = false;
    if (const auto* field = std::get_if<ProjectionElem::Field>(&elem.kind))
      out += "Field { index: " + std::to_string(field->index) + ", ty: " + field->ty.debug() + " }";
    else
      out += "ArrayIndex { index: " + elem.as_array_index()->index.debug() +
             ", ty: " + elem.ty().debug() + " }";
  }
  return out + "], ty: " + ty().debug() + " }";
}

std::string Operand::debug() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Place>)
          return "Place(" + v.debug() + ")";
        else if constexpr (std::is_same_v<T, ast::Const>)
          return "Const(" + debug_const(v) + ")";
        else
          return "Func { f: " + v.f.debug() + ", ty: " + v.ty.debug() + " }";
      },
      kind);
}

bool operator==(const Operand& a, const Operand& b) {
  if (a.kind.index() != b.kind.index()) return false;
  // The index check above ensures `b` holds a constant too; constants go through `same_const`,
  // matching `hash_const`.
  if (const ast::Const* c = a.as_const()) return same_const(*c, *b.as_const());
  return a.kind == b.kind;
}

Type ProjectionElem::ty() const {
  return std::visit([](const auto& v) { return v.ty; }, kind);
}

// Indexes by the enum's value, so the array must list the names in the enum's order.
const char* name(AllocKind kind) {
  static constexpr const char* NAMES[] = {"Array", "Struct", "Tuple"};
  return NAMES[static_cast<int>(kind)];
}

const char* name(AllocLoc loc) {
  static constexpr const char* NAMES[] = {"Stack", "Heap"};
  return NAMES[static_cast<int>(loc)];
}

std::ostream& operator<<(std::ostream& out, AllocKind kind) {
  return out << name(kind);
}
std::ostream& operator<<(std::ostream& out, AllocLoc loc) {
  return out << name(loc);
}

Rvalue Rvalue::unit() {
  return {Alloc{AllocKind::Tuple, AllocLoc::Heap, AllocArgs{AllocArgs::Lit{}}}};
}

std::vector<Place> Rvalue::places() const {
  std::vector<Place> result;
  for_each_operand([&](const Operand& op) {
    if (const Place* p = op.as_place()) {
      auto more = p->places();
      result.insert(result.end(), more.begin(), more.end());
    }
  });
  return result;
}

void Terminator::remap(const std::unordered_map<BasicBlockIdx, BasicBlockIdx>& map) {
  // Every target must have an entry; a missing one is reported through `no_entry`.
  for_each_target_mut([&](BasicBlockIdx& b) {
    auto it = map.find(b);
    if (it == map.end()) no_entry("block " + std::to_string(b), "the remap table");
    b = it->second;
  });
}

const Operand* Terminator::operand() const {
  return const_cast<Terminator*>(this)->operand_mut();
}

Operand* Terminator::operand_mut() {
  if (auto* ret = std::get_if<Return>(&kind)) return &ret->op;
  if (auto* cond = std::get_if<CondJump>(&kind)) return &cond->cond;
  return nullptr;
}

std::string debug(const Terminator::Kind& kind) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Terminator::Return>) {
          return "Return(" + v.op.debug() + ")";
        } else if constexpr (std::is_same_v<T, Terminator::Jump>) {
          return "Jump(" + std::to_string(v.target) + ")";
        } else {
          return "CondJump { cond: " + v.cond.debug() + ", true_: " + std::to_string(v.true_) +
                 ", false_: " + std::to_string(v.false_) + " }";
        }
      },
      kind);
}

Instr BasicBlock::get(std::uint64_t i) const {
  // Instruction indices run over the statements and then one more for the terminator: with 3
  // statements, 0 to 2 are statements, 3 is the terminator, and 4 panics.
  if (i < statements.size()) return &statements[i];
  if (i == statements.size()) return &terminator;
  panic("instruction index " + std::to_string(i) + " beyond the terminator");
}

std::string Location::debug() const {
  return "Location { block: " + std::to_string(block) + ", instr: " + std::to_string(instr) + " }";
}

Body Body::new_(Cfg cfg) {
  Body body{std::move(cfg), {}, {}};
  // Block order is the reverse post order from block 0, and the location domain is built in that
  // order.
  body.block_order = utils::reverse_post_order(body.cfg, 0);
  body.regenerate_domain();
  return body;
}

LocationDomain::LocationDomain(const Cfg& cfg, const std::vector<BasicBlockIdx>& block_order)
    : first_(cfg.node_count(), ABSENT) {
  std::size_t total = 0;
  for (BasicBlockIdx b : block_order)
    if (b < cfg.node_count()) total += cfg[b].statements.size() + 1;
  values_.reserve(total);
  for (BasicBlockIdx b : block_order) {
    if (b >= cfg.node_count()) panic("no basic block bb" + std::to_string(b));
    std::uint64_t n = cfg[b].statements.size();
    // Keeps every index below ABSENT, which marks blocks not in the order.
    if (values_.size() + n + 1 > ABSENT) panic("indexed domain holds more than 2^32 values");
    // Each block gets statements + 1 consecutive indices: with order [0, 2] and 2 and 1
    // statements, block 0 takes 0 to 2, block 2 takes 3 and 4, and first_ is [0, ABSENT, 3].
    first_[b] = static_cast<LocationIdx>(values_.size());
    for (std::uint64_t i = 0; i <= n; ++i)
      values_.push_back(Location{b, i});
  }
}

std::optional<LocationIdx> LocationDomain::find(Location l) const {
  if (l.block >= first_.size() || first_[l.block] == ABSENT) return std::nullopt;
  std::uint64_t idx = first_[l.block] + l.instr;
  // An instr past the terminator lands in the next block's range and is rejected here: with the
  // numbers above, {0, 3} reaches index 3, which holds {2, 0}.
  if (idx >= values_.size() || values_[idx] != l) return std::nullopt;
  return static_cast<LocationIdx>(idx);
}

LocationIdx LocationDomain::index(Location l) const {
  if (auto idx = find(l)) return *idx;
  no_entry(l.debug(), "the location domain");
}

void Body::regenerate_domain() {
  // The domain is a snapshot of cfg and block_order; later changes to either are not seen until
  // this runs again, and holders of the old pointer keep the old numbering.
  locations = std::make_shared<LocationDomain>(cfg, block_order);
}

const BasicBlock& Body::data(BasicBlockIdx b) const {
  if (b >= cfg.node_count()) panic("no basic block bb" + std::to_string(b));
  return cfg[b];
}

BasicBlock& Body::data_mut(BasicBlockIdx b) {
  if (b >= cfg.node_count()) panic("no basic block bb" + std::to_string(b));
  return cfg[b];
}

Instr Body::instr(Location l) const {
  return data(l.block).get(l.instr);
}

LocationList Body::successors(Location l) const {
  LocationList result;
  // Inside a block the next instruction follows; from the terminator, the first instruction of
  // each successor block.
  if (l.instr < data(l.block).statements.size()) {
    result.push_back(Location{l.block, l.instr + 1});
  } else {
    cfg.for_each_successor(l.block, [&](BasicBlockIdx s) { result.push_back(Location{s, 0}); });
  }
  return result;
}

LocationList Body::predecessors(Location l) const {
  LocationList result;
  if (l.instr > 0) {
    result.push_back(Location{l.block, l.instr - 1});
  } else {
    cfg.for_each_predecessor(l.block, [&](BasicBlockIdx p) {
      result.push_back(Location{p, data(p).statements.size()});
    });
  }
  return result;
}

namespace {
bool has_annotation(const std::vector<ast::Annotation>& annots, std::string_view name) {
  for (const auto& annot : annots)
    if (annot.name == name) return true;
  return false;
}
} // namespace

bool Function::jit() const {
  // Only whether an annotation of that name is present is checked.
  return has_annotation(annots, "jit");
}
bool Function::secure() const {
  return has_annotation(annots, "secure");
}

} // namespace orvel::bc
