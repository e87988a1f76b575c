/*
 * Shrinks a generated Program tree while it keeps failing as the original did. Shrinker::run
 * evaluates the program on the model, judges all configurations for the target verdict and keeps
 * one representative configuration per group. It then alternates drop_items and walk until a round
 * changes nothing or the deadline passes. drop_items deletes items no other item uses. walk
 * replaces each node with the first candidate from simpler that still fails. still_fails reruns
 * only the representatives through prepare and run_config in the shared work directory.
 */
#include "shrink.h"

#include <chrono>
#include <functional>

#include "judge.h"
#include "model.h"
#include "print.h"

namespace difftest {

namespace {

// The generator names loop counters c<N> and main's rounds r<N>.
bool is_counter(const std::string& name) {
  // Only the first letter is tested, so any variable beginning with c or r is treated as a
  // counter.
  return name[0] == 'c' || name[0] == 'r';
}

// Searches the whole subtree for a Var node with this name.
bool uses(const Node& n, const std::string& name) {
  if (n.kind == Node::Var && n.name == name) return true;
  for (const NodeP& k : n.kids)
    if (uses(*k, name)) return true;
  return false;
}

// Item except is skipped so its own body, such as a recursive call, does not keep it alive. Impl
// methods are searched for every item.
bool program_uses(const Program& p, const std::string& name, std::size_t except) {
  for (std::size_t i = 0; i < p.items.size(); ++i) {
    if (i == except) continue;
    const Program::Item& item = p.items[i];
    if (!item.is_impl && uses(*item.func.body, name)) return true;
    for (const Function& m : item.impl.methods)
      if (uses(*m.body, name)) return true;
  }
  return false;
}

// Only a string literal gets content ("s"). A unit type becomes an empty tuple, and any other type
// yields null, so the caller offers no literal.
NodeP literal_of(const TypeP& t) {
  auto n = std::make_shared<Node>();
  n->type = t;
  switch (t->kind) {
  case Type::Int: n->kind = Node::IntLit; break;
  case Type::Float: n->kind = Node::FloatLit; break;
  case Type::Bool: n->kind = Node::BoolLit; break;
  case Type::Str:
    n->kind = Node::StrLit;
    n->s.push_back('s');
    break;
  default:
    if (!is_unit(*t)) return nullptr;
    n->kind = Node::TupleLit;
  }
  return n;
}

// The simpler nodes that may stand where n stands.
std::vector<NodeP> simpler(const Node& n) {
  std::vector<NodeP> out;
  const auto& k = n.kids;
  // A Seq may become its second part alone. A Let may become its body only when the body does not
  // read the bound name, which would otherwise be unbound.
  if (n.kind == Node::Seq) out.push_back(k[1]);
  if (n.kind == Node::Let && !uses(*k[1], n.name)) out.push_back(k[1]);
  // An If with an else may collapse to either branch, kids 1 or 2.
  if (n.kind == Node::If && k.size() > 2) out.insert(out.end(), {k[1], k[2]});
  bool leaf = n.kind == Node::IntLit || n.kind == Node::FloatLit || n.kind == Node::BoolLit ||
              n.kind == Node::StrLit || n.kind == Node::Var ||
              (n.kind == Node::TupleLit && k.empty());
  // Leaves are skipped, since turning a literal or variable into a literal gains nothing and would
  // count as a change every round.
  if (!leaf)
    if (NodeP lit = literal_of(n.type)) out.push_back(lit);
  if (n.kind == Node::Bin || n.kind == Node::Call || n.kind == Node::If)
    for (const NodeP& kid : k)
      if (kid->type && same(*kid->type, *n.type)) out.push_back(kid);
  return out;
}

class Shrinker {
public:
  Shrinker(Tools tools, Program program, const std::filesystem::path& work, int seconds)
      : tools_(std::move(tools)), program_(std::move(program)), work_(work),
        deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)) {}

  Program run() {
    std::optional<Expected> expected = evaluate(program_);
    // A candidate that loops for ever is no use: give up on it soon.
    tools_.timeout_seconds = 5;
    target_ =
        judge(run_all(tools_, print_program(program_), work_), expected ? &*expected : nullptr);
    if (!target_.failed) return std::move(program_);
    // A summary starting with "model" marks a program on which the configurations agreed but the
    // model differed; still_fails then also checks against evaluate.
    model_ = target_.summary.starts_with("model");
    // Configurations with equal groups entries share a group, and reps_ keeps the lowest index of
    // each: groups {0,0,1,0,1,1} give reps_ {0, 2}.
    for (std::size_t c = 0; c < target_.groups.size(); ++c) {
      bool seen = false;
      for (std::size_t r : reps_)
        seen = seen || target_.groups[r] == target_.groups[c];
      if (!seen) reps_.push_back(c);
    }
    // Each round drops items first, then walks every body. Indexing is redone because drop_items
    // may have removed items.
    for (bool changed = true; changed && !late();) {
      changed = drop_items();
      for (std::size_t i = 0; i < program_.items.size(); ++i) {
        Program::Item& item = program_.items[i];
        if (!item.is_impl) changed |= walk(item.func.body);
        for (Function& m : item.impl.methods)
          changed |= walk(m.body);
      }
    }
    return std::move(program_);
  }

private:
  Tools tools_;
  Program program_;
  std::filesystem::path work_;
  std::chrono::steady_clock::time_point deadline_;
  Verdict target_;
  bool model_ = false;
  std::vector<std::size_t> reps_; // one configuration of each group

  bool late() const { return std::chrono::steady_clock::now() > deadline_; }

  // The current program still fails as the original did.
  bool still_fails() {
    prepare(tools_, print_program(program_), work_);
    std::vector<std::string> keys;
    std::vector<Outcome> outcomes;
    for (std::size_t r : reps_) {
      outcomes.push_back(run_config(tools_, work_, r));
      // Each representative must land in the same outcome class as in the target, and the check
      // stops at the first that does not.
      if (outcome_class(outcomes.back()) != target_.classes[r]) return false;
      std::string key = outcome_key(outcomes.back());
      // The representatives must still give pairwise distinct outcome keys, so the groups that
      // differed still differ.
      for (const std::string& other : keys)
        if (other == key) return false;
      keys.push_back(key);
    }
    if (!model_) return true;
    std::optional<Expected> e = evaluate(program_);
    // In model mode the first representative must still differ from the model in failure kind or
    // output. A program the model cannot evaluate does not count.
    return e && (failure_kind(outcomes[0]) != e->failure || outcomes[0].out != e->out);
  }

  // Tries each simpler node in the slot, keeps the first that still fails.
  bool walk(NodeP& slot) {
    if (late()) return false;
    bool changed = false;
    for (const NodeP& candidate : simpler(*slot)) {
      // A rejected candidate is undone before the next is tried, so at most one replacement is
      // kept per slot.
      NodeP old = slot;
      slot = candidate;
      if (still_fails()) {
        changed = true;
        break;
      }
      slot = old;
    }
    // A loop's counter keeps its step, or the loop would not end.
    if (slot->kind == Node::Assign && slot->kids[0]->kind == Node::Var &&
        is_counter(slot->kids[0]->name))
      return changed;
    // Recursion goes into the kept node's children, so a replacement is simplified further in the
    // same pass.
    for (NodeP& kid : slot->kids)
      changed |= walk(kid);
    return changed;
  }

  bool drop_items() {
    bool changed = false;
    // The first index tried is size minus 2, so the last item is never dropped. Going downwards
    // means erasing item i leaves the indices still to be tried unchanged.
    for (std::size_t i = program_.items.size() - 1; i-- > 0 && !late();) {
      const Program::Item& item = program_.items[i];
      // A function named in another item's code is kept; impl items are dropped whenever
      // still_fails allows.
      if (!item.is_impl && program_uses(program_, item.func.name, i)) continue;
      Program::Item saved = item;
      program_.items.erase(program_.items.begin() + std::ptrdiff_t(i));
      if (still_fails())
        changed = true;
      else
        program_.items.insert(program_.items.begin() + std::ptrdiff_t(i), std::move(saved));
    }
    return changed;
  }
};

} // namespace

Program shrink(const Tools& tools, Program program, const std::filesystem::path& work,
               int seconds) {
  return Shrinker(tools, std::move(program), work, seconds).run();
}

} // namespace difftest
