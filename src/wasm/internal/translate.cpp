// Runs after validation: operand heights, branch targets and types are known
// and trusted; a mismatch here is a broken invariant of the layer.
//
// Instructions are kept as records (a code and its operands, as the table in
// code.h lists them) until the whole function is translated: a fusion
// replaces or changes records, and jumps may be threaded into returns until
// the end. Encoding then writes each record's handler word and operands,
// branch targets resolved from labels to offsets.
#include "wasm/internal/translate.h"

#include "wasm/internal/interp.h"
#include "wasm/internal/walk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

namespace orvel::wasm {
namespace {

constexpr size_t kNone = SIZE_MAX;
constexpr uint32_t kNoLabel = UINT32_MAX;

// An instruction not yet encoded, its operands in the order of its operand
// string. Its branch target operand names a label.
struct Record {
  Code code;
  std::array<int32_t, kMaxOperands> ops{};
  int32_t fields = 0; // StructNew: its first field slot in Translator::fields_

  int32_t& operator[](Arg a) { return ops[operand(code, a)]; }
  int32_t operator[](Arg a) const { return ops[operand(code, a)]; }
  // The two words of type operand `a`.
  std::pair<int32_t, int32_t> type(Arg a) const {
    return {ops[operand(code, a)], ops[operand(code, a) + 1]};
  }
  void set_type(Arg a, std::pair<int32_t, int32_t> words) {
    ops[operand(code, a)] = words.first;
    ops[operand(code, a) + 1] = words.second;
  }
};

// Where the value of an operand-stack position is: in its own slot, still in
// a local (a pending local.get), or a constant not yet written anywhere.
struct Entry {
  enum Kind : uint8_t { Temp, Local, Const } kind = Temp;
  uint32_t slot = 0;
  int32_t imm = 0;
};

// What the translator keeps of a block, loop or if.
struct Labels {
  uint32_t label = kNoLabel;      // loop: its start; otherwise its end
  uint32_t else_label = kNoLabel; // if: its else arm, until placed
  size_t assigned_mark = 0;       // the locals set before it, in Translator::assigned_
  // Of the others, those set on every path to its end found so far.
  std::optional<std::vector<uint32_t>> exit_sets{};
};
using Ctl = Control<Labels>;

class Translator : Walker<Translator, Labels> {
  friend class Walker<Translator, Labels>;

public:
  Translator(const Module& module, const Function& func, std::map<const DefType*, int32_t>& pools,
             CompiledModule& out)
      : Walker(func), module_(module), pools_(pools), out_(out) {
    code_.num_params = uint32_t(func.type->params.size());
    code_.num_locals = uint32_t(func.locals.size());
    // One more slot: a call at the full height still has its base (where a
    // result arrives) within the frame.
    code_.frame_size = code_.num_locals + func.max_height + 1;
    set_.resize(code_.num_locals);
    read_unset_.resize(code_.num_locals);
    records_.reserve(func.code.size()); // about one record per instruction
  }

  CompiledFunc run() {
    walk();
    pair_reads();
    thread_jumps();
    encode();
    for (uint32_t i = code_.num_params; i < code_.num_locals; ++i)
      if (read_unset_[i]) code_.zeroed.push_back(i);
    return std::move(code_);
  }

private:
  uint32_t temp(size_t pos) const { return code_.num_locals + uint32_t(pos); }
  size_t height() const { return stack_.size(); }
  size_t top(size_t n = 1) const { return stack_.size() - n; }

  // Appends an instruction with `ops` in the order of its operand string;
  // a following local.set may redirect its dst.
  void emit(Code c, std::initializer_list<int32_t> ops) {
    if (ops.size() != operand_count(c))
      fail("translate: an operand count that the table does not give");
    Record r{c};
    std::ranges::copy(ops, r.ops.begin());
    emit(r);
  }
  void emit(const Record& r) {
    records_.push_back(r);
    pending_ = std::min<size_t>(pending_ + 1, 2);
    dst_ = info(r.code).has(Arg::dst) ? int(operand(r.code, Arg::dst)) : -1;
  }
  // A fusion: the last instruction becomes `c` with `ops`.
  void replace_last(Code c, std::initializer_list<int32_t> ops) {
    records_.pop_back();
    --pending_;
    emit(c, ops);
  }
  void replace_last(const Record& r) {
    records_.pop_back();
    --pending_;
    emit(r);
  }
  Record& last() { return records_.back(); }
  size_t last_at() const { return records_.size() - 1; }

  static int32_t& target_of(Record& r) { return r.ops[size_t(info(r.code).target)]; }

  // A label at record `at` (kNoLabel: placed later).
  uint32_t new_label(uint32_t at = kNoLabel) {
    labels_.push_back(at);
    return uint32_t(labels_.size() - 1);
  }
  // Places `label` here: nothing before it fuses with what follows.
  void place_label(uint32_t label) {
    labels_[label] = uint32_t(records_.size());
    pending_ = 0;
    dst_ = -1;
    field_reads_[0] = field_reads_[1] = kNone;
  }

  void materialize(size_t pos) {
    Entry& e = stack_[pos];
    if (e.kind == Entry::Temp) return;
    move_to(pos, temp(pos));
    e = {Entry::Temp, temp(pos), 0};
  }
  void materialize_all() {
    for (size_t pos = 0; pos < stack_.size(); ++pos)
      materialize(pos);
  }
  void materialize_range(size_t from) {
    for (size_t pos = from; pos < stack_.size(); ++pos)
      materialize(pos);
  }

  // Writes the value of `pos` into `dst` without changing where the abstract
  // stack says it is (the copy may sit on one path only).
  void move_to(size_t pos, uint32_t dst) {
    const Entry& e = stack_[pos];
    if (e.kind == Entry::Const)
      emit(Code::Const32, {e.imm, int32_t(dst)});
    else if (e.slot != dst)
      emit(Code::Copy, {int32_t(e.slot), int32_t(dst)});
  }

  // The slot holding `pos`'s value (constants are written to their slot).
  int32_t src(size_t pos) {
    if (stack_[pos].kind == Entry::Const) materialize(pos);
    return int32_t(stack_[pos].slot);
  }

  void pop(size_t n = 1) { stack_.resize(stack_.size() - n); }
  int32_t push_temp() {
    uint32_t slot = temp(stack_.size());
    stack_.push_back({Entry::Temp, slot, 0});
    return int32_t(slot);
  }

  int32_t pool(const DefType* type) {
    auto [it, fresh] = pools_.try_emplace(type, int32_t(out_.pool.size()));
    if (fresh) out_.pool.push_back(layout_of(type));
    return it->second;
  }

  bool lower_entries_in_place() const {
    for (size_t pos = 0; pos + 1 < stack_.size(); ++pos)
      if (stack_[pos].kind != Entry::Temp) return false;
    return true;
  }

  void emit_return(uint8_t arity) {
    if (arity && stack_[top()].kind != Entry::Const && stack_[top()].slot != 0) {
      auto value = int32_t(stack_[top()].slot);
      if (last_copy() && last()[Arg::dst] == value) {
        replace_last(Code::ReturnValue, {last()[Arg::src]}); // returns the copy's source
        return;
      }
      emit(Code::ReturnValue, {value});
      return;
    }
    if (arity) move_to(top(), 0);
    emit(Code::Return, {});
  }

  // Whether the last instruction is a Copy that nothing jumps past.
  bool last_copy() const { return pending_ > 0 && records_.back().code == Code::Copy; }

  // Emits a jump to the label of `c`.
  void jump(Code code, std::initializer_list<int32_t> ops, Ctl& c) {
    size_t copy = last_copy() ? last_at() : kNone;
    emit(code, ops);
    if (code == Code::Br) jumps_.push_back({last_at(), copy});
    set_target(c);
  }

  // A jump to a return of a value returns that value itself; a copy to that
  // value right before the jump returns the copy's source, the jump staying
  // after a Return that nothing reaches.
  void thread_jumps() {
    std::vector<size_t> returns; // the jumps that a Return goes before
    for (auto [at, copy] : jumps_) {
      uint32_t target = labels_[size_t(target_of(records_[at]))];
      if (target >= records_.size() || records_[target].code != Code::ReturnValue) continue;
      int32_t value = records_[target][Arg::value];
      if (copy != kNone && records_[copy][Arg::dst] == value) {
        records_[copy] = {Code::ReturnValue, {records_[copy][Arg::src]}};
        returns.push_back(at);
      } else {
        records_[at] = {Code::ReturnValue, {value}};
      }
    }
    if (returns.empty()) return;
    std::vector<Record> records;
    records.reserve(records_.size() + returns.size());
    auto next = returns.begin();
    for (size_t at = 0; at < records_.size(); ++at) {
      if (next != returns.end() && *next == at) {
        records.push_back({Code::Return});
        ++next;
      }
      records.push_back(records_[at]);
    }
    records_ = std::move(records);
    for (uint32_t& at : labels_)
      if (at != kNoLabel) at += uint32_t(std::ranges::upper_bound(returns, at) - returns.begin());
  }

  bool live() const { return live_; }

  void branch(const Instr& in, Ctl* target) {
    if (!target) {
      emit_return(in.arity);
    } else {
      Ctl& c = *target;
      if (in.arity && c.op != Op::Loop) move_to(top(), temp(c.base));
      if (c.op == Op::Loop) repeat_loop_test(c);
      jump(Code::Br, {0}, c);
    }
    live_ = false;
  }

  void branch_if(const Instr& in, Ctl* target) {
    size_t cond = top();
    bool to_loop = target && target->op == Op::Loop;
    bool carries = in.arity && !to_loop;
    bool in_place = !carries || (target && stack_[top(2)].kind == Entry::Temp &&
                                 stack_[top(2)].slot == temp(target->base));
    if (target && in_place) {
      Ctl& c = *target;
      if (fuse_compare(false))
        set_target(c);
      else
        jump(Code::BrIfNz, {src(cond), 0}, c);
      pop();
      return;
    }
    uint32_t skip = new_label();
    emit(Code::BrIfZ, {src(cond), int32_t(skip)});
    pop();
    if (!target) {
      emit_return(in.arity);
    } else {
      Ctl& c = *target;
      move_to(top(), temp(c.base));
      jump(Code::Br, {0}, c);
    }
    place_label(skip);
  }

  // A compare or i32.eqz whose result only feeds the branch being emitted
  // becomes a conditional branch (taken when the compare fails, with
  // `negate`), its result operand the target. Returns whether it did.
  bool fuse_compare(bool negate) {
    if (!is_last_result(top())) return false;
    const Record& compare = last();
    bool eqz = compare.code == Code::I32Eqz;
    Code fused = eqz ? negate ? Code::BrIfNz : Code::BrIfZ
                     : branch_of(negate ? negated(compare.code) : compare.code);
    if (fused == Code::Count) return false;
    Record branch{fused};
    if (eqz) {
      branch[Arg::cond] = compare[Arg::src];
    } else {
      branch[Arg::lhs] = compare[Arg::lhs];
      branch[Arg::rhs] = compare[Arg::rhs];
    }
    replace_last(branch);
    fuse_step(fused);
    return true;
  }

  // A branch back to a loop whose first instruction is a conditional branch
  // (a while loop's test) first repeats that test, going on into the loop
  // body when the loop would: one dispatch instead of two or three. The
  // test's slots hold here what they hold at the loop's start.
  void repeat_loop_test(const Ctl& loop) {
    size_t head = labels_[loop.data.label];
    if (head + 1 >= records_.size()) return; // no test, or no body after it
    Code inverse = inverse_branch(records_[head].code);
    if (inverse == Code::Count) return;
    Record repeat = records_[head]; // the same operands, taken the other way
    repeat.code = inverse;
    emit(repeat);
    fuse_step(inverse);
    target_of(last()) = int32_t(new_label(uint32_t(head + 1)));
    loop_labels_.push_back({uint32_t(target_of(last())), loop.opener, loop.base});
  }

  // `x := x + k` right before a compare-and-branch on x becomes one
  // instruction that steps and branches (the end of a counting loop).
  void fuse_step(Code branch) {
    if (pending_ < 2) return;
    const Record& add = records_[last_at() - 1];
    if (add.code != Code::I32AddImm) return;
    Code fused = step_form(branch);
    if (fused == Code::Count) return;
    int32_t x = add[Arg::lhs];
    if (add[Arg::dst] != x || last()[Arg::lhs] != x) return;
    Record step{fused};
    step[Arg::lhs] = x;
    step[Arg::step] = add[Arg::rhs];
    step[Arg::rhs] = last()[Arg::rhs];
    records_.pop_back();
    --pending_;
    replace_last(step);
  }

  // The last instruction branches to the label of `c`.
  void set_target(Ctl& c) {
    target_of(last()) = int32_t(c.data.label);
    if (c.op != Op::Loop) reach_end(c);
  }

  void local_set(uint32_t local, bool tee) {
    size_t pos = top();
    bool pending_elsewhere = false;
    for (size_t p = 0; p < pos; ++p)
      if (stack_[p].kind == Entry::Local && stack_[p].slot == local) pending_elsewhere = true;
    if (!pending_elsewhere && is_last_result(pos)) {
      last().ops[size_t(dst_)] = int32_t(local); // the producer writes the local directly
      dst_ = -1;
    } else {
      for (size_t p = 0; p < pos; ++p)
        if (stack_[p].kind == Entry::Local && stack_[p].slot == local) materialize(p);
      move_to(pos, local);
    }
    pop();
    if (tee) stack_.push_back({Entry::Local, local, 0});
  }

  // The callee's frame starts at the first argument's slot (`base`); its
  // results come back in the slots from there on, a single one in the slot
  // named by the call's last operand, which a local.set may redirect.
  // The call pops `operands` entries.
  void call(Code c, int32_t a, int32_t base, size_t operands, size_t num_results) {
    pop(operands);
    emit(c, {a, base, base});
    if (num_results != 1) dst_ = -1;
    for (size_t i = 0; i < num_results; ++i)
      push_temp();
  }

  // A call_ref of `k` parameters. A callee just read from a field and cast to
  // its non-null type is called from there; when the first argument was read
  // from another field of the same object with nothing in between that could
  // fail, have an effect or see the difference, that read is part of the call
  // too (a closure's environment).
  void call_ref(size_t k, size_t num_results) {
    int32_t base = int32_t(temp(top(k + 1)));
    if (!is_last_result(top()) || last().code != Code::StructGetCast || last()[Arg::nullable]) {
      materialize_range(top(k + 1));
      call(Code::CallRef, int32_t(temp(top())), base, k + 1, num_results);
      return;
    }
    const Record callee = last();
    int32_t obj = callee[Arg::obj], field = callee[Arg::field];
    // The read before the callee's, when that is the last one.
    size_t env = field_reads_[field_reads_[1] == last_at() ? 0 : 1];
    records_.pop_back();
    forget_field_reads(records_.size());
    --pending_;
    dst_ = -1;
    pop(); // the callee
    materialize_range(top(k));
    pop(k);
    Record call{Code::CallField};
    if (env != kNone && env < records_.size() && records_[env].code == Code::StructGet &&
        records_[env][Arg::obj] == obj && records_[env][Arg::dst] == base &&
        only_pure_between(env + 1, obj, base)) {
      call.code = Code::CallClosure;
      call[Arg::env] = records_[env][Arg::field];
      records_.erase(records_.begin() + std::ptrdiff_t(env));
      forget_field_reads(env);
      pending_ = 0;
    }
    call[Arg::obj] = obj;
    call[Arg::field] = field;
    call.set_type(Arg::type, callee.type(Arg::type));
    call[Arg::frame] = call[Arg::dst] = base;
    emit(call);
    if (num_results != 1) dst_ = -1;
    for (size_t i = 0; i < num_results; ++i)
      push_temp();
  }

  // Forgets the field reads recorded from record `from` on, which a fusion
  // has removed or moved.
  void forget_field_reads(size_t from) {
    for (size_t& read : field_reads_)
      if (read != kNone && read >= from) read = kNone;
  }

  // Whether the instructions from record `from` on can neither fail nor have
  // an effect beyond their destinations, and none names `a` or `b`.
  bool only_pure_between(size_t from, int32_t a, int32_t b) const {
    for (size_t at = from; at < records_.size(); ++at) {
      const Record& r = records_[at];
      if (!(info(r.code).flags & kPure)) return false;
      for (size_t k = 0; k < operand_count(r.code); ++k)
        if (r.ops[k] == a || r.ops[k] == b) return false;
    }
    return true;
  }

  void binop(Code ss, Code si) {
    size_t a = top(2), b = top();
    int32_t dst = int32_t(temp(a));
    if (stack_[b].kind == Entry::Const && si != ss) {
      int32_t imm = stack_[b].imm;
      if (ss == Code::I32Sub) imm = int32_t(0u - uint32_t(imm)); // x + -k, see imm_form
      int32_t sa = src(a);
      pop(2);
      push_temp();
      emit(si, {sa, imm, dst});
      return;
    }
    if (chain(ss, b, a)) return;
    int32_t sa = src(a), sb = src(b);
    pop(2);
    push_temp();
    emit(ss, {sa, sb, dst});
  }

  // When stack position `inner` holds the result of the last instruction,
  // an arithmetic operator, and `outer` can take it straight from there as
  // its second operand, the two become one instruction over `other`.
  // Returns whether it did.
  bool chain(Code outer, size_t inner, size_t other) {
    if (!is_last_result(inner) || stack_[other].kind == Entry::Const) return false;
    Code fused = chain_of(outer, last().code);
    if (fused == Code::Count) return false;
    int32_t c = src(other);
    int32_t dst = int32_t(temp(top(2)));
    pop(2);
    push_temp();
    Record r{fused};
    r[Arg::lhs] = last()[Arg::lhs];
    r[Arg::rhs] = last()[Arg::rhs];
    r[Arg::acc] = c;
    r[Arg::dst] = dst;
    replace_last(r);
    return true;
  }

  void unop(Code c) {
    int32_t sa = src(top());
    pop();
    emit(c, {sa, push_temp()});
  }

  // A cast to a defined type compares the object's type with it; right after
  // a struct.get or array.get of the value it is part of that instruction.
  void ref_cast_exact(const DefType* type, bool nullable) {
    auto bits = std::bit_cast<uint64_t>(type);
    auto lo = int32_t(uint32_t(bits)), hi = int32_t(uint32_t(bits >> 32));
    Code fused = is_last_result(top()) ? cast_form(last().code) : Code::Count;
    if (fused != Code::Count) {
      const Record& read = last();
      Record r{fused};
      r[Arg::obj] = read[Arg::obj];
      Arg at = info(read.code).has(Arg::field) ? Arg::field : Arg::index;
      r[at] = read[at];
      r[Arg::dst] = read[Arg::dst];
      if (info(read.code).has(Arg::want)) r.set_type(Arg::want, read.type(Arg::want));
      r[Arg::nullable] = int32_t(nullable);
      r.set_type(Arg::type, {lo, hi});
      replace_last(r);
      return;
    }
    int32_t sa = src(top());
    pop();
    emit(nullable ? Code::RefCastTypeNull : Code::RefCastType, {sa, push_temp(), lo, hi});
  }

  // Whether stack position `pos` holds what the last instruction wrote.
  bool is_last_result(size_t pos) const {
    const Entry& e = stack_[pos];
    return dst_ >= 0 && e.kind == Entry::Temp &&
           records_.back().ops[size_t(dst_)] == int32_t(e.slot);
  }

  // Whether the object at stack position `pos` comes from the last
  // instruction, a cast to a defined type that null passes.
  bool reads_cast(size_t pos) const {
    return is_last_result(pos) && records_.back().code == Code::RefCastTypeNull;
  }

  // Emits read `c` (code.h) of `obj`; when `checked` (reads_cast), the read
  // takes the place of the cast and checks the type of its source itself.
  void emit_read(Code c, bool checked, int32_t obj, int32_t operand, int32_t dst) {
    if (!checked) {
      // A later cast may make this read its Cast form.
      Code inner = pending_ > 0 ? last().code : Code::Count;
      bool pairs = pair_of(inner, c) != Code::Count || pair_of(inner, cast_form(c)) != Code::Count;
      if (pairs && last()[Arg::dst] == obj) reads_read_.push_back(last_at());
      emit(c, {obj, operand, dst});
      if (c == Code::StructGet) {
        field_reads_[0] = field_reads_[1];
        field_reads_[1] = last_at();
      }
      return;
    }
    const Record& cast = last();
    auto [lo, hi] = cast.type(Arg::type);
    replace_last(checked_form(c), {cast[Arg::src], operand, dst, lo, hi});
  }

  // The cast reads in reads_read_ that the read right after them still reads
  // from (later fusions may have changed that read) go on into it.
  void pair_reads() {
    for (size_t at : reads_read_) {
      Record& inner = records_[at];
      if (at + 1 >= records_.size()) continue;
      const Record& next = records_[at + 1];
      Code pair = pair_of(inner.code, next.code);
      if (pair != Code::Count && next[Arg::obj] == inner[Arg::dst]) inner.code = pair;
    }
  }

  // The words of record `r`.
  size_t words(const Record& r) const {
    size_t n = 1 + operand_count(r.code);
    return r.code == Code::StructNew ? n + out_.pool[size_t(r[Arg::entry])].count : n;
  }

  // Writes each record as its handler word and operands, a branch target as
  // the offset of its label from the branch's first word.
  void encode() {
    std::vector<uint32_t> at(records_.size() + 1); // where each record starts
    for (size_t i = 0; i < records_.size(); ++i)
      at[i + 1] = at[i] + uint32_t(words(records_[i]));
    const int32_t* handlers = code_handlers();
    code_.code.resize(at.back());
    for (size_t i = 0; i < records_.size(); ++i) {
      const Record& r = records_[i];
      int32_t* word = &code_.code[at[i]];
      word[0] = handlers[size_t(r.code)];
      std::copy_n(r.ops.begin(), operand_count(r.code), word + 1);
      if (int target = info(r.code).target; target >= 0) {
        uint32_t label = labels_[size_t(r.ops[size_t(target)])];
        if (label == kNoLabel) fail("translate: a branch to a label never placed");
        word[1 + target] = int32_t(at[label] - at[i]);
      }
      if (r.code == Code::StructNew)
        std::copy_n(fields_.begin() + r.fields, out_.pool[size_t(r[Arg::entry])].count,
                    word + 1 + operand_count(r.code));
    }
    for (auto [label, instr, height] : loop_labels_)
      code_.loops.push_back({at[labels_[label]], instr, height});
  }

  void ref_test(Code c, ValType target) {
    HeapType h = target.heap();
    if (c == Code::RefCast && h.kind() == HeapKind::Def)
      return ref_cast_exact(h.def(), target.nullable());
    HeapTest test = heap_test(target);
    int32_t entry = h.kind() == HeapKind::Def ? pool(h.def()) : 0;
    int32_t sa = src(top());
    pop();
    emit(c, {sa, push_temp(), int32_t(test), entry});
  }

  void open(const Instr& in, Ctl& c);
  void else_(const Instr& in, Ctl& c);
  void close(const Instr& in, Ctl& c);
  void end_body(const Instr& in) {
    if (live_) emit_return(in.arity);
  }
  void step(const Instr& in);

  // Which locals must start zeroed: those that a local.get may read before
  // any local.set. A local counts as set from a local.set on to the end of
  // the innermost construct around it, and after that construct when every
  // path to its end passes a set: every path to a later read passes one.
  void note_set(uint32_t local) {
    if (set_[local]) return;
    set_[local] = true;
    assigned_.push_back(local);
  }
  void note_read(uint32_t local) {
    if (!set_[local]) read_unset_[local] = true;
  }
  void forget_sets(size_t mark) {
    for (size_t i = mark; i < assigned_.size(); ++i)
      set_[assigned_[i]] = false;
    assigned_.resize(mark);
  }
  // A path from here reaches the end of `c`.
  void reach_end(Ctl& c) {
    Labels& l = c.data;
    if (!l.exit_sets)
      l.exit_sets.emplace(assigned_.begin() + std::ptrdiff_t(l.assigned_mark), assigned_.end());
    else
      std::erase_if(*l.exit_sets, [&](uint32_t local) { return !set_[local]; });
  }
  // Leaving `c`: what every path to its end sets stays set.
  void leave(Ctl& c) {
    forget_sets(c.data.assigned_mark);
    if (c.data.exit_sets)
      for (uint32_t local : *c.data.exit_sets)
        note_set(local);
  }

  const Module& module_;
  std::map<const DefType*, int32_t>& pools_;
  CompiledModule& out_;
  CompiledFunc code_;
  std::vector<Entry> stack_;
  bool live_ = true;
  std::vector<Record> records_;  // the function's instructions so far
  std::vector<int32_t> fields_;  // the field slots of its StructNews
  std::vector<uint32_t> labels_; // by label: the record it is at, or kNoLabel
  // The labels that back-edges jump to, with their loop's instruction index
  // and operand height.
  std::vector<std::array<uint32_t, 3>> loop_labels_;
  // The last records that the next instruction may fuse with: 0 after a
  // label, at most 2.
  size_t pending_ = 0;
  int dst_ = -1; // the last record's operand that a local.set may redirect
  // The Br instructions, each with the Copy right before it (or kNone).
  std::vector<std::pair<size_t, size_t>> jumps_;
  std::vector<size_t> reads_read_; // cast reads whose value the next read reads
  // The last two plain StructGets since the last label, or kNone.
  size_t field_reads_[2] = {kNone, kNone};
  std::vector<bool> set_;          // by local: set on every path to here
  std::vector<uint32_t> assigned_; // the locals in set_, in order of setting
  std::vector<bool> read_unset_;   // by local: read where set_ does not hold
};

void Translator::open(const Instr& in, Ctl& c) {
  if (in.op == Op::If) {
    // A compare feeding the if becomes a branch to the else arm when it
    // fails, unless values below it must first move to their slots.
    c.data.else_label = new_label();
    if (lower_entries_in_place() && fuse_compare(true)) {
      target_of(last()) = int32_t(c.data.else_label);
      pop();
    } else {
      int32_t cond = src(top());
      pop();
      materialize_all();
      emit(Code::BrIfZ, {cond, int32_t(c.data.else_label)});
    }
  } else {
    materialize_all();
  }
  c.data.label = new_label();
  c.data.assigned_mark = assigned_.size();
  if (in.op == Op::Loop) {
    place_label(c.data.label);
    loop_labels_.push_back({c.data.label, c.opener, uint32_t(height())});
  }
}

void Translator::else_(const Instr&, Ctl& c) {
  if (live_) {
    if (c.arity) materialize(top());
    jump(Code::Br, {0}, c);
  }
  place_label(c.data.else_label);
  c.data.else_label = kNoLabel;
  forget_sets(c.data.assigned_mark);
  stack_.resize(c.base);
  live_ = true;
}

void Translator::close(const Instr&, Ctl& c) {
  if (live_ && c.arity) materialize(top());
  if (live_) reach_end(c);
  if (c.data.else_label != kNoLabel) {
    place_label(c.data.else_label); // the missing else arm ends here too
    c.data.exit_sets.emplace();     // the path around it sets nothing
  }
  if (c.op != Op::Loop)
    place_label(c.data.label);
  else
    dst_ = -1;
  stack_.resize(c.base);
  for (uint8_t i = 0; i < c.arity; ++i)
    push_temp();
  leave(c);
  live_ = c.data.exit_sets.has_value(); // whether any path reaches the end
}

void Translator::step(const Instr& in) {
  switch (in.op) {
  case Op::Unreachable:
    emit(Code::Unreachable, {});
    live_ = false;
    break;
  case Op::Nop:
    break;
  ORVEL_WASM_WALKED_CASES:
    fail("translate: a construct that the walk hands over");
  case Op::Return:
    emit_return(in.arity);
    live_ = false;
    break;
  case Op::Call: {
    const DefType* t = module_.func_type(in.func());
    size_t k = t->params.size();
    materialize_range(top(k));
    int32_t base = int32_t(temp(top(k)));
    call(Code::Call, out_.position(in.func()), base, k, t->results.size());
    break;
  }
  case Op::CallRef: {
    const DefType* t = in.type.def();
    call_ref(t->params.size(), t->results.size());
    break;
  }
  case Op::Drop: pop(); break;
  case Op::Select:
  case Op::SelectT: {
    size_t a = top(3);
    int32_t sa = src(a), sb = src(top(2)), sc = src(top());
    pop(3);
    emit(Code::Select, {sa, sb, sc, push_temp()});
    break;
  }
  case Op::LocalGet:
    note_read(in.local());
    stack_.push_back({Entry::Local, in.local(), 0});
    break;
  case Op::LocalSet:
    local_set(in.local(), false);
    note_set(in.local());
    break;
  case Op::LocalTee:
    local_set(in.local(), true);
    note_set(in.local());
    break;
  case Op::I32Load:
  case Op::I32Load8S:
  case Op::I32Load8U: {
    Code c = in.op == Op::I32Load     ? Code::Load
             : in.op == Op::I32Load8S ? Code::Load8S
                                      : Code::Load8U;
    int32_t addr = src(top());
    pop();
    emit(c, {addr, int32_t(in.offset()), push_temp()});
    break;
  }
  case Op::I32Store:
  case Op::I32Store8: {
    int32_t addr = src(top(2)), val = src(top());
    pop(2);
    emit(in.op == Op::I32Store ? Code::Store : Code::Store8, {addr, val, int32_t(in.offset())});
    break;
  }
  case Op::MemorySize: emit(Code::MemorySize, {push_temp()}); break;
  case Op::MemoryGrow: unop(Code::MemoryGrow); break;
  case Op::I32Const: stack_.push_back({Entry::Const, 0, in.i32()}); break;
  case Op::F32Const: stack_.push_back({Entry::Const, 0, int32_t(in.f32_bits())}); break;
#define ORVEL_BINOP(name, expr)                                                                    \
  case Op::name: binop(Code::name, imm_form(Code::name)); break;
    ORVEL_WASM_I32_BINOPS(ORVEL_BINOP)
#undef ORVEL_BINOP
  case Op::I32DivS: binop(Code::I32DivS, Code::I32DivS); break;
  case Op::I32DivU: binop(Code::I32DivU, Code::I32DivU); break;
  case Op::I32RemS: binop(Code::I32RemS, Code::I32RemS); break;
  case Op::I32RemU: binop(Code::I32RemU, Code::I32RemU); break;
#define ORVEL_UNOP(name, ...)                                                                      \
  case Op::name: unop(Code::name); break;
    ORVEL_WASM_I32_UNOPS(ORVEL_UNOP)
    ORVEL_WASM_NUM_UNOPS(ORVEL_UNOP)
#undef ORVEL_UNOP
#define ORVEL_F32(name, ...)                                                                       \
  case Op::name: binop(Code::name, Code::name##Imm); break;
    ORVEL_WASM_F32_BINOPS(ORVEL_F32)
#undef ORVEL_F32
  case Op::I32TruncF32S: unop(Code::I32TruncF32S); break;
  case Op::I32TruncF32U: unop(Code::I32TruncF32U); break;
  case Op::I32ReinterpretF32:
  case Op::F32ReinterpretI32: break; // the same bits in the same slot
  case Op::RefNull: emit(Code::ConstNull, {push_temp()}); break;
  case Op::RefIsNull: unop(Code::RefIsNull); break;
  case Op::RefFunc: emit(Code::RefFunc, {out_.position(in.func()), push_temp()}); break;
  case Op::RefEq: binop(Code::RefEq, Code::RefEq); break;
  case Op::RefAsNonNull: unop(Code::RefAsNonNull); break;
  case Op::RefTest:
  case Op::RefTestNull: ref_test(Code::RefTest, in.type); break;
  case Op::RefCast:
  case Op::RefCastNull: ref_test(Code::RefCast, in.type); break;
  case Op::StructNew: {
    const DefType* t = in.type.def();
    size_t n = t->fields.size();
    auto first = int32_t(fields_.size());
    for (size_t pos = top(n); pos < height(); ++pos)
      fields_.push_back(src(pos));
    pop(n);
    emit(Code::StructNew, {pool(t), push_temp()});
    last().fields = first;
    break;
  }
  case Op::StructNewDefault:
    emit(Code::StructNewDefault, {pool(in.type.def()), push_temp()});
    break;
  case Op::StructGet:
  case Op::StructGetS:
  case Op::StructGetU: {
    int32_t bits = packed_bits(in.type.def()->fields[in.field()].storage.packed);
    int32_t obj = src(top());
    if (in.op == Op::StructGet) {
      bool checked = reads_cast(top());
      pop();
      emit_read(Code::StructGet, checked, obj, int32_t(in.field()), push_temp());
      break;
    }
    pop();
    emit(in.op == Op::StructGetS ? Code::StructGetS : Code::StructGetU,
         {obj, int32_t(in.field()), push_temp(), bits});
    break;
  }
  case Op::StructSet: {
    int32_t obj = src(top(2)), val = src(top());
    pop(2);
    emit(Code::StructSet, {obj, int32_t(in.field()), val});
    break;
  }
  case Op::ArrayNew: {
    int32_t init = src(top(2)), len = src(top());
    pop(2);
    emit(Code::ArrayNew, {pool(in.type.def()), init, len, push_temp()});
    break;
  }
  case Op::ArrayNewDefault: {
    int32_t len = src(top());
    pop();
    emit(Code::ArrayNewDefault, {pool(in.type.def()), len, push_temp()});
    break;
  }
  case Op::ArrayNewFixed: {
    size_t n = in.count();
    materialize_range(top(n));
    int32_t base = int32_t(temp(top(n)));
    pop(n);
    emit(Code::ArrayNewFixed, {pool(in.type.def()), base, int32_t(n), push_temp()});
    break;
  }
  case Op::ArrayGet:
  case Op::ArrayGetS:
  case Op::ArrayGetU: {
    uint32_t size = element_size(in.type.def()->element().storage);
    if (in.op == Op::ArrayGet) {
      bool imm = size != 4 && stack_[top()].kind == Entry::Const;
      int32_t arr = src(top(2)), idx = imm ? stack_[top()].imm : src(top());
      Code c = size == 4 ? Code::ArrayGet32 : imm ? Code::ArrayGetImm : Code::ArrayGet;
      bool checked = reads_cast(top(2)) && checked_form(c) != Code::Count;
      pop(2);
      emit_read(c, checked, arr, idx, push_temp());
      break;
    }
    bool sign = in.op == Op::ArrayGetS;
    Code c = size == 1 ? sign ? Code::ArrayGet8S : Code::ArrayGet8U
             : sign    ? Code::ArrayGet16S
                       : Code::ArrayGet16U;
    int32_t arr = src(top(2)), idx = src(top());
    pop(2);
    emit(c, {arr, idx, push_temp()});
    break;
  }
  case Op::ArraySet: {
    uint32_t size = element_size(in.type.def()->element().storage);
    Code c = size == 8   ? Code::ArraySet
             : size == 4 ? Code::ArraySet32
             : size == 2 ? Code::ArraySet16
                         : Code::ArraySet8;
    int32_t arr = src(top(3)), idx = src(top(2)), val = src(top());
    pop(3);
    emit(c, {arr, idx, val});
    break;
  }
  case Op::ArrayLen: unop(Code::ArrayLen); break;
  }
}

// The function indices that `module`'s bodies (dead code included) and
// exports name, ascending.
std::vector<uint32_t> referenced_functions(const Module& module) {
  std::vector<uint32_t> out;
  for (const Function& f : module.functions)
    for (const Instr& in : f.code)
      if (in.op == Op::Call || in.op == Op::RefFunc) out.push_back(in.func());
  for (const Export& e : module.exports)
    if (e.kind == ExternKind::Func) out.push_back(e.index);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

} // namespace

CompiledModule translate(const Module& module) {
  CompiledModule out;
  out.referenced = referenced_functions(module);
  std::map<const DefType*, int32_t> pools;
  out.funcs.reserve(module.functions.size());
  for (const Function& f : module.functions)
    out.funcs.push_back(Translator(module, f, pools, out).run());
  return out;
}

} // namespace orvel::wasm
