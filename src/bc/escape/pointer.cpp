/*
 * Builds and solves an inclusion-based points-to table for one function body. CollectConstraints
 * walks the parameters, the sharing pairs and the statements, and produces four kinds of input:
 * membership facts (a place holds an object), subset constraints (a source's objects flow into a
 * target), call effects, and part facts for objects made outside the function. compute then lays
 * out one memory location per local, one per field or element of each allocation, and one for the
 * return. It seeds rows from the part facts and runs solve's worklist to a fixpoint. After
 * solving, the queries walk the rows, and the cached ones memoize per place or path in mutable
 * maps, so they rely on the table no longer changing.
 */
#include "bc/escape/pointer.h"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "bc/print.h"
#include "utils/cycles.h"
#include "utils/log.h"
#include "utils/panic.h"

namespace orvel::bc::escape {

namespace {

// Log target shared by every trace message in this file, including the solver's per-constraint
// traces.
constexpr const char* target = "orvel::bc::escape::pointer";

// "{" the texts of the members joined by ", " "}".
template <typename Set, typename Text> std::string set_text(const Set& set, Text text) {
  std::string out = "{";
  bool first = true;
  for (std::uint32_t i : set) {
    out += (first ? "" : ", ") + text(i);
    first = false;
  }
  return out + "}";
}

// Folds `v` into `h`; the result depends on the order of folding, so chained calls hash a sequence
// by position.
std::size_t mix(std::size_t h, std::size_t v) {
  return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// The bare local with an empty projection, typed by the local's declared type.
Place local_place(const Function& function, LocalIdx i) {
  return Place::new_(i, {}, function.locals->value(i).ty);
}

// The type of a field or element memory location.
Type part_type(const MemLoc& m) {
  if (const auto* field = std::get_if<MemLoc::Field>(&m.kind)) return field->ty;
  return std::get<MemLoc::Element>(m.kind).ty;
}

// Index 0 is only a representative: a single Element memory location stands for every element of
// an array object, so any index reaches the same location.
Place element_place(Place place, Type elem) {
  return place.extend_projection({ProjectionElem::array_index(Operand::constant({0}), elem)}, elem);
}

// Object `child` is in the row of part `part` of object `parent`.
struct PartFact {
  AllocationIdx parent;
  std::uint64_t part;
  AllocationIdx child;
};

// Membership facts and subset constraints of one body.
class CollectConstraints {
public:
  CollectConstraints(const tir::Tcx& tcx, AllocationDomain& allocations)
      : tcx_(tcx), allocations_(allocations) {}

  // Parameter objects come first, so the sharing pairs can look them up by type. Each pair then
  // gives each place the other's object, and the statements come last; the solution is a fixpoint,
  // so the order only affects logging.
  void visit_function(const Function& function, const Sharing& sharing) {
    std::vector<ObjectsByType> params;
    for (LocalIdx i = 0; i < function.num_params; ++i)
      params.push_back(add_outside_objects(local_place(function, i)));
    // Every sub-place of a type under a parameter denotes that type's object.
    auto object = [&](Place p) -> std::optional<AllocationIdx> {
      // Places rooted in a non-parameter local, or of a type with no outside object under their
      // parameter, are skipped, and so is the whole pair.
      if (p.local() >= params.size()) return std::nullopt;
      auto it = params[p.local()].find(p.ty());
      if (it == params[p.local()].end()) return std::nullopt;
      return it->second;
    };
    for (const auto& [p, q] : sharing) {
      auto a = object(p), b = object(q);
      if (!a || !b) continue;
      members.emplace_back(p, *b);
      members.emplace_back(q, *a);
    }
    // Only statements are visited; blocks are taken in block_order.
    for (BasicBlockIdx b : function.body.block_order) {
      const BasicBlock& block = function.body.data(b);
      for (std::uint64_t i = 0; i < block.statements.size(); ++i)
        visit_statement(block.statements[i], Location{b, i});
    }
  }

  // Place holds object. In solve, its indices come first among the constraint ids.
  std::vector<std::pair<Place, AllocationIdx>> members;
  // Subset constraints; their ids follow the members'.
  std::vector<std::pair<Place, Place>> subsets; // source ⊆ target
  // Call effects; their ids come after every member and subset.
  std::vector<CallEffect> calls;
  std::vector<PartFact> parts;

private:
  using ObjectsByType = std::unordered_map<Type, AllocationIdx>;

  // The objects a parameter or a call's result holds, made outside the
  // function: one per reference type under the root, shared by every
  // sub-place of that type, so that their number is that of the types
  // rather than of the paths through them (a recursive structure becomes
  // objects pointing to each other). A part's object is a fact about the
  // part's row, so no sub-place is built.
  ObjectsByType add_outside_objects(Place root) {
    // A non-reference root gets no objects. With a struct S { i64, List } and a struct List { List
    // }, the walk makes an S object, then a List object for S.1. The List object's own field finds
    // List already made, so that fact points the List object at itself.
    ObjectsByType objects;
    if (!is_reference_kind(root.ty())) return objects;
    struct Pending {
      AllocationIdx parent;
      std::uint64_t part;
      std::shared_ptr<const OutsidePart::Step> step;
    };
    std::vector<Pending> stack; // pre-order: parts pushed in reverse
    auto push_parts = [&](AllocationIdx parent, Type ty,
                          const std::shared_ptr<const OutsidePart::Step>& from) {
      // Once a step passes through an array element, every step below it stays flagged.
      bool under_array = from && from->under_array;
      auto step = [&](ProjectionElem elem, Type part_ty, bool array) {
        return std::make_shared<const OutsidePart::Step>(
            OutsidePart::Step{from, root, std::move(elem), part_ty, under_array || array});
      };
      if (const auto* array = ty.as<kind::Array>()) {
        if (is_reference_kind(array->elem))
          stack.push_back({parent, 0,
                           step(ProjectionElem::array_index(Operand::constant({0}), array->elem),
                                array->elem, true)});
      } else if (const std::vector<Type>* fields = tcx_.fields(ty)) {
        // Fields are pushed last to first, so popping visits field 0 first and the walk is
        // pre-order.
        for (std::size_t i = fields->size(); i-- > 0;)
          if (is_reference_kind((*fields)[i]))
            stack.push_back(
                {parent, i, step(ProjectionElem::field(i, (*fields)[i]), (*fields)[i], false)});
      }
    };
    // Only the root object gets a membership fact; part objects are known only through part facts
    // on their parent's row.
    AllocationIdx first = add_allocation(AllocationLoc{root}, root);
    objects.emplace(root.ty(), first);
    push_parts(first, root.ty(), nullptr);
    while (!stack.empty()) {
      Pending pending = std::move(stack.back());
      stack.pop_back();
      Type ty = pending.step->ty;
      // A type that already has an object reuses it and does not push its parts again, which ends
      // the walk on recursive types. The part fact is recorded in both cases.
      auto [it, fresh] = objects.try_emplace(ty);
      if (fresh) {
        // The pre-order path that first reaches a type becomes that object's OutsidePart step, and
        // so the place its text shows.
        it->second = allocations_.insert(
            {AllocationLoc{OutsidePart{pending.step}}, AllocationSize::from_type(tcx_, ty)});
        push_parts(it->second, ty, pending.step);
      }
      parts.push_back({pending.parent, pending.part, it->second});
    }
    return objects;
  }

  // Records the allocation and the fact that `place` holds it.
  AllocationIdx add_allocation(AllocationLoc loc, Place place) {
    AllocationIdx a =
        allocations_.insert({std::move(loc), AllocationSize::from_type(tcx_, place.ty())});
    members.emplace_back(place, a);
    return a;
  }

  // Constant operands hold no objects and add nothing.
  void subset(const Operand& source, Place dest) {
    if (const Place* p = source.as_place()) subsets.emplace_back(*p, dest);
  }

  // A cast shares its operand's objects, and each closure environment operand flows into the
  // closure value itself, not into a field. Rvalue kinds not listed add no constraints.
  void visit_statement(const Statement& statement, Location location) {
    Place dest = statement.place;
    std::visit(
        [&](const auto& curr) {
          using T = std::decay_t<decltype(curr)>;
          if constexpr (std::is_same_v<T, Operand>) {
            subset(curr, dest);
          } else if constexpr (std::is_same_v<T, Rvalue::Cast>) {
            subset(curr.op, dest);
          } else if constexpr (std::is_same_v<T, Rvalue::Closure>) {
            for (const Operand& op : curr.env)
              subset(op, dest);
          } else if constexpr (std::is_same_v<T, Rvalue::Alloc>) {
            visit_alloc(curr, statement.rvalue, dest, location);
          } else if constexpr (std::is_same_v<T, Rvalue::Call> ||
                               std::is_same_v<T, Rvalue::MethodCall>) {
            visit_call(statement.rvalue, dest);
          }
        },
        statement.rvalue.kind);
  }

  // The new object is made a member of `dest` before its contents are wired. For an array, each
  // place the rvalue mentions flows into the one element place. For a struct or tuple literal,
  // operand i flows into dest.i.
  void visit_alloc(const Rvalue::Alloc& alloc, const Rvalue& rvalue, Place dest,
                   Location location) {
    add_allocation(AllocationLoc{location}, dest);
    if (alloc.kind == AllocKind::Array) {
      const auto* array = dest.ty().as<kind::Array>();
      if (!array) unreachable();
      Place elem = element_place(dest, array->elem);
      for (Place p : rvalue.places())
        subsets.emplace_back(p, elem);
      return;
    }
    const auto* lit = std::get_if<AllocArgs::Lit>(&alloc.args.kind);
    if (!lit) unreachable();
    if (!dest.ty().is<kind::Struct>() && !dest.ty().is<kind::Tuple>()) unreachable();
    const std::vector<Type>& fields = *tcx_.fields(dest.ty());
    // The literal must supply exactly one operand per field of the destination type.
    if (fields.size() != lit->ops.size()) panic("tuple allocation with a wrong number of fields");
    for (std::size_t i = 0; i < lit->ops.size(); ++i)
      subset(lit->ops[i], dest.extend_projection({ProjectionElem::field(i, fields[i])}, fields[i]));
  }

  // The unit result gets no outside objects, and a non-reference result gets none from
  // add_outside_objects either. The returned map is dropped, since the facts it made are already
  // in `members` and `parts`.
  void visit_call(const Rvalue& rvalue, Place dest) {
    const auto* tuple = dest.ty().as<kind::Tuple>();
    if (!tuple || !tuple->elems.empty()) add_outside_objects(dest); // not the unit value
    // The call's effect on its operands and result is applied later by apply_call during solving.
    calls.push_back({rvalue.places(), dest});
  }

  const tir::Tcx& tcx_;
  AllocationDomain& allocations_;
};

// By allocation: made by a statement outside every loop, or standing for the
// one caller object of a parameter sub-place outside every array (a call's
// result may be a new object each time the call runs).
std::vector<bool> single_objects(const Function& function, const AllocationDomain& allocations,
                                 const std::vector<std::pair<Place, AllocationIdx>>& members,
                                 const std::vector<PartFact>& parts) {
  // Flags each block that lies on a cycle of the control-flow graph.
  std::vector<bool> in_loop = utils::on_cycles(function.body.cfg);
  // Counts membership and part facts per allocation. For a parameter of type (S, S), the S object
  // gets two part facts and so is not single; a sharing pair also adds a membership to each object
  // it touches.
  std::vector<std::uint32_t> places(allocations.size()); // the places it stands for
  for (const auto& [_, a] : members)
    ++places[a];
  for (const PartFact& fact : parts)
    ++places[fact.child];
  std::vector<bool> single(allocations.size());
  for (AllocationIdx a = 0; a < allocations.size(); ++a) {
    const auto& loc = allocations.value(a).loc.kind;
    if (const auto* l = std::get_if<Location>(&loc)) {
      // An allocation statement in a loop block may make a new object per iteration.
      single[a] = !in_loop[l->block];
    } else if (const auto* part = std::get_if<OutsidePart>(&loc)) {
      // A part object must hang under a parameter, not a call's result, and stand for one place
      // outside any array.
      single[a] = part->last->root.local() < function.num_params && places[a] == 1 &&
                  !part->last->under_array;
    } else {
      Place place = std::get<Place>(loc);
      const auto& projection = place.projection();
      // The root object of a call result fails the parameter test and is never single.
      single[a] = place.local() < function.num_params && places[a] == 1 &&
                  std::none_of(projection.begin(), projection.end(),
                               [](const ProjectionElem& e) { return e.as_array_index(); });
    }
  }
  return single;
}

} // namespace

// Steps link from the last one up to the root's object; they are collected in that order and
// reversed to build the projection root-first.
Place OutsidePart::place() const {
  std::vector<ProjectionElem> elems;
  for (const Step* step = last.get(); step; step = step->parent.get())
    elems.push_back(step->elem);
  std::reverse(elems.begin(), elems.end());
  return last->root.extend_projection(elems, last->ty);
}

// Allocation statements have no outside type.
std::optional<Type> AllocationLoc::outside_type() const {
  if (const auto* p = std::get_if<Place>(&kind)) return p->ty();
  if (const auto* part = std::get_if<OutsidePart>(&kind)) return part->last->ty;
  return std::nullopt;
}

namespace {

// The place an object made outside the function stands for first.
Place outside_place(const std::variant<Location, Place, OutsidePart>& kind) {
  // Callers handle the Location kind first; std::get would throw on it.
  if (const auto* part = std::get_if<OutsidePart>(&kind)) return part->place();
  return std::get<Place>(kind);
}

} // namespace

std::string AllocationLoc::text() const {
  if (const auto* l = std::get_if<Location>(&kind)) return to_text(*l);
  return "abs(" + to_text(outside_place(kind)) + ")";
}

std::string AllocationLoc::debug() const {
  if (const auto* l = std::get_if<Location>(&kind)) return "Local(" + l->debug() + ")";
  return "Param(" + outside_place(kind).debug() + ")";
}

// An interface object gets an empty Fixed, so it has no memory locations of its own. Callers pass
// only reference kinds.
AllocationSize AllocationSize::from_type(const tir::Tcx& tcx, Type ty) {
  if (const auto* array = ty.as<kind::Array>()) return {Varying{array->elem}};
  if (ty.is<kind::Interface>()) return {Fixed{}};
  if (const auto* tuple = ty.as<kind::Tuple>()) return {Fixed{tuple->elems}};
  if (ty.is<kind::Struct>()) return {Fixed{*tcx.fields(ty)}};
  unreachable();
}

std::string AllocationSize::debug() const {
  if (const auto* v = std::get_if<Varying>(&kind)) return "Varying(" + v->elem.debug() + ")";
  std::string out = "Fixed([";
  const auto& fields = std::get<Fixed>(kind).fields;
  for (std::size_t i = 0; i < fields.size(); ++i)
    out += (i ? ", " : "") + fields[i].debug();
  return out + "])";
}

std::string Allocation::debug() const {
  return "Allocation { loc: " + loc.debug() + ", size: " + size.debug() + " }";
}

// An OutsidePart is hashed by the identity of its last step. This matches equality, because
// shared_ptr equality compares pointers. The size adds only its variant index, so equal
// allocations still hash alike.
std::size_t AllocationHash::operator()(const Allocation& a) const noexcept {
  std::size_t h = a.loc.kind.index();
  if (const auto* l = std::get_if<Location>(&a.loc.kind))
    h = mix(h, std::hash<Location>{}(*l));
  else if (const auto* part = std::get_if<OutsidePart>(&a.loc.kind))
    h = mix(h, std::hash<const void*>{}(part->last.get()));
  else
    h = mix(h, std::hash<Place>{}(std::get<Place>(a.loc.kind)));
  return mix(h, a.size.kind.index());
}

std::string allocation_idx_text(AllocationIdx idx) {
  std::string text = "a"; // appended, not "a" + ...: g++ 12 warns falsely on that form
  text += std::to_string(idx);
  return text;
}

std::string MemLoc::text() const {
  return std::visit(
      [](const auto& curr) -> std::string {
        using T = std::decay_t<decltype(curr)>;
        if constexpr (std::is_same_v<T, Local>) {
          std::string text(1, 'x'); // not "x" + ...: g++ 12 warns about that form
          return text += std::to_string(curr.local);
        } else if constexpr (std::is_same_v<T, Field>) {
          return allocation_idx_text(curr.alloc) + "." + std::to_string(curr.index) + " : " +
                 to_text(curr.ty);
        } else if constexpr (std::is_same_v<T, Element>) {
          return allocation_idx_text(curr.alloc) + "[_] : " + to_text(curr.ty);
        } else {
          return "ret";
        }
      },
      kind);
}

// Hashes each alternative over the same members its equality compares; Return hashes by its
// variant index alone.
std::size_t MemLocHash::operator()(const MemLoc& m) const noexcept {
  return std::visit(
      [&](const auto& curr) -> std::size_t {
        using T = std::decay_t<decltype(curr)>;
        std::size_t h = m.kind.index();
        if constexpr (std::is_same_v<T, MemLoc::Local>) {
          return mix(h, curr.local);
        } else if constexpr (std::is_same_v<T, MemLoc::Field>) {
          return mix(mix(mix(h, curr.alloc), curr.index), std::hash<Type>{}(curr.ty));
        } else if constexpr (std::is_same_v<T, MemLoc::Element>) {
          return mix(mix(h, curr.alloc), std::hash<Type>{}(curr.ty));
        } else {
          return h;
        }
      },
      m.kind);
}

bool is_reference_kind(Type ty) {
  return ty.is<kind::Tuple>() || ty.is<kind::Array>() || ty.is<kind::Struct>() ||
         ty.is<kind::Interface>();
}

// Function values count because a closure's environment operands flow into the closure place.
bool holds_objects(Type ty) {
  return is_reference_kind(ty) || ty.is<kind::Func>();
}

// `listed` is shared across the whole walk, not kept per path. For a place of type (S, S), p.0 and
// its sub-places are expanded, while p.1 is listed but not expanded and is flagged opaque.
// Interface places are listed and flagged but never expanded.
std::vector<Place> enumerate_places(const tir::Tcx& tcx, Place place, std::vector<bool>* opaque) {
  std::vector<Place> out;
  std::unordered_set<Type> listed; // the reference types listed so far
  std::vector<Place> stack{place}; // pre-order: push children in reverse
  while (!stack.empty()) {
    Place curr = stack.back();
    stack.pop_back();
    out.push_back(curr);
    Type ty = curr.ty();
    if (ty.is<kind::Self_>() || ty.is<kind::Hole>()) unreachable();
    bool leaf = !is_reference_kind(ty);
    bool repeated = !leaf && !listed.insert(ty).second;
    // One flag is appended per listed place, so it lines up with `out` only if `opaque` starts
    // empty.
    if (opaque) opaque->push_back(!leaf && (repeated || ty.is<kind::Interface>()));
    if (leaf || repeated) continue;
    if (const auto* array = ty.as<kind::Array>()) {
      stack.push_back(element_place(curr, array->elem));
    } else if (const std::vector<Type>* fields = tcx.fields(ty)) {
      for (std::size_t i = fields->size(); i-- > 0;)
        stack.push_back(
            curr.extend_projection({ProjectionElem::field(i, (*fields)[i])}, (*fields)[i]));
    }
  }
  return out;
}

// Allocations are collected first so that the memory location domain can lay out each allocation's
// parts. The locals come first, then the fields or elements of each allocation in index order, and
// the return location last.
AndersenAnalysis AndersenAnalysis::compute(const tir::Tcx& tcx, const Function& function,
                                           const Sharing& sharing) {
  auto allocations = std::make_shared<AllocationDomain>();
  CollectConstraints collect(tcx, *allocations);
  collect.visit_function(function, sharing);

  AndersenAnalysis result;
  result.tcx_ = &tcx;
  auto memlocs = std::make_shared<MemLocDomain>();
  for (LocalIdx i = 0; i < function.locals->size(); ++i)
    memlocs->push({MemLoc::Local{i}});
  result.parts_.resize(allocations->size());
  for (AllocationIdx a = 0; a < allocations->size(); ++a) {
    const auto& size = allocations->value(a).size.kind;
    if (const auto* v = std::get_if<AllocationSize::Varying>(&size)) {
      result.parts_[a].push_back(memlocs->push({MemLoc::Element{a, v->elem}}));
    } else {
      const auto& fields = std::get<AllocationSize::Fixed>(size).fields;
      for (std::size_t i = 0; i < fields.size(); ++i)
        result.parts_[a].push_back(memlocs->push({MemLoc::Field{a, i, fields[i]}}));
    }
  }
  memlocs->push({MemLoc::Return{}});
  // Computed from the collected facts before the domain is moved into the result.
  result.single_ = single_objects(function, *allocations, collect.members, collect.parts);

  result.allocations_ = std::move(allocations);
  result.memlocs_ = memlocs;
  // A row stays empty until something is first added to it.
  result.table_.resize(memlocs->size());
  // Part facts go straight into the rows, so they are present before any constraint is evaluated.
  for (const PartFact& fact : collect.parts) {
    MemLocIdx m = result.parts_[fact.parent][fact.part];
    ORVEL_LOG(target, Trace, "{} ∈ {}", result.allocations_->value(fact.child).text(),
              memlocs->value(m).text());
    utils::SparseBitSet child(result.allocations_->size());
    child.insert(fact.child);
    result.add_to_row(m, child);
  }
  result.solve(collect.members, collect.subsets, collect.calls);
  result.log_table();
  return result;
}

// A worklist over the facts and constraints: each is evaluated again when a
// row that its evaluation read has grown.
void AndersenAnalysis::solve(const std::vector<std::pair<Place, AllocationIdx>>& members,
                             const std::vector<std::pair<Place, Place>>& subsets,
                             const std::vector<CallEffect>& calls) {
  // Constraint ids: [0, members) are membership facts, [members, facts) are subsets, and [facts,
  // total) are calls. Every id starts queued once, and `queued` keeps each one in the queue at
  // most once.
  const std::size_t facts = members.size() + subsets.size();
  const std::size_t total = facts + calls.size();
  std::vector<std::vector<std::uint32_t>> readers(table_.size()); // by row
  // Both halves are 32-bit, so the key is unique per (row, constraint) pair and each reader is
  // listed once per row.
  std::unordered_set<std::uint64_t> registered;                   // row << 32 | constraint
  std::deque<std::uint32_t> queue;
  std::vector<bool> queued(total, true);
  for (std::uint32_t c = 0; c < total; ++c)
    queue.push_back(c);
  std::vector<MemLocIdx> read, grown;
  // Registers `c` as a reader of the rows it read, and queues the readers of
  // the rows it grew.
  auto register_and_requeue = [&](std::uint32_t c) {
    // Registration runs before requeuing, so a constraint that grows a row it read queues itself
    // again. Rows only grow and are bounded by the allocation count, so the loop ends.
    for (MemLocIdx m : read)
      if (registered.insert(std::uint64_t{m} << 32 | c).second) readers[m].push_back(c);
    for (MemLocIdx m : grown)
      for (std::uint32_t r : readers[m])
        if (!queued[r]) {
          queued[r] = true;
          queue.push_back(r);
        }
  };
  while (!queue.empty()) {
    std::uint32_t c = queue.front();
    queue.pop_front();
    queued[c] = false;
    read.clear();
    grown.clear();
    // Call effects read and grow many rows and are handled apart from the single-destination
    // facts.
    if (c >= facts) {
      apply_call(calls[c - facts], read, grown);
      register_and_requeue(c);
      continue;
    }
    utils::SparseBitSet set(allocations_->size());
    const Place* dest;
    if (c < members.size()) {
      const auto& [place, alloc] = members[c];
      ORVEL_LOG(target, Trace, "{} ∈ {}", allocations_->value(alloc).text(), to_text(place));
      set.insert(alloc);
      dest = &place;
    } else {
      const auto& [source, target_place] = subsets[c - members.size()];
      ORVEL_LOG(target, Trace, "{} ⊆ {}", to_text(source), to_text(target_place));
      // A subset reads the source's alias chain and rows; a membership fact reads only the
      // destination's chain below.
      set = points_to_of(source, &read);
      dest = &target_place;
    }
    // With `read`, the aliases are built fresh from the current rows, so a fact on a projected
    // place runs again when a row along its chain grows.
    for (MemLocIdx m : aliases_of(*dest, &read))
      if (add_to_row(m, set)) grown.push_back(m);
    register_and_requeue(c);
  }
}

// Collects, by type, every object reachable from the operands through the current rows. Every
// reached part of a type then receives all objects held under that type, and the result receives
// those of its own type. For an operand x: S whose field S.0 : T holds {t1}, held[S] = {s} and
// held[T] = {t1}, and each reached T field gets {t1}.
void AndersenAnalysis::apply_call(const CallEffect& call, std::vector<MemLocIdx>& read,
                                  std::vector<MemLocIdx>& grown) {
  // By the type of the operand or field holding them: the objects reached.
  std::unordered_map<Type, utils::SparseBitSet> held;
  auto held_by = [&](Type ty) -> utils::SparseBitSet& {
    return held.try_emplace(ty, allocations_->size()).first->second;
  };
  utils::SparseBitSet reached(allocations_->size());
  std::vector<AllocationIdx> work;
  auto reach = [&](const utils::SparseBitSet& objects) {
    for (AllocationIdx a : objects)
      if (reached.insert(a)) work.push_back(a);
  };
  for (Place p : call.operands) {
    if (!holds_objects(p.ty())) continue;
    utils::SparseBitSet objects = points_to_of(p, &read);
    reach(objects);
    held_by(p.ty()).union_with(objects);
  }
  std::vector<std::pair<MemLocIdx, Type>> fields;
  while (!work.empty()) {
    AllocationIdx a = work.back();
    work.pop_back();
    for (MemLocIdx m : parts_[a]) {
      Type ty = part_type(memlocs_->value(m));
      if (!holds_objects(ty)) continue;
      read.push_back(m);
      // Parts with empty rows are still recorded, so they receive the held objects of their type
      // and `held.at` finds an entry.
      fields.emplace_back(m, ty);
      utils::SparseBitSet& objects = held_by(ty);
      if (!table_[m]) continue;
      reach(*table_[m]);
      objects.union_with(*table_[m]);
    }
  }
  // Rows are grown only after the walk, because the held sets keep growing while it runs.
  for (const auto& [m, ty] : fields)
    if (add_to_row(m, held.at(ty))) grown.push_back(m);
  auto result = held.find(call.dest.ty());
  // When no operand or reached part holds the result's type, nothing flows into the result beyond
  // its own outside objects.
  if (result == held.end()) return;
  for (MemLocIdx m : aliases_of(call.dest, &read))
    if (add_to_row(m, result->second)) grown.push_back(m);
}

// Creates the row on first use; the return value tells whether the union added anything.
bool AndersenAnalysis::add_to_row(MemLocIdx m, const utils::SparseBitSet& set) {
  auto& row = table_[m];
  if (!row) row.emplace(allocations_->size());
  return row->union_with(set);
}

void AndersenAnalysis::log_table() const {
  // Skips building the text when trace logging is off; rows never created are left out.
  if (!log::enabled(target, log::Level::Trace)) return;
  std::string out = "θ = {\n";
  bool first = true;
  for (MemLocIdx m = 0; m < table_.size(); ++m) {
    if (!table_[m]) continue;
    out += (first ? "  " : "\n  ") + std::to_string(m) + " = " + allocations_text(*table_[m]);
    first = false;
  }
  log::write(target, log::Level::Trace, out + "\n}");
}

std::string AndersenAnalysis::allocations_text(const utils::BitSet& set) const {
  return set_text(set, [&](AllocationIdx a) { return allocations_->value(a).text(); });
}

std::string AndersenAnalysis::allocations_text(const utils::SparseBitSet& set) const {
  return set_text(set, [&](AllocationIdx a) { return allocations_->value(a).text(); });
}

std::string AndersenAnalysis::memlocs_text(const utils::BitSet& set) const {
  return set_text(set, [&](MemLocIdx m) { return memlocs_->value(m).text(); });
}

std::string AndersenAnalysis::memlocs_text(const utils::SparseBitSet& set) const {
  return set_text(set, [&](MemLocIdx m) { return memlocs_->value(m).text(); });
}

namespace {

// The dense copy keeps the sparse set's universe size.
utils::BitSet dense(const utils::SparseBitSet& set) {
  utils::BitSet out(set.size());
  for (std::uint32_t i : set)
    out.insert(i);
  return out;
}

// Computes once per place. Later changes to the table are not seen, so it is meant for queries
// after solving.
template <typename Compute>
const utils::SparseBitSet& cached(std::unordered_map<Place, utils::SparseBitSet>& cache,
                                  Place place, Compute compute) {
  auto it = cache.find(place);
  if (it == cache.end()) it = cache.emplace(place, compute(place)).first;
  return it->second;
}

} // namespace

// A path's aliases are its parent's stepped through its last element: the
// uncached paths up to the nearest cached one are computed outwards from it.
const utils::SparseBitSet& AndersenAnalysis::alias_set(Place place) const {
  std::vector<Path> pending;
  Path path = place.path();
  auto it = alias_sets_.find(path);
  for (; it == alias_sets_.end() && !path.empty(); it = alias_sets_.find(path)) {
    pending.push_back(path);
    path = path.parent();
  }
  if (it == alias_sets_.end()) it = alias_sets_.emplace(path, local_aliases(path.local())).first;
  for (; !pending.empty(); pending.pop_back())
    it = alias_sets_.emplace(pending.back(), step(it->second, pending.back().last())).first;
  return it->second;
}

const utils::SparseBitSet& AndersenAnalysis::content_set(Place place) const {
  return cached(content_sets_, place, [&](Place p) { return contents_of(p); });
}

const utils::SparseBitSet& AndersenAnalysis::points_to_set(Place place) const {
  return cached(points_to_sets_, place, [&](Place p) { return points_to_of(p); });
}

utils::SparseBitSet AndersenAnalysis::local_aliases(LocalIdx local) const {
  utils::SparseBitSet out(memlocs_->size());
  out.insert(memlocs_->index({MemLoc::Local{local}}));
  return out;
}

// For each alias and each object in its row, it finds that object's part matching the element's
// index and type. An object with no such part, such as one of another type, contributes nothing.
utils::SparseBitSet AndersenAnalysis::step(const utils::SparseBitSet& aliases,
                                           const ProjectionElem& elem,
                                           std::vector<MemLocIdx>* read) const {
  utils::SparseBitSet next(memlocs_->size());
  const auto* field = std::get_if<ProjectionElem::Field>(&elem.kind);
  for (MemLocIdx m : aliases) {
    if (read) read->push_back(m);
    if (!table_[m]) continue;
    for (AllocationIdx a : *table_[m]) {
      std::optional<MemLocIdx> found =
          field ? memlocs_->find({MemLoc::Field{a, field->index, elem.ty()}})
                : memlocs_->find({MemLoc::Element{a, elem.ty()}});
      if (found) next.insert(*found);
    }
  }
  return next;
}

// Not cached: during solving the rows it walks are still changing.
utils::SparseBitSet AndersenAnalysis::aliases_of(Place place, std::vector<MemLocIdx>* read) const {
  utils::SparseBitSet cur = local_aliases(place.local());
  for (const ProjectionElem& elem : place.projection())
    cur = step(cur, elem, read);
  ORVEL_LOG(target, Trace, "  aliases({}) = {}", to_text(place), memlocs_text(cur));
  return cur;
}

utils::SparseBitSet AndersenAnalysis::points_to_of(Place place,
                                                   std::vector<MemLocIdx>* read) const {
  utils::SparseBitSet out(allocations_->size());
  utils::SparseBitSet computed;
  // Without `read`, the cached alias set is used because the table is final; `computed` keeps the
  // freshly built set alive for the loop.
  for (MemLocIdx m : read ? (computed = aliases_of(place, read)) : alias_set(place)) {
    if (read) read->push_back(m);
    if (table_[m]) out.union_with(*table_[m]);
  }
  ORVEL_LOG(target, Trace, "  points_to({}) = {}", to_text(place), allocations_text(out));
  return out;
}

utils::BitSet AndersenAnalysis::aliases(Place place) const {
  return dense(alias_set(place));
}

utils::BitSet AndersenAnalysis::points_to(Place place) const {
  return dense(points_to_of(place));
}

// Follows the type structure through enumerate_places, which stops at repeated types. It can
// therefore miss objects that reachable_objects would find through the rows.
utils::BitSet AndersenAnalysis::transitive_points_to(Place place) const {
  utils::SparseBitSet out(allocations_->size());
  for (Place p : enumerate_places(*tcx_, place))
    out.union_with(points_to_of(p));
  return dense(out);
}

// Works on its own copy of `reached` and follows the rows of every part of every object it adds.
utils::BitSet AndersenAnalysis::reachable_objects(utils::BitSet reached) const {
  std::vector<AllocationIdx> work(reached.begin(), reached.end());
  while (!work.empty()) {
    AllocationIdx a = work.back();
    work.pop_back();
    for (MemLocIdx m : parts_[a])
      if (table_[m])
        for (AllocationIdx b : *table_[m])
          if (reached.insert(b)) work.push_back(b);
  }
  return reached;
}

// The place's own aliases, plus every part memory location of each object reachable through rows.
// Interface objects add no locations.
utils::SparseBitSet AndersenAnalysis::contents_of(Place place) const {
  utils::SparseBitSet out = alias_set(place);
  utils::SparseBitSet reached = points_to_of(place);
  std::vector<AllocationIdx> work(reached.begin(), reached.end());
  while (!work.empty()) {
    AllocationIdx a = work.back();
    work.pop_back();
    for (MemLocIdx m : parts_[a]) {
      out.insert(m);
      if (table_[m])
        for (AllocationIdx b : *table_[m])
          if (reached.insert(b)) work.push_back(b);
    }
  }
  return out;
}

// An Element location stands for every element of an array object, and the return location is not
// a local, so neither counts as single.
bool AndersenAnalysis::single_object(MemLocIdx m) const {
  const auto& kind = memlocs_->value(m).kind;
  if (const auto* field = std::get_if<MemLoc::Field>(&kind)) return single_[field->alloc];
  return std::holds_alternative<MemLoc::Local>(kind);
}

} // namespace orvel::bc::escape
