#include "interp/decode.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <sstream>

#include "bc/escape/reuse.h"
#include "codegen/host_types.h"
#include "utils/bit_set.h"
#include "utils/panic.h"

namespace orvel::rt {
namespace {

using Structs = std::unordered_map<Symbol, std::vector<Type>>;

// Whether every value of `ty` is the unit value: an empty tuple or struct.
bool is_empty_aggregate(const Structs& structs, Type ty) {
  if (const auto* tuple = ty.as<kind::Tuple>()) return tuple->elems.empty();
  if (const auto* strukt = ty.as<kind::Struct>()) {
    auto it = structs.find(strukt->name);
    return it != structs.end() && it->second.empty();
  }
  return false;
}

std::uint32_t narrow(std::uint64_t index) {
  if (index > UINT32_MAX) panic("decode: index " + std::to_string(index) + " past 32 bits");
  return static_cast<std::uint32_t>(index);
}

// Calls `f` on each local an operand reads: its place's local and those of
// its index operands.
template <typename F> void for_each_read(const bc::Operand& operand, F&& f);
template <typename F> void for_each_read(const bc::Place& place, F&& f) {
  f(place.local());
  for (const auto& elem : place.projection())
    if (const auto* index = elem.as_array_index()) for_each_read(index->index, f);
}
template <typename F> void for_each_read(const bc::Operand& operand, F&& f) {
  if (const auto* place = operand.as_place()) for_each_read(*place, f);
}

// The locals a statement reads, and the one it writes whole (none when it
// writes through a projection).
template <typename F> void for_each_read(const bc::Statement& statement, F&& f) {
  statement.rvalue.for_each_operand([&](const bc::Operand& op) { for_each_read(op, f); });
  if (!statement.place.is_local()) for_each_read(statement.place, f);
}
std::optional<bc::LocalIdx> whole_write(const bc::Statement& statement) {
  if (!statement.place.is_local()) return std::nullopt;
  return statement.place.local();
}

// How often each local is read in the body.
std::vector<std::uint32_t> read_counts(const bc::Function& function) {
  std::vector<std::uint32_t> counts(function.locals->size(), 0);
  auto count = [&](bc::LocalIdx local) {
    if (local < counts.size()) ++counts[local];
  };
  for (const auto& block : function.body.cfg.nodes()) {
    for (const auto& statement : block.statements)
      for_each_read(statement, count);
    if (const auto* operand = block.terminator.operand()) for_each_read(*operand, count);
  }
  return counts;
}

// The most bits the definite-assignment pass keeps; a larger body checks
// every read at run time instead.
constexpr std::uint64_t kMaxAssignmentBits = std::uint64_t{1} << 27;

// For each block, the locals written on every path from the entry to it
// (the parameters at the entry); none when the body is too large to prove.
std::optional<std::vector<utils::BitSet>> definitely_assigned(const bc::Function& function) {
  const auto& body = function.body;
  auto locals = static_cast<std::uint32_t>(function.locals->size());
  if (std::uint64_t{locals} * body.cfg.node_count() > kMaxAssignmentBits) return std::nullopt;
  // Blocks outside the order never run: every read in them counts as proved.
  std::vector<utils::BitSet> in(body.cfg.node_count(), utils::BitSet::full(locals));
  utils::BitSet entry(locals);
  for (bc::LocalIdx i = 0; i < function.num_params && i < locals; ++i)
    entry.insert(i);
  auto out = [&](bc::BasicBlockIdx b) {
    utils::BitSet set = in[b];
    for (const auto& statement : body.data(b).statements)
      if (auto local = whole_write(statement); local && *local < locals) set.insert(*local);
    return set;
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (auto b : body.block_order) {
      utils::BitSet set = b == 0 ? entry : utils::BitSet::full(locals);
      body.cfg.for_each_predecessor(b, [&](bc::BasicBlockIdx p) { set.intersect_with(out(p)); });
      if (set != in[b]) {
        in[b] = std::move(set);
        changed = true;
      }
    }
  }
  return in;
}

// Decodes one function's statements and terminators, block by block.
class Decoder {
public:
  Decoder(const bc::Function& function, const Structs& structs, DecodedBody& out)
      : function_(function), structs_(structs), out_(out),
        locals_(static_cast<std::uint32_t>(function.locals->size())), reads_(read_counts(function)),
        assigned_(definitely_assigned(function)) {}

  void block(bc::BasicBlockIdx b, bc::LocationIdx first, bool ordered,
             const std::vector<bool>& reusable) {
    const auto& block = function_.body.data(b);
    aliases_.clear();
    deferred_.clear();
    looked_up_.clear();
    if (assigned_) {
      known_ = (*assigned_)[b];
    } else {
      known_ = utils::BitSet(locals_);
    }
    auto location = [&](std::size_t i) {
      return ordered ? first + static_cast<bc::LocationIdx>(i) : 0;
    };
    for (std::size_t i = 0; i < block.statements.size(); ++i) {
      begin(location(i));
      const auto& statement = block.statements[i];
      if (deferred_closure(block, i)) continue;
      if (i + 1 == block.statements.size() &&
          compare_and_branch(statement, block.terminator, location(i + 1)))
        return;
      if (unread_unit(statement)) continue;
      if (forwarded_move(block, i)) continue;
      auto site = reusable[i] ? out_.reusing_sites++ : Site::kFreshEntry;
      this->statement(statement, site);
    }
    begin(location(block.statements.size()));
    terminator(block.terminator);
  }

  // The slots after the function's own locals: scratch, then constants.
  void finish() {
    out_.locals = locals_ + scratch_count_;
    for (auto& instr : out_.code)
      for (std::uint32_t* slot : {&instr.d, &instr.a, &instr.b})
        if (*slot >= kConstantBase) *slot = *slot - kConstantBase + out_.locals;
    for (auto& slot : out_.arg_slots)
      if (slot >= kConstantBase) slot = slot - kConstantBase + out_.locals;
  }

  // A block index for a jump to `target`, which the body may lack.
  std::uint32_t target(bc::BasicBlockIdx target) {
    if (target < function_.body.cfg.node_count()) return target;
    missing_.push_back(target);
    return static_cast<std::uint32_t>(function_.body.cfg.node_count() + missing_.size() - 1);
  }
  const std::vector<bc::BasicBlockIdx>& missing() const { return missing_; }

private:
  // Constant slots are numbered from here until finish() places them after
  // the scratch slots.
  static constexpr std::uint32_t kConstantBase = UINT32_MAX / 2;

  void begin(bc::LocationIdx location) {
    location_ = location;
    scratch_used_ = 0;
  }

  Instr& emit(Code code, std::uint32_t d = 0, std::uint32_t a = 0, std::uint32_t b = 0,
              std::uint32_t x = 0) {
    return out_.code.emplace_back(
        Instr{.d = d, .a = a, .b = b, .x = x, .location = location_, .code = code});
  }

  // A scratch slot, unused before in the statement being decoded.
  std::uint32_t scratch() {
    scratch_count_ = std::max(scratch_count_, ++scratch_used_);
    return locals_ + scratch_used_ - 1;
  }

  std::uint32_t constant(wasm::Val value) {
    auto [it, fresh] = constant_slots_.try_emplace(
        {static_cast<int>(value.kind()), value.slot().bits},
        kConstantBase + static_cast<std::uint32_t>(out_.constants.size()));
    if (fresh) out_.constants.push_back(value);
    return it->second;
  }

  // Local `local` as read here: checked first unless proved written.
  std::uint32_t use(bc::LocalIdx local) {
    local = aliased(local);
    if (local >= locals_) panic("decode: no local x" + std::to_string(local));
    if (!known_.contains(local)) {
      out_.checks_presence = true;
      emit(Code::CheckPresent, 0, local);
    }
    return local;
  }
  void wrote(bc::LocalIdx local) {
    if (local < locals_) known_.insert(local);
  }

  // A local read without projection, or a number.
  std::optional<std::uint32_t> direct(const bc::Operand& operand) {
    if (const auto* place = operand.as_place()) {
      if (!place->is_local()) return std::nullopt;
      return use(place->local());
    }
    const auto* c = operand.as_const();
    if (c == nullptr) return std::nullopt;
    if (const auto* b = std::get_if<bool>(&c->value)) return constant(wasm::Val::i32(*b ? 1 : 0));
    if (const auto* i = std::get_if<std::int32_t>(&c->value)) return constant(wasm::Val::i32(*i));
    if (const auto* f = std::get_if<float>(&c->value)) return constant(wasm::Val::f32(*f));
    return std::nullopt;
  }

  // `operand` read into slot `dest`.
  void into(const bc::Operand& operand, std::uint32_t dest) {
    if (auto slot = direct(operand)) {
      emit(Code::Move, dest, *slot);
    } else if (const auto* place = operand.as_place()) {
      read(*place, dest);
    } else if (const auto* f = std::get_if<bc::Operand::Func>(&operand.kind)) {
      emit(Code::Closure, dest, 0, 0, site({.name = f->f}));
    } else {
      out_.texts.push_back(std::get<std::string>(operand.as_const()->value));
      emit(Code::Text, dest, 0, 0, static_cast<std::uint32_t>(out_.texts.size() - 1));
    }
  }

  // `operand` as a local or a constant, read into a scratch slot when it is
  // neither.
  std::uint32_t operand(const bc::Operand& operand) {
    if (auto slot = direct(operand)) return *slot;
    std::uint32_t dest = scratch();
    into(operand, dest);
    return dest;
  }

  // A site reading `operands` in order.
  std::uint32_t site(Site site, std::span<const bc::Operand> operands = {}) {
    std::vector<std::uint32_t> slots;
    for (const auto& operand : operands)
      slots.push_back(this->operand(operand));
    site.args = static_cast<std::uint32_t>(out_.arg_slots.size());
    site.count = static_cast<std::uint32_t>(slots.size());
    out_.arg_slots.insert(out_.arg_slots.end(), slots.begin(), slots.end());
    out_.sites.push_back(std::move(site));
    return static_cast<std::uint32_t>(out_.sites.size() - 1);
  }

  std::uint32_t cache() { return out_.caches++; }

  // The part `elem` of the object in slot `object`, read into `dest`.
  void project(std::uint32_t object, const bc::ProjectionElem& elem, std::uint32_t dest) {
    if (const auto* field = std::get_if<bc::ProjectionElem::Field>(&elem.kind)) {
      emit(Code::Field, dest, object, narrow(field->index), cache());
      return;
    }
    std::uint32_t index = operand(elem.as_array_index()->index);
    emit(Code::Load, dest, object, index, cache());
  }

  // The slot holding the place `local` then `projection`: `local` itself, or
  // a scratch slot it is read into.
  std::uint32_t prefix(bc::LocalIdx local, std::span<const bc::ProjectionElem> projection) {
    std::uint32_t object = use(local);
    for (const auto& elem : projection) {
      std::uint32_t dest = scratch();
      project(object, elem, dest);
      object = dest;
    }
    return object;
  }

  // `place`, which has a projection, read into `dest`.
  void read(const bc::Place& place, std::uint32_t dest) {
    const auto& projection = place.projection();
    std::uint32_t object = prefix(place.local(), {projection.begin(), projection.end() - 1});
    project(object, projection.back(), dest);
  }

  void statement(const bc::Statement& statement, std::uint32_t entry) {
    const bc::Place& place = statement.place;
    const auto& projection = place.projection();
    if (projection.empty()) {
      rvalue(statement, place.local(), entry);
      wrote(place.local());
      return;
    }
    // The value first, then the place it is stored into.
    const auto* operand = std::get_if<bc::Operand>(&statement.rvalue.kind);
    std::uint32_t value;
    if (operand != nullptr) {
      value = this->operand(*operand);
    } else {
      value = scratch();
      rvalue(statement, value, entry);
    }
    std::uint32_t object = prefix(place.local(), {projection.begin(), projection.end() - 1});
    if (const auto* field = std::get_if<bc::ProjectionElem::Field>(&projection.back().kind)) {
      emit(Code::StoreField, object, value, narrow(field->index), out_.write_caches++);
    } else {
      std::uint32_t index = this->operand(projection.back().as_array_index()->index);
      emit(Code::Store, object, value, index, out_.write_caches++);
    }
  }

  void terminator(const bc::Terminator& terminator) {
    if (const auto* jump = std::get_if<bc::Terminator::Jump>(&terminator.kind)) {
      emit(Code::Jump, 0, 0, 0, target(jump->target));
    } else if (const auto* branch = std::get_if<bc::Terminator::CondJump>(&terminator.kind)) {
      std::uint32_t cond = operand(branch->cond);
      emit(Code::Branch, 0, cond, target(branch->false_), target(branch->true_));
    } else {
      const auto& ret = std::get<bc::Terminator::Return>(terminator.kind);
      emit(Code::Return, 0, operand(ret.op));
    }
  }

  // An empty tuple or struct stored into a local nothing reads: nothing to do.
  bool unread_unit(const bc::Statement& statement) const {
    const auto* alloc = std::get_if<bc::Rvalue::Alloc>(&statement.rvalue.kind);
    if (alloc == nullptr || alloc->kind == bc::AllocKind::Array) return false;
    const auto* lit = std::get_if<bc::AllocArgs::Lit>(&alloc->args.kind);
    const auto& place = statement.place;
    return lit != nullptr && lit->ops.empty() && place.is_local() && place.local() < locals_ &&
           reads_[place.local()] == 0;
  }

  // The local read in place of `local`.
  bc::LocalIdx aliased(bc::LocalIdx local) const {
    for (const auto& [copy, source] : aliases_)
      if (copy == local) return source;
    return local;
  }

  // Statement `i` of `block` is `t = u`, a copy of a local proved written
  // into a local read once, by a later statement of the block or its
  // terminator, with no write of `u` between: that read reads `u` instead.
  bool forwarded_move(const bc::BasicBlock& block, std::size_t i) {
    const bc::Statement& move = block.statements[i];
    const auto* operand = std::get_if<bc::Operand>(&move.rvalue.kind);
    const auto* from = operand != nullptr ? operand->as_place() : nullptr;
    if (from == nullptr || !from->is_local() || !read_once(move.place)) return false;
    bc::LocalIdx copy = move.place.local(), source = aliased(from->local());
    if (source == copy || source >= locals_ || !known_.contains(source)) return false;
    bool read = false;
    auto look = [&](bc::LocalIdx local) { read = read || local == copy; };
    for (std::size_t j = i + 1; j < block.statements.size(); ++j) {
      for_each_read(block.statements[j], look);
      if (read) break;
      auto written = whole_write(block.statements[j]);
      if (written == source || written == copy) return false;
    }
    if (!read) {
      if (const auto* operand = block.terminator.operand()) for_each_read(*operand, look);
      if (!read) return false;
    }
    aliases_.emplace_back(copy, source);
    return true;
  }

  // A local written by one statement and read only by the next.
  bool read_once(const bc::Place& place) const {
    return place.is_local() && place.local() < locals_ && reads_[place.local()] == 1;
  }

  // Statement `i` of `block` is `t = closure(f, [])`, and `t` is read once,
  // as the callee of a later statement of the block, with no write of `t`
  // between: no closure is made. With no call between either (so the
  // function map stays as it is), that call becomes a CallNamed of `f`;
  // otherwise the statement stores the function the map holds (FuncOf) and
  // the call calls it (CallFunc), reaching the version the closure would.
  bool deferred_closure(const bc::BasicBlock& block, std::size_t i) {
    const bc::Statement& statement = block.statements[i];
    const auto* made = std::get_if<bc::Rvalue::Closure>(&statement.rvalue.kind);
    if (made == nullptr || !made->env.empty() || !read_once(statement.place)) return false;
    bc::LocalIdx local = statement.place.local();
    bool calls_between = false;
    for (std::size_t j = i + 1; j < block.statements.size(); ++j) {
      const bc::Statement& later = block.statements[j];
      if (whole_write(later) == local) return false;
      const auto* call = std::get_if<bc::Rvalue::Call>(&later.rvalue.kind);
      const auto* callee = call != nullptr ? call->f.as_place() : nullptr;
      if (callee != nullptr && *callee == statement.place) {
        if (calls_between) {
          looked_up_.push_back(local);
          return false;
        }
        deferred_.emplace_back(local, made->f);
        return true;
      }
      calls_between |=
          call != nullptr || std::holds_alternative<bc::Rvalue::MethodCall>(later.rvalue.kind);
    }
    return false;
  }

  // Whether `local` holds a function stored by FuncOf.
  bool looked_up(bc::LocalIdx local) const {
    return std::find(looked_up_.begin(), looked_up_.end(), local) != looked_up_.end();
  }

  // The function of a deferred closure in `callee`, if it holds one.
  std::optional<Symbol> deferred(const bc::Operand& callee) const {
    const auto* place = callee.as_place();
    if (place == nullptr || !place->is_local()) return std::nullopt;
    for (const auto& [local, f] : deferred_)
      if (local == place->local()) return f;
    return std::nullopt;
  }

  // `c = a op b` on ints followed by a branch on `c`, `c` read nowhere else.
  bool compare_and_branch(const bc::Statement& statement, const bc::Terminator& terminator,
                          bc::LocationIdx branch_location) {
    const auto* binop = std::get_if<bc::Rvalue::Binop>(&statement.rvalue.kind);
    const auto* branch = std::get_if<bc::Terminator::CondJump>(&terminator.kind);
    if (binop == nullptr || branch == nullptr || !binop->left.ty().is<kind::Int>() ||
        !read_once(statement.place))
      return false;
    const auto* cond = branch->cond.as_place();
    if (cond == nullptr || !(*cond == statement.place)) return false;
    Code compare = int_code(binop->op);
    if (!has_int_branch(compare)) return false;
    std::uint32_t left = operand(binop->left), right = operand(binop->right);
    begin(branch_location);
    emit(int_branch(compare), target(branch->false_), left, right, target(branch->true_));
    return true;
  }

  // The rvalue of `statement` stored into slot `dest`.
  void rvalue(const bc::Statement& statement, std::uint32_t dest, std::uint32_t entry) {
    std::visit([&](const auto& rvalue) { decode(rvalue, dest, entry, statement.place.ty()); },
               statement.rvalue.kind);
  }

  void decode(const bc::Operand& operand, std::uint32_t dest, std::uint32_t, Type) {
    into(operand, dest);
  }

  void decode(const bc::Rvalue::Cast& cast, std::uint32_t dest, std::uint32_t, Type) {
    Type from = cast.op.ty();
    std::uint32_t value = operand(cast.op);
    if (from.is<kind::Int>() && cast.ty.is<kind::Float>()) {
      emit(Code::IntToFloat, dest, value);
      return;
    }
    const auto* strukt = from.as<kind::Struct>();
    const auto* interface = cast.ty.as<kind::Interface>();
    if (strukt == nullptr || interface == nullptr) {
      std::ostringstream text;
      text << "not implemented: cast " << from << " as " << cast.ty;
      panic(text.str());
    }
    emit(Code::ToInterface, dest, value, 0, site({.name = interface->name, .other = strukt->name}));
  }

  void decode(const bc::Rvalue::Closure& closure, std::uint32_t dest, std::uint32_t, Type) {
    emit(looked_up(dest) ? Code::FuncOf : Code::Closure, dest, 0, 0,
         site({.name = closure.f}, closure.env));
  }

  void decode(const bc::Rvalue::Alloc& alloc, std::uint32_t dest, std::uint32_t entry, Type ty) {
    Site site{.alloc = alloc.kind, .loc = alloc.loc, .entry = entry};
    // Translated for the heap only, where an empty array needs it.
    if (alloc.kind == bc::AllocKind::Array && alloc.loc == bc::AllocLoc::Heap) {
      const auto* array = ty.as<kind::Array>();
      site.empty_elem = array ? translate_ty(array->elem) : REFSTRUCT;
    }
    if (const auto* lit = std::get_if<bc::AllocArgs::Lit>(&alloc.args.kind)) {
      // Every empty tuple or struct is the one unit value, on the stack as well.
      if (lit->ops.empty() && alloc.kind != bc::AllocKind::Array) {
        emit(Code::Move, dest, kConstantBase);
        return;
      }
      emit(Code::Alloc, dest, 0, 0, this->site(std::move(site), lit->ops));
      return;
    }
    const auto& copy = std::get<bc::AllocArgs::Copy>(alloc.args.kind);
    std::uint32_t value = operand(copy.value);
    std::uint32_t len = operand(copy.len);
    emit(Code::AllocCopy, dest, value, len, this->site(std::move(site)));
  }

  void decode(const bc::Rvalue::Binop& binop, std::uint32_t dest, std::uint32_t, Type) {
    std::uint32_t left = operand(binop.left);
    std::uint32_t right = operand(binop.right);
    Type ty = binop.left.ty();
    auto op = static_cast<std::uint32_t>(binop.op);
    if (ty.is<kind::Int>()) {
      emit(int_code(binop.op), dest, left, right);
    } else if (ty.is<kind::Float>()) {
      emit(float_code(binop.op), dest, left, right);
    } else if (ty.is<kind::Bool>()) {
      emit(Code::FlagOp, dest, left, right, op);
    } else if (ty.is<kind::String>()) {
      emit(Code::TextOp, dest, left, right, op);
    } else {
      if (ast::binop_info(binop.op).operands != ast::BinopOperands::Any) unreachable();
      // The unit value is the only value of an empty tuple or struct,
      // whichever tier made the object.
      emit(is_empty_aggregate(structs_, ty) ? Code::UnitSameOp : Code::SameOp, dest, left, right,
           op);
    }
  }

  void decode(const bc::Rvalue::Call& call, std::uint32_t dest, std::uint32_t, Type) {
    if (const auto* f = std::get_if<bc::Operand::Func>(&call.f.kind)) {
      emit(Code::CallNamed, dest, 0, 0, site({.name = f->f}, call.args));
      return;
    }
    if (auto f = deferred(call.f)) {
      emit(Code::CallNamed, dest, 0, 0, site({.name = *f}, call.args));
      return;
    }
    const auto* place = call.f.as_place();
    bool function = place != nullptr && place->is_local() && looked_up(place->local());
    if (function) std::erase(looked_up_, place->local());
    std::uint32_t callee = operand(call.f);
    emit(function ? Code::CallFunc : Code::Call, dest, callee, 0, site({}, call.args));
  }

  void decode(const bc::Rvalue::MethodCall& call, std::uint32_t dest, std::uint32_t, Type) {
    std::uint32_t receiver = operand(call.receiver);
    emit(Code::MethodCall, dest, receiver, 0, site({.method = narrow(call.method)}, call.args));
  }

  const bc::Function& function_;
  const Structs& structs_;
  DecodedBody& out_;
  std::uint32_t locals_;
  std::vector<std::uint32_t> reads_;
  std::optional<std::vector<utils::BitSet>> assigned_;
  utils::BitSet known_; // the locals written on every path to here
  // The slot of each constant in out_.constants, by kind and bits.
  std::map<std::pair<int, std::uint64_t>, std::uint32_t> constant_slots_;
  std::uint32_t scratch_count_ = 0; // the most any statement uses
  std::uint32_t scratch_used_ = 0;  // by the statement being decoded
  bc::LocationIdx location_ = 0;
  std::vector<bc::BasicBlockIdx> missing_;
  // In the block being decoded, the copies of forwarded moves and the locals
  // read in their place.
  std::vector<std::pair<bc::LocalIdx, bc::LocalIdx>> aliases_;
  // In the block being decoded, the locals of deferred closures and their
  // functions.
  std::vector<std::pair<bc::LocalIdx, Symbol>> deferred_;
  // In the block being decoded, the locals of closures replaced by FuncOf.
  std::vector<bc::LocalIdx> looked_up_;
};

// Whether `code` ends its block choosing between two blocks by its operands
// alone: a copy of it can stand in for a jump to it.
bool is_branch(Code code) {
  return code == Code::Branch || code == Code::IntLtBranch || code == Code::IntLeBranch ||
         code == Code::IntGtBranch || code == Code::IntGeBranch || code == Code::IntEqBranch ||
         code == Code::IntNeqBranch;
}

// Makes each block whose code is one Jump start where the jump leads: at the
// first block on its chain of such blocks that does more, or, on a cycle of
// them, at a block of the cycle. Then a jump to a block that starts with a
// branch (a loop's back edge to its test) becomes a copy of the branch.
void thread_jumps(DecodedBody& out) {
  constexpr std::uint32_t kUnresolved = UINT32_MAX, kOnPath = UINT32_MAX - 1;
  std::vector<std::uint32_t> starts(out.blocks.size(), kUnresolved);
  std::vector<std::uint32_t> path;
  for (std::uint32_t b = 0; b < out.blocks.size(); ++b) {
    std::uint32_t at = b;
    while (starts[at] == kUnresolved && out.code[out.blocks[at].start].code == Code::Jump) {
      starts[at] = kOnPath;
      path.push_back(at);
      at = out.code[out.blocks[at].start].x;
    }
    std::uint32_t start = starts[at] < kOnPath ? starts[at] : out.blocks[at].start;
    if (starts[at] == kUnresolved) starts[at] = start;
    for (std::uint32_t on : path)
      starts[on] = start;
    path.clear();
  }
  for (std::uint32_t b = 0; b < out.blocks.size(); ++b)
    out.blocks[b].start = starts[b];
  for (Instr& instr : out.code) {
    if (instr.code != Code::Jump) continue;
    const Instr& target = out.code[out.blocks[instr.x].start];
    if (is_branch(target.code)) instr = target;
  }
}

} // namespace

DecodedBody decode(const bc::Function& function, const Structs& structs, wasm::Val unit,
                   bool threads_jumps) {
  const auto& body = function.body;
  auto reusable = bc::escape::reusable_allocs(function, bc::AllocLoc::Stack);
  DecodedBody out;
  out.constants.push_back(unit);
  out.blocks.resize(body.cfg.node_count());
  Decoder decoder(function, structs, out);
  for (bc::BasicBlockIdx b = 0; b < body.cfg.node_count(); ++b) {
    bool ordered = body.locations->contains({b, 0});
    bc::LocationIdx first = ordered ? body.locations->index({b, 0}) : 0;
    const auto& statements = body.data(b).statements;
    out.blocks[b] = {.start = static_cast<std::uint32_t>(out.code.size()),
                     .first = first,
                     .last = ordered ? first + static_cast<bc::LocationIdx>(statements.size()) : 0};
    decoder.block(b, first, ordered, reusable[b]);
  }
  for (bc::BasicBlockIdx missing : decoder.missing()) {
    out.blocks.push_back({.start = static_cast<std::uint32_t>(out.code.size())});
    out.code.push_back(Instr{.x = missing, .code = Code::NoBlock});
  }
  decoder.finish();
  if (threads_jumps) thread_jumps(out);
  return out;
}

} // namespace orvel::rt
