#include "bc/lower.h"

#include <algorithm>
#include <array>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "tir/visit.h"
#include "utils/address_space.h"
#include "utils/panic.h"

namespace orvel::bc {

namespace {

// Where an expression's value goes: a place, stored into by a statement, or
// an operand cell, which may instead be replaced by an operand that already
// denotes the value (a variable or a constant).
using Dest = std::variant<Place, Operand*>;

// Worker threads get a stack large enough for deeply nested expressions.
constexpr std::size_t WORKER_STACK_SIZE = std::size_t{256} << 20;

// Two operand expressions in the order of evaluation.
using Pair = std::array<const tir::Expr*, 2>;

// The variable that `e` assigns as a whole (not a field or an element of it).
std::optional<Symbol> assigned_var(const tir::Expr& e) {
  const auto* assign = e.kind.as<tir::expr::Assign>();
  if (!assign) return std::nullopt;
  const auto* var = assign->dst->kind.as<tir::expr::Var>();
  if (!var) return std::nullopt;
  return var->name;
}

// `head` (unless null) followed by the elements of `list`.
std::vector<const tir::Expr*> head_and_list(const tir::Expr* head, const tir::ExprList& list) {
  std::vector<const tir::Expr*> out;
  out.reserve(list.size() + 1);
  if (head) out.push_back(head);
  for (const tir::Expr& e : list)
    out.push_back(&e);
  return out;
}

// Whether `pred` holds for a node of `e`; walked with a stack of its own,
// since bodies can be long chains.
template <typename P> bool any_node(const tir::Expr& e, P&& pred) {
  std::vector<const tir::Expr*> stack{&e};
  while (!stack.empty()) {
    const tir::Expr* curr = stack.back();
    stack.pop_back();
    if (pred(*curr)) return true;
    tir::for_each_subexpr(*curr, [&](const tir::Expr& sub) { stack.push_back(&sub); });
  }
  return false;
}

class LowerBody {
public:
  // Room for a small function's blocks, edges and block statements.
  explicit LowerBody(const tir::Tcx& tcx) : tcx_(tcx) {
    blocks_.reserve(16);
    edges_.reserve(16);
    statements_.reserve(16);
    new_node();
  }

  Function lower(tir::Function function);

private:
  LocalIdx add_local(Type ty, std::optional<Symbol> name) { return locals_.push({ty, name}); }
  Place tmp_place(Type ty) { return Place::new_(add_local(ty, std::nullopt), {}, ty); }
  BasicBlockIdx new_node() {
    blocks_.emplace_back();
    return static_cast<BasicBlockIdx>(blocks_.size() - 1);
  }

  LocalIdx get_local(Symbol name, Type ty);
  void finish_block(BasicBlockIdx next, Terminator::Kind kind, Span span);
  Place target_place(Dest dest) const;
  void emit(Dest dest, Rvalue rvalue, Span span);
  void lower_expr_into(const tir::Expr& e, Dest dest);
  void lower_kind_into(const tir::Expr& e, Dest dest);
  Operand lower_expr_into_tmp(const tir::Expr& e);
  Operand lower_operand(const tir::Expr& e, std::span<const tir::Expr* const> later);
  std::vector<Operand> lower_operands(std::span<const tir::Expr* const> exprs);
  std::vector<Operand> lower_all_into_tmps(const tir::ExprList& exprs);
  LocalIdx lower_place_impl(const tir::Expr& e, const tir::Expr& src,
                            std::vector<ProjectionElem>& list);
  void lower_loop(const tir::Expr& e, const tir::expr::Loop& loop, Dest dest);
  void lower_if(const tir::Expr& e, const tir::expr::If& if_, Dest dest);
  std::uint64_t method_slot(const tir::MethodRef& method) const;
  Cfg prune();

  struct VarHash {
    std::size_t operator()(const std::pair<Symbol, Type>& var) const {
      return std::hash<Symbol>{}(var.first) * 31 + std::hash<Type>{}(var.second);
    }
  };

  const tir::Tcx& tcx_;
  LocalDomain locals_;
  std::vector<std::optional<BasicBlock>> blocks_; // empty until finished
  std::vector<utils::Edge> edges_;                // in the order the blocks were finished
  std::vector<Statement> statements_;             // of the current block
  std::vector<BasicBlockIdx> loops_;              // the exit of every enclosing loop
  // A unique name and a type to its local: two bindings that share a name but
  // not a type get separate locals.
  std::unordered_map<std::pair<Symbol, Type>, LocalIdx, VarHash> vars_;
  // The variables that the function assigns as a whole somewhere.
  std::unordered_set<Symbol> assigned_;
  BasicBlockIdx current_ = 0;
};

LocalIdx LowerBody::get_local(Symbol name, Type ty) {
  auto [it, added] = vars_.try_emplace({name, ty}, 0);
  if (added) it->second = add_local(ty, name);
  return it->second;
}

// The block's statements move to a list of their own size; the buffer keeps
// its capacity for the next block.
void LowerBody::finish_block(BasicBlockIdx next, Terminator::Kind kind, Span span) {
  Terminator terminator{std::move(kind), span};
  terminator.for_each_target_mut([&](BasicBlockIdx t) { edges_.push_back({current_, t}); });
  std::vector<Statement> statements(std::make_move_iterator(statements_.begin()),
                                    std::make_move_iterator(statements_.end()));
  statements_.clear();
  blocks_[current_] = BasicBlock{std::move(statements), std::move(terminator)};
  current_ = next;
}

Place LowerBody::target_place(Dest dest) const {
  if (const Place* place = std::get_if<Place>(&dest)) return *place;
  const Place* place = std::get<Operand*>(dest)->as_place();
  if (!place) unreachable();
  return *place;
}

void LowerBody::emit(Dest dest, Rvalue rvalue, Span span) {
  statements_.push_back(Statement{target_place(dest), std::move(rvalue), span});
}

Operand LowerBody::lower_expr_into_tmp(const tir::Expr& e) {
  Operand cell = Operand::place(tmp_place(e.ty));
  lower_expr_into(e, &cell);
  return cell;
}

// An operand of an operation whose operands `later` follow it: a variable
// that one of them assigns is read into the operand's temporary at once, so
// that the operand keeps the value it had when it was evaluated.
Operand LowerBody::lower_operand(const tir::Expr& e, std::span<const tir::Expr* const> later) {
  const Place tmp = tmp_place(e.ty);
  Operand cell = Operand::place(tmp);
  lower_expr_into(e, &cell);
  const Place* place = cell.as_place();
  if (!place || !place->is_local() || place->local() == tmp.local()) return cell;
  const std::optional<Symbol> name = locals_[place->local()].name;
  if (!name || !assigned_.contains(*name)) return cell;
  auto assigns = [&](const tir::Expr& node) { return assigned_var(node) == name; };
  if (std::none_of(later.begin(), later.end(),
                   [&](const tir::Expr* next) { return any_node(*next, assigns); }))
    return cell;
  statements_.push_back(Statement{tmp, Rvalue{std::move(cell)}, e.span});
  return Operand::place(tmp);
}

std::vector<Operand> LowerBody::lower_operands(std::span<const tir::Expr* const> exprs) {
  std::vector<Operand> ops;
  ops.reserve(exprs.size());
  for (std::size_t i = 0; i < exprs.size(); ++i)
    ops.push_back(lower_operand(*exprs[i], exprs.subspan(i + 1)));
  return ops;
}

std::vector<Operand> LowerBody::lower_all_into_tmps(const tir::ExprList& exprs) {
  return lower_operands(head_and_list(nullptr, exprs));
}

// Sequences and let bindings pass the destination on to their second part;
// that chain is walked in a loop, so long bodies do not nest the recursion.
void LowerBody::lower_expr_into(const tir::Expr& e, Dest dest) {
  const tir::Expr* curr = &e;
  while (true) {
    if (const auto* seq = curr->kind.as<tir::expr::Seq>()) {
      lower_expr_into_tmp(*seq->first);
      curr = seq->second.get();
    } else if (const auto* let = curr->kind.as<tir::expr::Let>()) {
      LocalIdx l = get_local(let->name, let->ty);
      lower_expr_into(*let->e1, Place::new_(l, {}, let->ty));
      curr = let->e2.get();
    } else {
      return lower_kind_into(*curr, dest);
    }
  }
}

void LowerBody::lower_kind_into(const tir::Expr& e, Dest dest) {
  namespace x = tir::expr;
  auto alloc = [&](AllocKind kind, AllocArgs args) {
    emit(dest, Rvalue{Rvalue::Alloc{kind, AllocLoc::Heap, std::move(args)}}, e.span);
  };
  auto lit = [&](const tir::ExprList& elems) {
    return AllocArgs{AllocArgs::Lit{lower_all_into_tmps(elems)}};
  };
  std::visit(
      [&](const auto& curr) {
        using T = std::decay_t<decltype(curr)>;
        if constexpr (std::is_same_v<T, x::Var> || std::is_same_v<T, x::Const>) {
          Operand op = [&] {
            if constexpr (std::is_same_v<T, x::Var>)
              return Operand::place(Place::new_(get_local(curr.name, e.ty), {}, e.ty));
            else
              return Operand::constant(curr.value);
          }();
          if (Operand** cell = std::get_if<Operand*>(&dest))
            **cell = std::move(op);
          else
            emit(dest, Rvalue{std::move(op)}, e.span);
        } else if constexpr (std::is_same_v<T, x::Tuple>) {
          alloc(AllocKind::Tuple, lit(curr.elems));
        } else if constexpr (std::is_same_v<T, x::Struct>) {
          alloc(AllocKind::Struct, lit(curr.fields));
        } else if constexpr (std::is_same_v<T, x::ArrayLit>) {
          alloc(AllocKind::Array, lit(curr.elems));
        } else if constexpr (std::is_same_v<T, x::ArrayCopy>) {
          std::vector<Operand> ops = lower_operands(Pair{curr.value.get(), curr.len.get()});
          alloc(AllocKind::Array, AllocArgs{AllocArgs::Copy{std::move(ops[0]), std::move(ops[1])}});
        } else if constexpr (std::is_same_v<T, x::Project>) {
          Place t = tmp_place(curr.e->ty);
          lower_expr_into(*curr.e, t);
          Place p = t.extend_projection(ProjectionElem::field(curr.i, e.ty), e.ty);
          emit(dest, Rvalue{Operand::place(p)}, e.span);
        } else if constexpr (std::is_same_v<T, x::ArrayIndex>) {
          Place t = tmp_place(curr.e->ty);
          lower_expr_into(*curr.e, t);
          Operand index = lower_expr_into_tmp(*curr.i);
          Place p = t.extend_projection(ProjectionElem::array_index(std::move(index), e.ty), e.ty);
          emit(dest, Rvalue{Operand::place(p)}, e.span);
        } else if constexpr (std::is_same_v<T, x::BinOp>) {
          std::vector<Operand> ops = lower_operands(Pair{curr.left.get(), curr.right.get()});
          emit(dest, Rvalue{Rvalue::Binop{curr.op, std::move(ops[0]), std::move(ops[1])}}, e.span);
        } else if constexpr (std::is_same_v<T, x::Cast>) {
          emit(dest, Rvalue{Rvalue::Cast{lower_expr_into_tmp(*curr.e), curr.ty}}, e.span);
        } else if constexpr (std::is_same_v<T, x::Call>) {
          std::vector<Operand> args = lower_operands(head_and_list(curr.f.get(), curr.args));
          Operand f = std::move(args.front());
          args.erase(args.begin());
          emit(dest, Rvalue{Rvalue::Call{std::move(f), std::move(args)}}, e.span);
        } else if constexpr (std::is_same_v<T, x::MethodCall>) {
          std::vector<Operand> args = lower_operands(head_and_list(curr.receiver.get(), curr.args));
          Operand receiver = std::move(args.front());
          args.erase(args.begin());
          Rvalue::MethodCall call{std::move(receiver), method_slot(curr.method), std::move(args)};
          emit(dest, Rvalue{std::move(call)}, e.span);
        } else if constexpr (std::is_same_v<T, x::Lambda>) {
          panic("internal error: entered unreachable code: lambdas should be eliminated by "
                "closure conversion");
        } else if constexpr (std::is_same_v<T, x::Closure>) {
          emit(dest, Rvalue{Rvalue::Closure{curr.f, lower_all_into_tmps(curr.env)}}, e.span);
        } else if constexpr (std::is_same_v<T, x::Seq> || std::is_same_v<T, x::Let>) {
          lower_expr_into(e, dest);
        } else if constexpr (std::is_same_v<T, x::Return>) {
          Operand value = lower_expr_into_tmp(*curr.value);
          finish_block(new_node(), Terminator::Return{std::move(value)}, e.span);
        } else if constexpr (std::is_same_v<T, x::Loop>) {
          lower_loop(e, curr, dest);
        } else if constexpr (std::is_same_v<T, x::While>) {
          panic("internal error: entered unreachable code: while loops should be desugared away "
                "before bytecode lowering");
        } else if constexpr (std::is_same_v<T, x::Break>) {
          if (loops_.empty()) panic("Breaking outside of loop");
          finish_block(new_node(), Terminator::Jump{loops_.back()}, e.span);
        } else if constexpr (std::is_same_v<T, x::If>) {
          lower_if(e, curr, dest);
        } else {
          static_assert(std::is_same_v<T, x::Assign>);
          std::vector<ProjectionElem> projection;
          LocalIdx l = lower_place_impl(*curr.dst, *curr.src, projection);
          std::reverse(projection.begin(), projection.end());
          lower_expr_into(*curr.src, Place::new_(l, std::move(projection), curr.dst->ty));
          emit(dest, Rvalue::unit(), e.span);
        }
      },
      e.kind.v);
}

// Loop: jump to a header, lower the body there and jump back; a break jumps
// to the exit, where the loop's value is the unit value.
void LowerBody::lower_loop(const tir::Expr& e, const tir::expr::Loop& loop, Dest dest) {
  BasicBlockIdx header = new_node(), exit = new_node();
  finish_block(header, Terminator::Jump{header}, e.span);
  Place target = target_place(dest);
  loops_.push_back(exit);
  lower_expr_into(*loop.body, target);
  loops_.pop_back();
  finish_block(exit, Terminator::Jump{header}, e.span);
  emit(target, Rvalue::unit(), e.span);
}

// If: both branches store into the destination's place and meet at a join.
void LowerBody::lower_if(const tir::Expr& e, const tir::expr::If& if_, Dest dest) {
  BasicBlockIdx then_ = new_node(), else_ = new_node(), join = new_node();
  Operand cond = lower_expr_into_tmp(*if_.cond);
  finish_block(then_, Terminator::CondJump{std::move(cond), then_, else_}, e.span);
  Place target = target_place(dest);
  lower_expr_into(*if_.then_, target);
  finish_block(else_, Terminator::Jump{join}, if_.then_->span);
  if (!if_.else_) panic("else-block should exist after desugaring");
  lower_expr_into(*if_.else_, target);
  finish_block(join, Terminator::Jump{join}, if_.else_->span);
}

// The local of an assignment target; the projection elements are appended
// from the outermost inwards. Each index is evaluated before the inner ones
// and the source `src`.
LocalIdx LowerBody::lower_place_impl(const tir::Expr& e, const tir::Expr& src,
                                     std::vector<ProjectionElem>& list) {
  const tir::Expr* curr = &e;
  while (true) {
    if (const auto* var = curr->kind.as<tir::expr::Var>()) {
      return get_local(var->name, curr->ty);
    } else if (const auto* project = curr->kind.as<tir::expr::Project>()) {
      list.push_back(ProjectionElem::field(project->i, curr->ty));
      curr = project->e.get();
    } else if (const auto* index = curr->kind.as<tir::expr::ArrayIndex>()) {
      Operand i = lower_operand(*index->i, Pair{index->e.get(), &src});
      list.push_back(ProjectionElem::array_index(std::move(i), curr->ty));
      curr = index->e.get();
    } else {
      panic("invalid place: " + curr->debug());
    }
  }
}

std::uint64_t LowerBody::method_slot(const tir::MethodRef& method) const {
  auto it = tcx_.globals.interfaces.find(method.interface);
  if (it == tcx_.globals.interfaces.end()) no_entry(method.interface.text(), "the interfaces");
  const auto& sigs = it->second;
  auto sig = std::find_if(sigs.begin(), sigs.end(),
                          [&](const ast::MethodSig& s) { return s.name.value == method.method; });
  if (sig == sigs.end()) unreachable();
  return static_cast<std::uint64_t>(sig - sigs.begin());
}

// Keeps the nodes reachable from the entry, renumbered densely in their old
// order, with the edges between them in the order they were added.
Cfg LowerBody::prune() {
  std::vector<bool> reachable(blocks_.size());
  std::vector<BasicBlockIdx> stack{0};
  reachable[0] = true;
  while (!stack.empty()) {
    BasicBlockIdx b = stack.back();
    stack.pop_back();
    if (!blocks_[b]) panic("internal error: reachable block bb" + std::to_string(b) + " is empty");
    blocks_[b]->terminator.for_each_target_mut([&](BasicBlockIdx s) {
      if (!reachable[s]) {
        reachable[s] = true;
        stack.push_back(s);
      }
    });
  }
  Cfg cfg;
  cfg.reserve(std::count(reachable.begin(), reachable.end(), true), edges_.size());
  std::vector<BasicBlockIdx> renumber(blocks_.size());
  for (BasicBlockIdx b = 0; b < blocks_.size(); ++b)
    if (reachable[b]) renumber[b] = cfg.add_node(std::move(*blocks_[b]));
  for (BasicBlock& block : cfg.nodes())
    block.terminator.for_each_target_mut([&](BasicBlockIdx& t) { t = renumber[t]; });
  for (const utils::Edge& edge : edges_)
    if (reachable[edge.source] && reachable[edge.target])
      cfg.add_edge(renumber[edge.source], renumber[edge.target]);
  return cfg;
}

Function LowerBody::lower(tir::Function function) {
  any_node(function.body, [&](const tir::Expr& node) {
    if (std::optional<Symbol> var = assigned_var(node)) assigned_.insert(*var);
    return false;
  });
  for (const auto& param : function.params) {
    auto [name, ty] = param.value;
    vars_[{name, ty}] = add_local(ty, name);
  }
  Type ret_ty = function.ret_ty.value;
  LocalIdx ret = add_local(ret_ty, std::nullopt);
  Operand cell = Operand::place(Place::new_(ret, {}, ret_ty));
  lower_expr_into(function.body, &cell);
  finish_block(new_node(), Terminator::Return{std::move(cell)}, function.body.span);

  Function result;
  result.name = function.name;
  result.num_params = function.params.size();
  result.ret_ty = ret_ty;
  result.body = Body::new_(prune());
  result.locals = std::make_shared<LocalDomain>(std::move(locals_));
  result.annots = std::move(function.annots);
  return result;
}

} // namespace

Function lower_function(const tir::Tcx& tcx, tir::Function function) {
  return LowerBody(tcx).lower(std::move(function));
}

Program lower(const tir::Tcx& tcx, tir::Program program) {
  std::vector<Function> functions(program.functions.size());
  auto lower_one = [&](std::size_t i) {
    functions[i] = lower_function(tcx, std::move(program.functions[i]));
  };
  // Each worker's stack is reserved whole: under an address-space limit too
  // small for them all, the calling thread lowers every function.
  auto workers = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency() - 1);
  if (utils::fitting_count(WORKER_STACK_SIZE, workers) < workers) {
    for (std::size_t i = 0; i < functions.size(); ++i)
      lower_one(i);
  } else {
    tbb::global_control stack(tbb::global_control::thread_stack_size, WORKER_STACK_SIZE);
    tbb::parallel_for(std::size_t{0}, functions.size(), lower_one);
  }
  return Program{std::move(functions)};
}

} // namespace orvel::bc
