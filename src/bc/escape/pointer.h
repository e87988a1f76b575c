// An intra-procedural, flow-insensitive, inclusion-based pointer analysis:
// facts and subset constraints gathered from a whole body and solved to a
// fixpoint. Abstract objects are one per allocation statement and one per
// reference type under each parameter and each call's result, shared by the
// sub-places of that type. Tuple and struct fields and array elements are
// followed; a cast shares its operand's objects.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "bc/types.h"
#include "tir/tcx.h"
#include "utils/bit_set.h"
#include "utils/indexed_domain.h"
#include "utils/sparse_bit_set.h"

namespace orvel::bc::escape {

// The object that a part (a field, or the elements) of an object made outside
// the function holds there: the last step of a path from the root place. The
// path is kept as steps so that a deep one costs one step per object.
struct OutsidePart {
  struct Step {
    std::shared_ptr<const Step> parent; // null under the root's own object
    Place root;
    ProjectionElem elem;
    Type ty;
    bool under_array; // some step is an array element
  };
  std::shared_ptr<const Step> last;
  friend bool operator==(const OutsidePart&, const OutsidePart&) = default;
  // The first sub-place of the root that the object stands for, built on
  // demand (its projection is as long as the path).
  Place place() const;
};

// Where an allocation comes from: the allocation statement at a location, or
// the object a parameter (or a call's result) points to on entry (after the
// call), or one that a part of such an object holds.
struct AllocationLoc {
  std::variant<Location, Place, OutsidePart> kind;
  friend bool operator==(const AllocationLoc&, const AllocationLoc&) = default;
  // The type of an object made outside the function.
  std::optional<Type> outside_type() const;
  std::string text() const;
  std::string debug() const;
};

// Fixed: the field types of a tuple or struct (empty for an interface);
// Varying: the element type of an array.
struct AllocationSize {
  struct Fixed {
    std::vector<Type> fields;
    friend bool operator==(const Fixed&, const Fixed&) = default;
  };
  struct Varying {
    Type elem;
    friend bool operator==(const Varying&, const Varying&) = default;
  };
  std::variant<Fixed, Varying> kind;

  static AllocationSize from_type(const tir::Tcx& tcx, Type ty);
  friend bool operator==(const AllocationSize&, const AllocationSize&) = default;
  std::string debug() const;
};

struct Allocation {
  AllocationLoc loc;
  AllocationSize size;
  friend bool operator==(const Allocation&, const Allocation&) = default;
  std::string text() const { return loc.text(); }
  std::string debug() const;
};

struct AllocationHash {
  std::size_t operator()(const Allocation& a) const noexcept;
};

using AllocationIdx = std::uint32_t;
using AllocationDomain = utils::IndexedDomain<Allocation, AllocationIdx, AllocationHash>;

// "a" followed by the index.
std::string allocation_idx_text(AllocationIdx idx);

// An abstract memory location.
struct MemLoc {
  struct Local {
    LocalIdx local;
    friend bool operator==(const Local&, const Local&) = default;
  };
  struct Field {
    AllocationIdx alloc;
    std::uint64_t index;
    Type ty;
    friend bool operator==(const Field&, const Field&) = default;
  };
  // Every element of an array object at once.
  struct Element {
    AllocationIdx alloc;
    Type ty;
    friend bool operator==(const Element&, const Element&) = default;
  };
  struct Return {
    friend bool operator==(const Return&, const Return&) = default;
  };
  std::variant<Local, Field, Element, Return> kind;
  friend bool operator==(const MemLoc&, const MemLoc&) = default;
  std::string text() const;
};

struct MemLocHash {
  std::size_t operator()(const MemLoc& m) const noexcept;
};

using MemLocIdx = std::uint32_t;
using MemLocDomain = utils::IndexedDomain<MemLoc, MemLocIdx, MemLocHash>;

// Tuple, Array, Struct and Interface types.
bool is_reference_kind(Type ty);
// Types whose values may reach objects: references and function values.
bool holds_objects(Type ty);

// The place followed by its sub-places in depth-first pre-order: tuple and
// struct fields, and one element (index 0) standing for every array element.
// The walk ends at an interface place and at a place whose type is that of a
// place listed before it; `opaque`, when given, gets a flag per place telling
// which of them hold contents that are not listed.
std::vector<Place> enumerate_places(const tir::Tcx& tcx, Place place,
                                    std::vector<bool>* opaque = nullptr);

// A call: the callee may store any object its operands reach into any field
// they reach that holds values of that object's type, and its result may be
// any object of its type they reach.
struct CallEffect {
  std::vector<Place> operands;
  Place dest;
};

// Pairs of parameter sub-places whose objects are one and the same object of
// the caller, in ascending order.
using Sharing = std::vector<std::pair<Place, Place>>;

class AndersenAnalysis {
public:
  // With `sharing`, each place of a pair may point to the other's object as
  // well as to its own.
  static AndersenAnalysis compute(const tir::Tcx& tcx, const Function& function,
                                  const Sharing& sharing = {});

  // The memory locations `place` may denote; for a place whose projection
  // does not fit some of the objects it may reach, those of the others.
  utils::BitSet aliases(Place place) const;
  // The allocations the value of `place` may point to.
  utils::BitSet points_to(Place place) const;
  // The allocations reachable from `place` through its type structure.
  utils::BitSet transitive_points_to(Place place) const;
  // Every object reachable from `reached` through the solved rows of their
  // fields and elements, `reached` included.
  utils::BitSet reachable_objects(utils::BitSet reached) const;
  // `aliases`, `points_to` and the contents (the memory locations of `place`
  // and of every object reachable from it) as sparse sets, each computed once
  // per place.
  const utils::SparseBitSet& alias_set(Place place) const;
  const utils::SparseBitSet& content_set(Place place) const;
  const utils::SparseBitSet& points_to_set(Place place) const;
  // Whether `m` stands for one object of a run of the function: a local, or a
  // field of an object made once (not by an allocation statement inside a
  // loop, not a parameter object reached through an array element).
  bool single_object(MemLocIdx m) const;

  const AllocationDomain& allocations() const { return *allocations_; }
  const MemLocDomain& memlocs() const { return *memlocs_; }

  // "{" the texts of the members joined by ", " "}".
  std::string allocations_text(const utils::BitSet& set) const;
  std::string allocations_text(const utils::SparseBitSet& set) const;
  std::string memlocs_text(const utils::BitSet& set) const;
  std::string memlocs_text(const utils::SparseBitSet& set) const;

private:
  void solve(const std::vector<std::pair<Place, AllocationIdx>>& members,
             const std::vector<std::pair<Place, Place>>& subsets,
             const std::vector<CallEffect>& calls);
  // Applies one call's effect; `read` and `grown` get the memory locations
  // whose rows it read and grew.
  void apply_call(const CallEffect& call, std::vector<MemLocIdx>& read,
                  std::vector<MemLocIdx>& grown);
  // Whether the row grew.
  bool add_to_row(MemLocIdx m, const utils::SparseBitSet& set);
  void log_table() const;
  // The memory location of `local`, alone.
  utils::SparseBitSet local_aliases(LocalIdx local) const;
  // The memory locations reached from `aliases` through `elem`.
  utils::SparseBitSet step(const utils::SparseBitSet& aliases, const ProjectionElem& elem,
                           std::vector<MemLocIdx>* read = nullptr) const;
  // Computed from the rows as they are (during solving). `read`, when
  // given, gets the memory locations whose rows were read.
  utils::SparseBitSet aliases_of(Place place, std::vector<MemLocIdx>* read) const;
  utils::SparseBitSet points_to_of(Place place, std::vector<MemLocIdx>* read = nullptr) const;
  utils::SparseBitSet contents_of(Place place) const;

  utils::DomainRef<AllocationDomain> allocations_;
  utils::DomainRef<MemLocDomain> memlocs_;
  std::vector<std::optional<utils::SparseBitSet>> table_; // by MemLocIdx
  std::vector<std::vector<MemLocIdx>> parts_;             // by AllocationIdx: fields, elements
  std::vector<bool> single_;                              // by AllocationIdx
  mutable std::unordered_map<Path, utils::SparseBitSet> alias_sets_;
  mutable std::unordered_map<Place, utils::SparseBitSet> content_sets_, points_to_sets_;
  const tir::Tcx* tcx_ = nullptr;
};

} // namespace orvel::bc::escape
