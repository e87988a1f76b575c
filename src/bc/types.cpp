#include "bc/types.h"

#include <array>
#include <bit>
#include <cmath>
#include <mutex>
#include <span>
#include <sstream>
#include <unordered_set>

#include "utils/panic.h"

namespace orvel::bc {

namespace {

// Constants as operands of places: floats are equal when both are NaN or
// when they compare equal, so NaNs and signed zeros hash alike.
bool same_const(const ast::Const& a, const ast::Const& b) {
  if (a.value.index() != b.value.index()) return false;
  if (const float* x = std::get_if<float>(&a.value)) {
    float y = std::get<float>(b.value);
    return (std::isnan(*x) && std::isnan(y)) || *x == y;
  }
  return a == b;
}

std::size_t hash_const(const ast::Const& c) {
  return std::visit(
      [](const auto& v) -> std::size_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, float>) {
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

// A place to look up without building its PlaceData: the local, the
// projection as two consecutive runs of elements, and the type.
struct PlaceKey {
  LocalIdx local;
  std::span<const ProjectionElem> prefix, suffix;
  Type ty;

  static PlaceKey of(const PlaceData& d) { return {d.local, d.projection, {}, d.ty}; }
  std::size_t size() const { return prefix.size() + suffix.size(); }
  const ProjectionElem& operator[](std::size_t i) const {
    return i < prefix.size() ? prefix[i] : suffix[i - prefix.size()];
  }
  PlaceData data() const {
    std::vector<ProjectionElem> projection;
    projection.reserve(size());
    projection.insert(projection.end(), prefix.begin(), prefix.end());
    projection.insert(projection.end(), suffix.begin(), suffix.end());
    return {local, std::move(projection), ty};
  }
};

struct PlaceHash {
  using is_transparent = void;
  std::size_t operator()(const PlaceKey& key) const {
    std::size_t h = mix(std::hash<LocalIdx>{}(key.local), std::hash<Type>{}(key.ty));
    for (std::size_t i = 0; i < key.size(); ++i) {
      const ProjectionElem& elem = key[i];
      h = mix(h, std::hash<Type>{}(elem.ty()));
      if (const auto* field = std::get_if<ProjectionElem::Field>(&elem.kind))
        h = mix(h, field->index);
      else
        h = mix(h, hash_operand(std::get<ProjectionElem::ArrayIndex>(elem.kind).index));
    }
    return h;
  }
  std::size_t operator()(const PlaceData& d) const { return (*this)(PlaceKey::of(d)); }
  std::size_t operator()(const PlaceData* d) const { return (*this)(PlaceKey::of(*d)); }
};

struct PlaceEq {
  using is_transparent = void;
  static bool equal(const PlaceKey& a, const PlaceKey& b) {
    if (a.local != b.local || a.ty != b.ty || a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!(a[i] == b[i])) return false;
    return true;
  }
  template <typename A, typename B> bool operator()(const A& a, const B& b) const {
    return equal(key(a), key(b));
  }

private:
  static PlaceKey key(const PlaceKey& k) { return k; }
  static PlaceKey key(const PlaceData& d) { return PlaceKey::of(d); }
  static PlaceKey key(const PlaceData* d) { return PlaceKey::of(*d); }
};

// The process-wide place table, split into shards with their own locks so
// that concurrent lowering jobs rarely wait for each other.
class PlaceInterner {
public:
  const PlaceData* intern(const PlaceKey& key) {
    // Each thread remembers the places it interned, so the common ones cost
    // no lock and no allocation after their first use.
    thread_local std::unordered_set<const PlaceData*, PlaceHash, PlaceEq> seen;
    if (auto it = seen.find(key); it != seen.end()) return *it;
    const PlaceData* place;
    {
      Shard& shard = shards_[PlaceHash{}(key) % shards_.size()];
      std::lock_guard lock(shard.mutex);
      auto it = shard.places.find(key);
      if (it == shard.places.end()) it = shard.places.insert(key.data()).first;
      place = &*it;
    }
    seen.insert(place);
    return place;
  }

private:
  struct Shard {
    std::mutex mutex;
    std::unordered_set<PlaceData, PlaceHash, PlaceEq> places; // nodes never move
  };
  std::array<Shard, 64> shards_;
};

PlaceInterner& interner() {
  static auto* table = new PlaceInterner; // never freed, like its places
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

Place Place::new_(LocalIdx local, const std::vector<ProjectionElem>& projection, Type ty) {
  return Place(interner().intern(PlaceKey{local, projection, {}, ty}));
}

Place Place::extend_projection(const std::vector<ProjectionElem>& elems, Type ty) const {
  return Place(interner().intern(PlaceKey{data_->local, data_->projection, elems, ty}));
}

Place Place::extend_projection(ProjectionElem elem, Type ty) const {
  return Place(interner().intern(PlaceKey{data_->local, data_->projection, {&elem, 1}, ty}));
}

bool Place::conflicts(Place other) const {
  const auto& mine = projection();
  const auto& theirs = other.projection();
  return local() == other.local() && mine.size() <= theirs.size() &&
         std::equal(mine.begin(), mine.end(), theirs.begin());
}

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
  if (const ast::Const* c = a.as_const()) return same_const(*c, *b.as_const());
  return a.kind == b.kind;
}

Type ProjectionElem::ty() const {
  return std::visit([](const auto& v) { return v.ty; }, kind);
}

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
  if (i < statements.size()) return &statements[i];
  if (i == statements.size()) return &terminator;
  panic("instruction index " + std::to_string(i) + " beyond the terminator");
}

std::string Location::debug() const {
  return "Location { block: " + std::to_string(block) + ", instr: " + std::to_string(instr) + " }";
}

Body Body::new_(Cfg cfg) {
  Body body{std::move(cfg), {}, {}};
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
    if (values_.size() + n + 1 > ABSENT) panic("indexed domain holds more than 2^32 values");
    first_[b] = static_cast<LocationIdx>(values_.size());
    for (std::uint64_t i = 0; i <= n; ++i)
      values_.push_back(Location{b, i});
  }
}

std::optional<LocationIdx> LocationDomain::find(Location l) const {
  if (l.block >= first_.size() || first_[l.block] == ABSENT) return std::nullopt;
  std::uint64_t idx = first_[l.block] + l.instr;
  if (idx >= values_.size() || values_[idx] != l) return std::nullopt;
  return static_cast<LocationIdx>(idx);
}

LocationIdx LocationDomain::index(Location l) const {
  if (auto idx = find(l)) return *idx;
  no_entry(l.debug(), "the location domain");
}

void Body::regenerate_domain() {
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
  return has_annotation(annots, "jit");
}
bool Function::secure() const {
  return has_annotation(annots, "secure");
}

} // namespace orvel::bc
