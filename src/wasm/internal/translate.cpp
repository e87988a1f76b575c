// Runs after validation: operand heights, branch targets and types are known
// and trusted; a mismatch here is a broken invariant of the layer.
#include "wasm/internal/translate.h"

#include "wasm/internal/interp.h"

#include <bit>
#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

namespace orvel::wasm {
namespace {

constexpr size_t kNone = SIZE_MAX;

// Where the value of an operand-stack position is: in its own slot, still in
// a local (a pending local.get), or a constant not yet written anywhere.
struct Entry {
  enum Kind : uint8_t { Temp, Local, Const } kind = Temp;
  uint32_t slot = 0;
  int32_t imm = 0;
};

struct Control {
  Op op;
  uint32_t opener;               // instruction index of the block, loop or if
  uint32_t base;                 // operand height at its start
  uint8_t arity;                 // results
  uint32_t start = 0;            // loop: code offset of its first instruction
  std::vector<size_t> patches{}; // branch-target operands waiting for the end
  size_t else_patch = kNone;     // if: the branch to the else arm
  size_t assigned_mark = 0;      // the locals set before it, in Translator::assigned_
  // Of the others, those set on every path to its end found so far.
  std::optional<std::vector<uint32_t>> exit_sets{};
};

class Translator {
public:
  Translator(const Module& module, const Function& func, std::map<const DefType*, int32_t>& pools,
             CompiledModule& out)
      : module_(module), func_(func), pools_(pools), out_(out) {
    code_.num_params = uint32_t(func.type->params.size());
    code_.num_locals = uint32_t(func.locals.size());
    // One more slot: a call at the full height still has its base (where a
    // result arrives) within the frame.
    code_.frame_size = code_.num_locals + func.max_height + 1;
    set_.resize(code_.num_locals);
    read_unset_.resize(code_.num_locals);
  }

  CompiledFunc run() {
    for (uint32_t i = 0; i < func_.code.size(); ++i) {
      const Instr& in = func_.code[i];
      if (in.dead) continue;
      if (live_ && stack_.size() != in.height) fail("translate: operand height mismatch");
      step(in);
    }
    thread_jumps();
    pair_reads();
    encode();
    for (uint32_t i = code_.num_params; i < code_.num_locals; ++i)
      if (read_unset_[i]) code_.zeroed.push_back(i);
    return std::move(code_);
  }

private:
  uint32_t temp(size_t pos) const { return code_.num_locals + uint32_t(pos); }
  size_t height() const { return stack_.size(); }
  size_t top(size_t n = 1) const { return stack_.size() - n; }

  // Appends an instruction; `dst` is the operand index of the slot it writes
  // when a following local.set may redirect it.
  size_t emit(Code c, std::initializer_list<int32_t> ops, int dst = -1) {
    if (ops.size() != operand_count(c))
      fail("translate: an operand count that the table does not give");
    size_t at = code_.code.size();
    code_.code.push_back(int32_t(c));
    code_.code.insert(code_.code.end(), ops);
    before_last_ = last_;
    before_last_code_ = last_code_;
    last_ = at;
    last_code_ = c;
    last_dst_ = dst < 0 ? kNone : at + 1 + size_t(dst);
    return at;
  }

  void place_label(std::vector<size_t>& patches) {
    for (size_t p : patches)
      code_.code[p] = int32_t(code_.code.size());
    patches.clear();
    ++labels_;
    last_dst_ = kNone;
    last_ = kNone;
    before_last_ = kNone;
  }
  void place_label(size_t patch) {
    std::vector<size_t> one{patch};
    place_label(one);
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
      emit(Code::Const32, {e.imm, int32_t(dst)}, 1);
    else if (e.slot != dst)
      emit(Code::Copy, {int32_t(e.slot), int32_t(dst)}, 1);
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

  Control* target(uint32_t opener) {
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it)
      if (it->opener == opener) return &*it;
    fail("translate: branch to an unknown label");
  }

  bool lower_entries_in_place() const {
    for (size_t pos = 0; pos + 1 < stack_.size(); ++pos)
      if (stack_[pos].kind != Entry::Temp) return false;
    return true;
  }

  void emit_return(uint8_t arity) {
    if (arity && stack_[top()].kind != Entry::Const && stack_[top()].slot != 0) {
      auto value = int32_t(stack_[top()].slot);
      if (size_t copy = last_copy(); copy != kNone && code_.code[copy + 2] == value) {
        code_.code[copy] = int32_t(Code::ReturnValue); // returns the copy's source
        code_.code.resize(copy + 2);
        last_code_ = Code::ReturnValue;
        last_dst_ = kNone;
        return;
      }
      emit(Code::ReturnValue, {value});
      return;
    }
    if (arity) move_to(top(), 0);
    emit(Code::Return, {});
  }

  // The start of the last instruction when it is a Copy that nothing jumps
  // past, or kNone.
  size_t last_copy() const {
    return last_ != kNone && last_code_ == Code::Copy && last_ + 3 == code_.code.size() ? last_
                                                                                        : kNone;
  }

  // Emits a jump to the label of `c`, recording the operand to patch.
  void jump(Code code, std::initializer_list<int32_t> ops, Control& c) {
    size_t copy = last_copy();
    size_t at = emit(code, ops);
    if (code == Code::Br) jumps_.push_back({at, copy});
    set_target(at + ops.size(), c); // the last operand is the target
  }

  // A jump to a return of a value returns that value itself; a copy to that
  // value right before the jump returns the copy's source.
  void thread_jumps() {
    std::vector<int32_t>& code = code_.code;
    const auto return_value = int32_t(Code::ReturnValue);
    for (auto [at, copy] : jumps_) {
      auto target = size_t(code[at + 1]);
      if (target >= code.size() || code[target] != return_value) continue;
      if (copy != kNone && code[copy + 2] == code[target + 1]) {
        code[copy] = return_value;
        code[copy + 2] = int32_t(Code::Return); // never reached
      } else {
        code[at] = return_value;
        code[at + 1] = code[target + 1];
      }
    }
  }

  void branch(const Instr& in) {
    if (in.b == kNoIndex) {
      emit_return(in.arity);
    } else {
      Control& c = *target(in.b);
      if (in.arity && c.op != Op::Loop) move_to(top(), temp(c.base));
      if (c.op == Op::Loop) repeat_loop_test(c.start);
      jump(Code::Br, {0}, c);
    }
    live_ = false;
  }

  void branch_if(const Instr& in) {
    size_t cond = top();
    bool to_loop = in.b != kNoIndex && target(in.b)->op == Op::Loop;
    bool carries = in.arity && !to_loop;
    bool in_place = !carries || (in.b != kNoIndex && stack_[top(2)].kind == Entry::Temp &&
                                 stack_[top(2)].slot == temp(target(in.b)->base));
    if (in.b != kNoIndex && in_place) {
      Control& c = *target(in.b);
      if (size_t t = fuse_compare(false); t != kNone)
        set_target(t, c);
      else
        jump(Code::BrIfNz, {src(cond), 0}, c);
      pop();
      return;
    }
    size_t skip = emit(Code::BrIfZ, {src(cond), 0}) + 2;
    pop();
    if (in.b == kNoIndex) {
      emit_return(in.arity);
    } else {
      Control& c = *target(in.b);
      move_to(top(), temp(c.base));
      jump(Code::Br, {0}, c);
    }
    place_label(skip);
  }

  // A compare or i32.eqz whose result only feeds the branch being emitted
  // becomes a conditional branch (taken when the compare fails, with
  // `negate`). Returns its target operand, or kNone.
  size_t fuse_compare(bool negate) {
    const Entry& e = stack_[top()];
    if (last_dst_ == kNone || e.kind != Entry::Temp || code_.code[last_dst_] != int32_t(e.slot))
      return kNone;
    Code fused = last_code_ == Code::I32Eqz ? negate ? Code::BrIfNz : Code::BrIfZ
                                            : branch_of(negate ? negated(last_code_) : last_code_);
    if (fused == Code::Count) return kNone;
    code_.code[last_] = int32_t(fused);
    last_code_ = fused;
    last_dst_ = kNone;
    if (fused == Code::BrIfZ || fused == Code::BrIfNz) return last_ + 2; // over the result slot
    if (size_t t = fuse_step(fused); t != kNone) return t;
    return last_ + 3;
  }

  // A branch back to a loop whose first instruction is a conditional branch
  // (a while loop's test) first repeats that test, going on into the loop
  // body when the loop would: one dispatch instead of two or three. The
  // test's slots hold here what they hold at the loop's start.
  void repeat_loop_test(size_t head) {
    std::vector<int32_t>& code = code_.code;
    if (head >= code.size()) return;
    Code test = code_at(head);
    Code inverse = inverse_branch(test);
    if (inverse == Code::Count) return;
    size_t body = head + 1 + operand_count(test);
    if (body >= code.size()) return;
    int32_t a = code[head + 1], b = code[head + 2];
    size_t target = test == Code::BrIfZ || test == Code::BrIfNz ? emit(inverse, {a, 0}) + 2
                                                                : emit(inverse, {a, b, 0}) + 3;
    if (size_t t = fuse_step(inverse); t != kNone) target = t;
    code[target] = int32_t(body);
  }

  // `x := x + k` right before a compare-and-branch on x becomes one
  // instruction that steps and branches (the end of a counting loop).
  // Returns its target operand, or kNone.
  size_t fuse_step(Code branch) {
    size_t add = before_last_;
    if (add == kNone || before_last_code_ != Code::I32AddImm || add + 4 != last_) return kNone;
    std::vector<int32_t>& code = code_.code;
    int32_t x = code[add + 1];
    if (code[add + 3] != x || code[last_ + 1] != x) return kNone;
    Code fused = step_form(branch);
    if (fused == Code::Count) return kNone;
    int32_t b = code[last_ + 2];
    code.resize(add + 5);
    code[add] = int32_t(fused);
    code[add + 3] = b;
    last_ = add;
    last_code_ = fused;
    before_last_ = kNone;
    return add + 4;
  }

  void set_target(size_t operand, Control& c) {
    if (c.op == Op::Loop) {
      code_.code[operand] = int32_t(c.start);
    } else {
      c.patches.push_back(operand);
      reach_end(c);
    }
  }

  void local_set(uint32_t local, bool tee) {
    size_t pos = top();
    bool pending_elsewhere = false;
    for (size_t p = 0; p < pos; ++p)
      if (stack_[p].kind == Entry::Local && stack_[p].slot == local) pending_elsewhere = true;
    const Entry& e = stack_[pos];
    if (!pending_elsewhere && e.kind == Entry::Temp && last_dst_ != kNone &&
        code_.code[last_dst_] == int32_t(e.slot)) {
      code_.code[last_dst_] = int32_t(local); // the producer writes the local directly
      last_dst_ = kNone;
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
    emit(c, {a, base, base}, num_results == 1 ? 2 : -1);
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
    if (last_code_ != Code::StructGetCast || !is_last_result(top()) || code_.code[last_ + 4] != 0) {
      materialize_range(top(k + 1));
      call(Code::CallRef, int32_t(temp(top())), base, k + 1, num_results);
      return;
    }
    std::vector<int32_t>& code = code_.code;
    int32_t obj = code[last_ + 1], field = code[last_ + 2];
    int32_t lo = code[last_ + 5], hi = code[last_ + 6];
    // The read before the callee's, when that is the last one.
    auto [env, env_labels] = field_reads_[field_reads_[1].first == last_ ? 0 : 1];
    code.resize(last_);
    forget_field_reads(last_);
    last_ = before_last_;
    last_code_ = before_last_code_;
    before_last_ = kNone;
    pop(); // the callee
    materialize_range(top(k));
    pop(k);
    int dst = num_results == 1 ? 5 : -1;
    if (env != kNone && env_labels == labels_ && env + 4 <= code.size() &&
        code_at(env) == Code::StructGet && code[env + 1] == obj && code[env + 3] == base &&
        only_pure_between(env + 4, obj, base)) {
      int32_t env_field = code[env + 2];
      code.erase(code.begin() + std::ptrdiff_t(env), code.begin() + std::ptrdiff_t(env) + 4);
      forget_field_reads(env);
      last_ = kNone;
      before_last_ = kNone;
      emit(Code::CallClosure, {obj, field, env_field, lo, hi, base, base}, dst < 0 ? -1 : 6);
    } else {
      emit(Code::CallField, {obj, field, lo, hi, base, base}, dst);
    }
    for (size_t i = 0; i < num_results; ++i)
      push_temp();
  }

  // Forgets the field reads recorded from code offset `from` on, which a
  // fusion has removed or moved: every recorded read starts an instruction.
  void forget_field_reads(size_t from) {
    for (auto& read : field_reads_)
      if (read.first != kNone && read.first >= from) read = {kNone, 0};
  }

  // Whether the instructions from `from` on can neither fail nor have an
  // effect beyond their destinations, and none names `a` or `b`.
  bool only_pure_between(size_t from, int32_t a, int32_t b) const {
    const std::vector<int32_t>& code = code_.code;
    size_t at = from;
    while (at < code.size()) {
      Code c = code_at(at);
      if (!(info(c).flags & kPure)) return false;
      for (size_t k = 1; k <= operand_count(c); ++k)
        if (code[at + k] == a || code[at + k] == b) return false;
      at += 1 + operand_count(c);
    }
    return at == code.size();
  }

  void binop(Code ss, Code si) {
    size_t a = top(2), b = top();
    int32_t dst = int32_t(temp(a));
    if (stack_[b].kind == Entry::Const && si != ss) {
      int32_t imm = stack_[b].imm;
      if (si == Code::I32SubImm) { // x - k as x + -k, which fuses with a
                                   // following branch
        si = Code::I32AddImm;
        imm = int32_t(0u - uint32_t(imm));
      }
      int32_t sa = src(a);
      pop(2);
      push_temp();
      emit(si, {sa, imm, dst}, 2);
      return;
    }
    if ((commutes(ss) && chain(ss, a, b)) || chain(ss, b, a)) return;
    int32_t sa = src(a), sb = src(b);
    pop(2);
    push_temp();
    emit(ss, {sa, sb, dst}, 2);
  }

  // When stack position `inner` holds the result of the last instruction,
  // an arithmetic operator, and `outer` can take it straight from there,
  // the two become one instruction over `other` (the outer operator
  // commutes). Returns whether it did.
  bool chain(Code outer, size_t inner, size_t other) {
    const Entry& e = stack_[inner];
    if (last_dst_ == kNone || e.kind != Entry::Temp || code_.code[last_dst_] != int32_t(e.slot) ||
        stack_[other].kind == Entry::Const)
      return false;
    Code fused = chain_of(outer, last_code_);
    if (fused == Code::Count) return false;
    int32_t c = src(other);
    int32_t dst = int32_t(temp(top(2)));
    pop(2);
    push_temp();
    std::vector<int32_t>& code = code_.code;
    code.resize(last_ + 5); // the inner operator's operands, then c and dst
    code[last_] = int32_t(fused);
    code[last_ + 3] = c;
    code[last_ + 4] = dst;
    last_code_ = fused;
    last_dst_ = last_ + 4;
    return true;
  }

  void unop(Code c) {
    int32_t sa = src(top());
    pop();
    emit(c, {sa, push_temp()}, 1);
  }

  // A cast to a defined type compares the object's type with it; right after
  // a struct.get or array.get of the value it is part of that instruction.
  void ref_cast_exact(const DefType* type, bool nullable) {
    auto bits = std::bit_cast<uint64_t>(type);
    auto lo = int32_t(uint32_t(bits)), hi = int32_t(uint32_t(bits >> 32));
    if (Code fused = cast_form(last_code_); fused != Code::Count && is_last_result(top())) {
      code_.code[last_] = int32_t(fused);
      // After the read's own operands, before a Checked form's type.
      code_.code.insert(code_.code.begin() + std::ptrdiff_t(last_ + 4),
                        {int32_t(nullable), lo, hi});
      last_code_ = fused;
      return;
    }
    int32_t sa = src(top());
    pop();
    emit(nullable ? Code::RefCastTypeNull : Code::RefCastType, {sa, push_temp(), lo, hi}, 1);
  }

  // Whether stack position `pos` holds what the last instruction wrote.
  bool is_last_result(size_t pos) const {
    const Entry& e = stack_[pos];
    return last_dst_ != kNone && e.kind == Entry::Temp && code_.code[last_dst_] == int32_t(e.slot);
  }

  // Whether the object at stack position `pos` comes from the last
  // instruction, a cast to a defined type that null passes.
  bool reads_cast(size_t pos) const {
    return last_code_ == Code::RefCastTypeNull && is_last_result(pos);
  }

  // Emits read `c` (code.h) of `obj`; when `checked` (reads_cast), the read
  // takes the place of the cast and checks the type of its source itself.
  void emit_read(Code c, bool checked, int32_t obj, int32_t operand, int32_t dst) {
    if (!checked) {
      if (last_ != kNone && last_ + 1 + operand_count(last_code_) == code_.code.size() &&
          pair_of(last_code_, c) != Code::Count && code_.code[last_ + 3] == obj)
        reads_read_.push_back(last_);
      size_t at = emit(c, {obj, operand, dst}, 2);
      if (c == Code::StructGet) {
        field_reads_[0] = field_reads_[1];
        field_reads_[1] = {at, labels_};
      }
      return;
    }
    std::vector<int32_t>& code = code_.code;
    int32_t source = code[last_ + 1], lo = code[last_ + 3], hi = code[last_ + 4];
    code.resize(last_);
    last_ = before_last_;
    last_code_ = before_last_code_;
    size_t before = kNone;
    std::swap(before, before_last_);
    emit(checked_form(c), {source, operand, dst, lo, hi}, 2);
    before_last_ = before;
  }

  // The code of the instruction at `at` (handler words are written last).
  Code code_at(size_t at) const {
    auto c = uint32_t(code_.code[at]);
    if (c >= uint32_t(Code::Count)) fail("translate: no such code");
    return Code(c);
  }

  // Branch targets, offsets into the code until now, become offsets from
  // their branches, and each instruction's code its handler word.
  void encode() {
    const int32_t* handlers = code_handlers();
    std::vector<int32_t>& code = code_.code;
    for (size_t at = 0; at < code.size();) {
      Code c = code_at(at);
      if (int target = info(c).target; target >= 0) code[at + 1 + size_t(target)] -= int32_t(at);
      code[at] = handlers[size_t(c)];
      size_t operands = operand_count(c);
      if (c == Code::StructNew) operands += out_.pool[size_t(code[at + 1])].count;
      at += 1 + operands;
    }
  }

  // The cast reads in reads_read_ that the read right after them still reads
  // from (later fusions may have changed that read) go on into it.
  void pair_reads() {
    std::vector<int32_t>& code = code_.code;
    for (size_t at : reads_read_) {
      Code inner = code_at(at);
      size_t next = at + 1 + operand_count(inner);
      if (next >= code.size() || code[next + 1] != code[at + 3]) continue;
      if (Code pair = pair_of(inner, code_at(next)); pair != Code::Count) code[at] = int32_t(pair);
    }
  }

  void ref_test(Code c, ValType target) {
    HeapType h = target.heap();
    if (c == Code::RefCast && h.kind() == HeapKind::Def)
      return ref_cast_exact(h.def(), target.nullable());
    HeapTest test = heap_test(target);
    int32_t entry = h.kind() == HeapKind::Def ? pool(h.def()) : 0;
    int32_t sa = src(top());
    pop();
    emit(c, {sa, push_temp(), int32_t(test), entry}, 1);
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
  void reach_end(Control& c) {
    if (!c.exit_sets)
      c.exit_sets.emplace(assigned_.begin() + std::ptrdiff_t(c.assigned_mark), assigned_.end());
    else
      std::erase_if(*c.exit_sets, [&](uint32_t local) { return !set_[local]; });
  }
  // Leaving `c`: what every path to its end sets stays set.
  void leave(Control& c) {
    forget_sets(c.assigned_mark);
    if (c.exit_sets)
      for (uint32_t local : *c.exit_sets)
        note_set(local);
  }

  const Module& module_;
  const Function& func_;
  std::map<const DefType*, int32_t>& pools_;
  CompiledModule& out_;
  CompiledFunc code_;
  std::vector<Entry> stack_;
  std::vector<Control> controls_;
  bool live_ = true;
  size_t last_ = kNone; // start of the last instruction, when no label follows it
  Code last_code_ = Code::Unreachable;
  size_t before_last_ = kNone; // start of the instruction before it, likewise
  Code before_last_code_ = Code::Unreachable;
  size_t last_dst_ = kNone; // its redirectable destination operand
  // The Br instructions, each with the Copy right before it (or kNone).
  std::vector<std::pair<size_t, size_t>> jumps_;
  std::vector<size_t> reads_read_; // cast reads whose value the next read reads
  size_t labels_ = 0;              // labels placed so far
  // The last two plain StructGets, each with labels_ when it was emitted.
  std::pair<size_t, size_t> field_reads_[2] = {{kNone, 0}, {kNone, 0}};
  std::vector<bool> set_;          // by local: set on every path to here
  std::vector<uint32_t> assigned_; // the locals in set_, in order of setting
  std::vector<bool> read_unset_;   // by local: read where set_ does not hold
};

void Translator::step(const Instr& in) {
  switch (in.op) {
  case Op::Unreachable:
    emit(Code::Unreachable, {});
    live_ = false;
    break;
  case Op::Nop: break;
  case Op::Block:
  case Op::Loop:
    materialize_all();
    controls_.push_back({.op = in.op,
                         .opener = uint32_t(&in - func_.code.data()),
                         .base = uint32_t(height()),
                         .arity = in.arity,
                         .start = uint32_t(code_.code.size()),
                         .assigned_mark = assigned_.size()});
    if (in.op == Op::Loop) place_label(controls_.back().patches);
    break;
  case Op::If: {
    // A compare feeding the if becomes a branch to the else arm when it
    // fails, unless values below it must first move to their slots.
    size_t else_patch = lower_entries_in_place() ? fuse_compare(true) : kNone;
    if (else_patch != kNone) {
      pop();
    } else {
      int32_t cond = src(top());
      pop();
      materialize_all();
      else_patch = emit(Code::BrIfZ, {cond, 0}) + 2;
    }
    controls_.push_back({.op = in.op,
                         .opener = uint32_t(&in - func_.code.data()),
                         .base = uint32_t(height()),
                         .arity = in.arity,
                         .else_patch = else_patch,
                         .assigned_mark = assigned_.size()});
    break;
  }
  case Op::Else: {
    Control& c = controls_.back();
    if (live_) {
      if (c.arity) materialize(top());
      jump(Code::Br, {0}, c);
    }
    place_label(c.else_patch);
    c.else_patch = kNone;
    forget_sets(c.assigned_mark);
    stack_.resize(c.base);
    live_ = true;
    break;
  }
  case Op::End: {
    if (in.a == kNoIndex) {
      if (live_) emit_return(in.arity);
      break;
    }
    Control& c = controls_.back();
    if (live_ && c.arity) materialize(top());
    if (live_) reach_end(c);
    if (c.else_patch != kNone) {
      c.patches.push_back(c.else_patch);
      c.exit_sets.emplace(); // the path around the missing else sets nothing
    }
    if (c.op != Op::Loop)
      place_label(c.patches);
    else
      last_dst_ = kNone;
    stack_.resize(c.base);
    for (uint8_t i = 0; i < c.arity; ++i)
      push_temp();
    leave(c);
    live_ = c.exit_sets.has_value(); // whether any path reaches the end
    controls_.pop_back();
    break;
  }
  case Op::Br: branch(in); break;
  case Op::BrIf: branch_if(in); break;
  case Op::Return:
    emit_return(in.arity);
    live_ = false;
    break;
  case Op::Call: {
    const DefType* t = module_.func_type(in.a);
    size_t k = t->params.size();
    materialize_range(top(k));
    int32_t base = int32_t(temp(top(k)));
    call(Code::Call, int32_t(in.a), base, k, t->results.size());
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
    emit(Code::Select, {sa, sb, sc, push_temp()}, 3);
    break;
  }
  case Op::LocalGet:
    note_read(in.a);
    stack_.push_back({Entry::Local, in.a, 0});
    break;
  case Op::LocalSet:
    local_set(in.a, false);
    note_set(in.a);
    break;
  case Op::LocalTee:
    local_set(in.a, true);
    note_set(in.a);
    break;
  case Op::I32Load:
  case Op::I32Load8S:
  case Op::I32Load8U: {
    Code c = in.op == Op::I32Load     ? Code::Load
             : in.op == Op::I32Load8S ? Code::Load8S
                                      : Code::Load8U;
    int32_t addr = src(top());
    pop();
    emit(c, {addr, int32_t(in.a), push_temp()}, 2);
    break;
  }
  case Op::I32Store:
  case Op::I32Store8: {
    int32_t addr = src(top(2)), val = src(top());
    pop(2);
    emit(in.op == Op::I32Store ? Code::Store : Code::Store8, {addr, val, int32_t(in.a)});
    break;
  }
  case Op::MemorySize: emit(Code::MemorySize, {push_temp()}, 0); break;
  case Op::MemoryGrow: unop(Code::MemoryGrow); break;
  case Op::I32Const:
  case Op::F32Const: stack_.push_back({Entry::Const, 0, int32_t(in.a)}); break;
#define ORVEL_BINOP(name, expr)                                                                    \
  case Op::name: binop(Code::name, Code::name##Imm); break;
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
  case Op::RefNull: emit(Code::ConstNull, {push_temp()}, 0); break;
  case Op::RefIsNull: unop(Code::RefIsNull); break;
  case Op::RefFunc: emit(Code::RefFunc, {int32_t(in.a), push_temp()}, 1); break;
  case Op::RefEq: binop(Code::RefEq, Code::RefEq); break;
  case Op::RefAsNonNull: unop(Code::RefAsNonNull); break;
  case Op::RefTest:
  case Op::RefTestNull: ref_test(Code::RefTest, in.type); break;
  case Op::RefCast:
  case Op::RefCastNull: ref_test(Code::RefCast, in.type); break;
  case Op::StructNew: {
    const DefType* t = in.type.def();
    size_t n = t->fields.size();
    std::vector<int32_t> fields;
    for (size_t pos = top(n); pos < height(); ++pos)
      fields.push_back(src(pos));
    pop(n);
    emit(Code::StructNew, {pool(t), push_temp()}, 1);
    code_.code.insert(code_.code.end(), fields.begin(), fields.end());
    break;
  }
  case Op::StructNewDefault:
    emit(Code::StructNewDefault, {pool(in.type.def()), push_temp()}, 1);
    break;
  case Op::StructGet:
  case Op::StructGetS:
  case Op::StructGetU: {
    int32_t bits = packed_bits(in.type.def()->fields[in.a].storage.packed);
    int32_t obj = src(top());
    if (in.op == Op::StructGet) {
      bool checked = reads_cast(top());
      pop();
      emit_read(Code::StructGet, checked, obj, int32_t(in.a), push_temp());
      break;
    }
    pop();
    emit(in.op == Op::StructGetS ? Code::StructGetS : Code::StructGetU,
         {obj, int32_t(in.a), push_temp(), bits}, 2);
    break;
  }
  case Op::StructSet: {
    int32_t obj = src(top(2)), val = src(top());
    pop(2);
    emit(Code::StructSet, {obj, int32_t(in.a), val});
    break;
  }
  case Op::ArrayNew: {
    int32_t init = src(top(2)), len = src(top());
    pop(2);
    emit(Code::ArrayNew, {pool(in.type.def()), init, len, push_temp()}, 3);
    break;
  }
  case Op::ArrayNewDefault: {
    int32_t len = src(top());
    pop();
    emit(Code::ArrayNewDefault, {pool(in.type.def()), len, push_temp()}, 2);
    break;
  }
  case Op::ArrayNewFixed: {
    size_t n = in.a;
    materialize_range(top(n));
    int32_t base = int32_t(temp(top(n)));
    pop(n);
    emit(Code::ArrayNewFixed, {pool(in.type.def()), base, int32_t(n), push_temp()}, 3);
    break;
  }
  case Op::ArrayGet:
  case Op::ArrayGetS:
  case Op::ArrayGetU: {
    uint32_t size = element_size(in.type.def()->element().storage);
    if (in.op == Op::ArrayGet) {
      bool imm = stack_[top()].kind == Entry::Const;
      int32_t arr = src(top(2)), idx = imm ? stack_[top()].imm : src(top());
      bool checked = reads_cast(top(2));
      pop(2);
      Code c = size == 4 ? imm ? Code::ArrayGet32Imm : Code::ArrayGet32
               : imm     ? Code::ArrayGetImm
                         : Code::ArrayGet;
      emit_read(c, checked, arr, idx, push_temp());
      break;
    }
    bool sign = in.op == Op::ArrayGetS;
    Code c = size == 1 ? sign ? Code::ArrayGet8S : Code::ArrayGet8U
             : sign    ? Code::ArrayGet16S
                       : Code::ArrayGet16U;
    int32_t arr = src(top(2)), idx = src(top());
    pop(2);
    emit(c, {arr, idx, push_temp()}, 2);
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

} // namespace

CompiledModule translate(const Module& module) {
  CompiledModule out;
  std::map<const DefType*, int32_t> pools;
  out.funcs.reserve(module.functions.size());
  for (const Function& f : module.functions)
    out.funcs.push_back(Translator(module, f, pools, out).run());
  return out;
}

} // namespace orvel::wasm
