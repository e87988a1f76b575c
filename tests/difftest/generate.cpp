/*
 * Builds a random, type-correct Program from a seed. Generator::run fixes the types first:
 * structs, each of which may only use earlier structs as fields, then interfaces with their method
 * signatures and implementing structs; after that it adds functions, one impl per interface and
 * implementor, and main. Expressions come from gen, which either reuses a variable of the wanted
 * type from scope_ or runs one of several closures chosen by type, recursing with a shrinking
 * depth. Statements collect in BlockItems, and fold turns them into Let/Seq chains. let pushes
 * onto scope_ and fold pops, so every block is folded before its enclosing one.
 */
#include "generate.h"

#include <functional>

namespace difftest {

namespace {

class Rng {
public:
  // The state is derived from the seed by a multiply and add; next() advances it by a constant
  // step and mixes a copy with xor-shifts and multiplies, so each seed yields a fixed sequence.
  explicit Rng(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // below(n) lies in [0, n) and is 0 for n <= 0; between is inclusive, so between(1, 3) gives 1, 2
  // or 3; pick needs a non-empty vector.
  int below(int n) { return n <= 0 ? 0 : static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  int between(int lo, int hi) { return lo + below(hi - lo + 1); }
  // The top 53 bits scaled by 2^-53 give a value in [0, 1), so chance(0) is never true and
  // chance(1) always is.
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }
  template <typename T> const T& pick(const std::vector<T>& v) {
    return v[std::size_t(below(int(v.size())))];
  }

private:
  std::uint64_t state_;
};

// A name visible to generated code; assignable is false for loop and round counters and for
// functions.
struct Var {
  std::string name;
  TypeP type;
  bool assignable;
};

// The items of a block being built: lets (which scope over the rest) and
// statements, folded into one Let/Seq chain at the end.
struct BlockItems {
  // is_let items are bindings whose node is the bound value; other items are statements with an
  // empty name.
  struct Item {
    bool is_let;
    std::string name;
    bool typed;
    NodeP node;
  };
  std::vector<Item> items;
};

NodeP make(Node::Kind kind, TypeP type, std::vector<NodeP> kids = {}) {
  auto n = std::make_shared<Node>();
  n->kind = kind;
  n->type = std::move(type);
  n->kids = std::move(kids);
  return n;
}

NodeP int_lit(std::int32_t i) {
  NodeP n = make(Node::IntLit, scalar(Type::Int));
  n->i = i;
  return n;
}

NodeP str_lit(std::string s) {
  NodeP n = make(Node::StrLit, scalar(Type::Str));
  n->s = std::move(s);
  return n;
}

NodeP bin(Op op, TypeP type, NodeP l, NodeP r) {
  NodeP n = make(Node::Bin, std::move(type), {std::move(l), std::move(r)});
  n->op = op;
  return n;
}

NodeP var_ref(const std::string& name, TypeP type) {
  NodeP n = make(Node::Var, std::move(type));
  n->name = name;
  return n;
}

// The callee is a Var node with no type placed in front of the arguments, the same kid layout
// call_of builds for a Call.
NodeP std_call(const std::string& name, TypeP result, std::vector<NodeP> args) {
  args.insert(args.begin(), var_ref(name, nullptr));
  return make(Node::Call, std::move(result), std::move(args));
}

// A let whose value has one of these types, or holds one anywhere inside, is always written with
// its type.
bool needs_annotation(const Type& t) {
  if (t.kind == Type::Struct || t.kind == Type::Iface || t.kind == Type::Func) return true;
  if (t.kind == Type::Array && t.len == 0) return true;
  for (const TypeP& e : t.elems)
    if (needs_annotation(*e)) return true;
  return false;
}

const std::vector<std::int32_t> kIntEdges = {
    0,       1,          -1,      2,      3,          7,           -7,
    10,      31,         32,      33,     100,        255,         256,
    65535,   65536,      46341,   -46341, 2147483647, -2147483647, -2147483647 - 1,
    1 << 30, -(1 << 30), 1 << 16, 12345,  -999};
const std::vector<float> kFloatEdges = {
    0.0f,          -0.0f,          1.0f,        -1.0f,       0.5f,
    0.1f,          2.5f,           -3.75f,      1e-45f,      1.17549435e-38f,
    3.4028235e38f, -3.4028235e38f, 16777216.0f, 16777217.0f, 1e20f,
    0.33333334f,   123.456f,       1e-7f,       65504.0f,    3.1415927f};
const std::vector<std::string> kStrings = {
    "",        "a", "hello", "x y", "0", "-1", "ab", "Zz", "\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac",
    "tab\tend"};
const std::vector<Op> kIntArith = {Op::Add, Op::Sub,    Op::Mul,  Op::Shl,
                                   Op::Shr, Op::BitAnd, Op::BitOr};
const std::vector<Op> kCompare = {Op::Eq, Op::Neq, Op::Lt, Op::Gt, Op::Le, Op::Ge};

// run() drives generation and moves program_ out, so each Generator serves one program.
class Generator {
public:
  Generator(std::uint64_t seed, const GenOptions& options) : rng_(seed), options_(options) {}

  Program run() {
    int nstructs = rng_.between(1, 3);
    for (int s = 0; s < nstructs; ++s) {
      // Struct s only sees structs 0..s-1 through struct_limit_, so no struct can contain itself;
      // implementors_ is still empty, so no field has an interface type.
      struct_limit_ = s;
      std::vector<TypeP> fields;
      for (int f = rng_.between(0, 3); f > 0; --f)
        fields.push_back(gen_type(1));
      program_.structs.push_back(std::move(fields));
    }
    struct_limit_ = nstructs;
    int nifaces = rng_.between(0, 2);
    for (int i = 0; i < nifaces; ++i) {
      std::vector<MethodSig> sigs;
      // Methods are named by interface and slot, e.g. m1_0 for interface 1's first method.
      for (int m = rng_.between(1, 2), slot = 0; slot < m; ++slot) {
        MethodSig sig{"m" + std::to_string(i) + "_" + std::to_string(slot), {}, nullptr};
        for (int p = rng_.below(3); p > 0; --p)
          sig.params.push_back(gen_type(2));
        // Parameters come from gen_type(2), which yields only scalars, unit or int -> int.
        sig.result = rng_.chance(0.2) ? unit() : gen_type(1);
        sigs.push_back(std::move(sig));
      }
      program_.ifaces.push_back(std::move(sigs));
      std::vector<int> impls;
      for (int s = 0; s < nstructs; ++s)
        if (rng_.chance(0.6) || (s == nstructs - 1 && impls.empty())) impls.push_back(s);
      implementors_.push_back(std::move(impls));
    }
    // Functions come before impls, and main comes last so that in_main_ is set only once every
    // impl exists.
    for (int f = rng_.between(1, 5); f > 0; --f)
      add_function();
    for (std::size_t i = 0; i < implementors_.size(); ++i)
      for (int s : implementors_[i])
        add_impl(int(i), s);
    add_main();
    return std::move(program_);
  }

private:
  Rng rng_;
  GenOptions options_;
  Program program_;
  std::vector<std::vector<int>> implementors_;
  std::vector<Var> scope_;
  std::vector<Var> functions_;
  int struct_limit_ = 0;
  int names_ = 0;
  // Enclosing loops in the body being generated: break needs at least one, and counted loops nest
  // at most two deep.
  int loop_depth_ = 0;
  // Result type of the function being generated, null in main and in lambdas; return statements
  // are made only while it is set.
  TypeP fn_result_;
  // In an impl method: no calls of functions or methods, which could call
  // the method again.
  bool in_method_ = false;
  // In main, after every impl: a struct can receive a method call itself.
  bool in_main_ = false;

  // One counter serves every prefix, so names are unique in the whole program: v0, c1, v2.
  std::string fresh(const char* prefix) { return prefix + std::to_string(names_++); }
  bool fail() { return rng_.chance(options_.fail_chance); }
  // An operation that can fail, written so that it may: division, index and
  // copy count are kept safe when known faults are avoided (an unused failing
  // one is removed at -O1; a bad stack index is an internal error there), and
  // empty arrays are not indexed.
  bool fail_known() { return !options_.avoid_known && fail(); }

  // Types ------------------------------------------------------------------

  TypeP gen_type(int depth) {
    // From depth 2 on only the first 14 rolls exist, giving scalars, unit or int -> int, so array
    // and tuple nesting from gen_type(0) stops after two levels, e.g. an array of tuples of ints.
    int roll = rng_.below(depth >= 2 ? 14 : 22);
    if (roll < 5) return scalar(Type::Int);
    if (roll < 8) return scalar(Type::Float);
    if (roll < 10) return scalar(Type::Bool);
    if (roll < 12) return scalar(Type::Str);
    if (roll < 13) return unit();
    if (roll < 14) return func_of({scalar(Type::Int)}, scalar(Type::Int));
    if (roll < 17)
      return array_of(gen_type(depth + 1), rng_.between(0, 4) + (rng_.chance(0.7) ? 1 : 0));
    if (roll < 19) {
      std::vector<TypeP> elems;
      for (int e = rng_.between(1, 3); e > 0; --e)
        elems.push_back(gen_type(depth + 1));
      return tuple_of(std::move(elems));
    }
    // A roll for a struct or an interface when none is defined falls through, ending at the
    // function type below.
    if (roll < 20 && struct_limit_ > 0) return named(Type::Struct, rng_.below(struct_limit_));
    if (roll < 21 && !implementors_.empty())
      return named(Type::Iface, rng_.below(int(implementors_.size())));
    std::vector<TypeP> params;
    for (int p = rng_.below(3); p > 0; --p)
      params.push_back(gen_type(2));
    return func_of(std::move(params), gen_type(2));
  }

  // Expressions ------------------------------------------------------------

  std::vector<const Var*> vars_of(const Type& t) {
    // The pointers point into scope_ and may be invalidated by the next push onto it.
    std::vector<const Var*> found;
    for (const Var& v : scope_)
      if (same(*v.type, t)) found.push_back(&v);
    return found;
  }

  NodeP literal(const TypeP& t) {
    switch (t->kind) {
    case Type::Int:
      // Half the ints are edge values, 35% lie in [-20, 20] and the rest are any 32-bit value.
      if (rng_.chance(0.5)) return int_lit(rng_.pick(kIntEdges));
      if (rng_.chance(0.7)) return int_lit(rng_.between(-20, 20));
      return int_lit(static_cast<std::int32_t>(rng_.next()));
    case Type::Float: {
      NodeP n = make(Node::FloatLit, t);
      if (rng_.chance(0.5))
        n->f = rng_.pick(kFloatEdges);
      else if (rng_.chance(0.7))
        n->f = static_cast<float>(rng_.between(-64, 64)) / 8.0f;
      else
        n->f = static_cast<float>(static_cast<std::int32_t>(rng_.next())) / 1024.0f;
      if (options_.avoid_known && n->f == 0.0f) n->f = 0.0f; // -0.0 becomes 0.0
      return n;
    }
    case Type::Bool: {
      NodeP n = make(Node::BoolLit, t);
      n->b = rng_.chance(0.5);
      return n;
    }
    case Type::Str: return str_lit(rng_.pick(kStrings));
    // Aggregates and functions are built at depth 0.
    default: return construct(t, 0);
    }
  }

  // A value of an aggregate or function type built from its parts.
  NodeP construct(const TypeP& t, int depth) {
    std::vector<NodeP> kids;
    switch (t->kind) {
    case Type::Tuple:
      for (const TypeP& e : t->elems)
        kids.push_back(gen(e, depth - 1));
      return make(Node::TupleLit, t, std::move(kids));
    case Type::Array:
      // A non-empty array is written out element by element 60% of the time; otherwise it is one
      // value copied a counted number of times, the only form for length 0.
      if (t->len > 0 && rng_.chance(0.6)) {
        for (int k = 0; k < t->len; ++k)
          kids.push_back(gen(t->elems[0], depth - 1));
        return make(Node::ArrayLit, t, std::move(kids));
      }
      return make(Node::ArrayCopy, t, {gen(t->elems[0], depth - 1), copy_count(t->len)});
    case Type::Struct: {
      for (const TypeP& f : program_.structs[std::size_t(t->id)])
        kids.push_back(gen(f, depth - 1));
      NodeP n = make(Node::New, t, std::move(kids));
      n->id = t->id;
      return n;
    }
    case Type::Iface: {
      // An interface value is one of its implementors, built at the same depth and converted with
      // ToIface.
      int s = rng_.pick(implementors_[std::size_t(t->id)]);
      NodeP n = make(Node::ToIface, t, {construct(named(Type::Struct, s), depth)});
      n->id = t->id;
      return n;
    }
    case Type::Func: return lambda(t, depth);
    default: return literal(t);
    }
  }

  NodeP copy_count(int len) {
    if (fail_known())
      return int_lit(rng_.pick(std::vector<std::int32_t>{-1, -2, -2147483647 - 1, len + 1}));
    if (rng_.chance(0.3) && !scope_.empty()) {
      // len written as an expression: (v - v) + len for an int variable v.
      auto ints = vars_of(*scalar(Type::Int));
      if (!ints.empty()) {
        const Var* v = rng_.pick(ints);
        NodeP zero =
            bin(Op::Sub, scalar(Type::Int), var_ref(v->name, v->type), var_ref(v->name, v->type));
        return bin(Op::Add, scalar(Type::Int), zero, int_lit(len));
      }
    }
    return int_lit(len);
  }

  NodeP lambda(const TypeP& t, int depth) {
    NodeP n = make(Node::Lambda, t);
    // Parameters are pushed after mark and cut off at the end, so they are visible only in the
    // body.
    std::size_t mark = scope_.size();
    // elems holds the parameter types followed by the result type.
    for (std::size_t p = 0; p + 1 < t->elems.size(); ++p) {
      n->params.push_back({fresh("a"), t->elems[p]});
      scope_.push_back({n->params.back().name, t->elems[p], true});
    }
    int saved_loops = loop_depth_;
    TypeP saved_result = fn_result_;
    // A lambda body gets no break or return that would reach the enclosing loop or function; both
    // are restored afterwards.
    loop_depth_ = 0;
    fn_result_ = nullptr;
    NodeP body = gen(t->elems.back(), std::max(depth - 1, 1));
    // Now and then the body changes a captured variable or a parameter first.
    if (rng_.chance(0.5)) {
      std::vector<const Var*> assignable;
      for (const Var& v : scope_)
        if (v.assignable && v.type->kind <= Type::Str) assignable.push_back(&v);
      if (!assignable.empty()) {
        const Var* v = rng_.pick(assignable);
        NodeP set = make(Node::Assign, unit(), {var_ref(v->name, v->type), gen(v->type, 2)});
        // Seq keeps the body's type, so the lambda still yields its result type.
        body = make(Node::Seq, body->type, {set, body});
      }
    }
    n->kids = {body};
    loop_depth_ = saved_loops;
    fn_result_ = saved_result;
    scope_.resize(mark);
    return n;
  }

  NodeP safe_index(int len, int depth) {
    // When the array is empty or a fault is wanted the index may be out of range: a constant -1,
    // len, len + 1 or the minimum int, or any int expression.
    if (len == 0 || fail_known()) {
      if (rng_.chance(0.5))
        return int_lit(rng_.pick(std::vector<std::int32_t>{-1, len, len + 1, -2147483647 - 1}));
      return gen(scalar(Type::Int), depth - 1);
    }
    // Otherwise half the indices are constants in [0, len).
    if (rng_.chance(0.5)) return int_lit(rng_.below(len));
    // ((e % len) + len) % len lies in [0, len).
    TypeP i = scalar(Type::Int);
    // The remainder lies strictly between -len and len, so adding len cannot overflow.
    NodeP rem = bin(Op::Rem, i, gen(i, depth - 1), int_lit(len));
    return bin(Op::Rem, i, bin(Op::Add, i, rem, int_lit(len)), int_lit(len));
  }

  NodeP divisor(int depth) {
    TypeP i = scalar(Type::Int);
    if (fail_known()) return gen(i, depth - 1);
    if (rng_.chance(0.4)) {
      std::int32_t d = rng_.pick(kIntEdges);
      // A zero edge value becomes -1; the other branch ORs in 1, giving an odd, nonzero divisor.
      return int_lit(d == 0 ? -1 : d);
    }
    return bin(Op::BitOr, i, gen(i, depth - 1), int_lit(1));
  }

  // An array-typed value to index: a variable when there is one.
  NodeP array_source(const TypeP& elem, int depth) {
    std::vector<const Var*> found;
    for (const Var& v : scope_)
      if (v.type->kind == Type::Array && same(*v.type->elems[0], *elem) &&
          (v.type->len > 0 || !options_.avoid_known))
        found.push_back(&v);
    if (!found.empty() && rng_.chance(0.8)) {
      const Var* v = rng_.pick(found);
      return var_ref(v->name, v->type);
    }
    return construct(array_of(elem, rng_.between(1, 3)), depth);
  }

  // Options that give a value of any type t.
  void generic_options(const TypeP& t, int depth, std::vector<std::function<NodeP()>>& out) {
    TypeP b = scalar(Type::Bool);
    // Closures run only when picked, so unchosen options draw no random numbers; they capture t
    // and depth by value.
    out.push_back([=, this] {
      NodeP cond = gen(b, depth - 1);
      return make(Node::If, t, {cond, gen(t, depth - 1), gen(t, depth - 1)});
    });
    out.push_back([=, this] {
      TypeP vt = gen_type(1);
      NodeP value = gen(vt, depth - 1);
      NodeP n = make(Node::Let, t);
      n->name = fresh("v");
      n->typed = needs_annotation(*vt) || rng_.chance(0.3);
      // The new variable is in scope only while the body is generated, matching the Let node's
      // scope.
      scope_.push_back({n->name, vt, true});
      NodeP body = gen(t, depth - 1);
      scope_.pop_back();
      n->kids = {value, body};
      return n;
    });
    out.push_back([=, this] {
      NodeP a = array_source(t, depth - 1);
      // The index is chosen against the length of the array actually used.
      return make(Node::Index, t, {a, safe_index(a->type->len, depth)});
    });
    for (const Var& f : functions_)
      if (!in_method_ && same(*f.type->elems.back(), *t))
        out.push_back([=, this] { return call_of(f, depth); });
    for (const Var& v : scope_) {
      if (v.type->kind == Type::Func && same(*v.type->elems.back(), *t))
        out.push_back([=, this] { return call_of(v, depth); });
      if (v.type->kind == Type::Tuple || v.type->kind == Type::Struct) {
        const auto& fields =
            v.type->kind == Type::Tuple ? v.type->elems : program_.structs[std::size_t(v.type->id)];
        for (std::size_t k = 0; k < fields.size(); ++k)
          if (same(*fields[k], *t))
            out.push_back([=] {
              NodeP n = make(Node::Project, t, {var_ref(v.name, v.type)});
              n->slot = int(k);
              return n;
            });
      }
    }
    // Interface methods whose result matches, also left out inside methods.
    for (std::size_t i = 0; i < program_.ifaces.size() && !in_method_; ++i)
      for (std::size_t m = 0; m < program_.ifaces[i].size(); ++m)
        if (same(*program_.ifaces[i][m].result, *t))
          out.push_back([=, this] { return method_call(int(i), int(m), depth); });
  }

  NodeP call_of(const Var& f, int depth) {
    // A Call's kids are the callee, then one argument per parameter.
    std::vector<NodeP> kids{var_ref(f.name, f.type)};
    for (std::size_t p = 0; p + 1 < f.type->elems.size(); ++p)
      kids.push_back(gen(f.type->elems[p], depth - 1));
    return make(Node::Call, f.type->elems.back(), std::move(kids));
  }

  NodeP method_call(int iface, int slot, int depth) {
    const MethodSig& sig = program_.ifaces[std::size_t(iface)][std::size_t(slot)];
    TypeP it = named(Type::Iface, iface);
    NodeP recv;
    auto vars = vars_of(*it);
    // The receiver is an existing interface variable 70% of the time, otherwise a fresh
    // construction.
    if (!vars.empty() && rng_.chance(0.7))
      recv = var_ref(rng_.pick(vars)->name, it);
    else
      recv = construct(it, depth - 1);
    if (in_main_ && rng_.chance(0.4)) {
      // The struct is picked among the interface's implementors.
      TypeP st = named(Type::Struct, rng_.pick(implementors_[std::size_t(iface)]));
      auto structs = vars_of(*st);
      recv = structs.empty() || rng_.chance(0.3) ? construct(st, depth - 1)
                                                 : var_ref(rng_.pick(structs)->name, st);
    }
    std::vector<NodeP> kids{recv};
    for (const TypeP& p : sig.params)
      kids.push_back(gen(p, depth - 1));
    NodeP n = make(Node::Method, sig.result, std::move(kids));
    n->id = iface;
    n->slot = slot;
    return n;
  }

  void int_options(int depth, std::vector<std::function<NodeP()>>& out) {
    TypeP i = scalar(Type::Int), f = scalar(Type::Float);
    // Three identical entries give integer arithmetic three times the weight in the pick.
    for (int w = 0; w < 3; ++w)
      out.push_back(
          [=, this] { return bin(rng_.pick(kIntArith), i, gen(i, depth - 1), gen(i, depth - 1)); });
    out.push_back([=, this] {
      NodeP l = gen(i, depth - 1);
      return bin(rng_.chance(0.5) ? Op::Div : Op::Rem, i, l, divisor(depth));
    });
    out.push_back([=, this] { return bin(Op::Exp, i, gen(i, depth - 1), gen(i, depth - 1)); });
    // len_f32 takes a float array; len_f32_2 takes an array of float arrays of length 0 to 2.
    out.push_back([=, this] { return std_call("len_f32", i, {array_source(f, depth - 1)}); });
    out.push_back([=, this] {
      return std_call("len_f32_2", i, {array_source(array_of(f, rng_.between(0, 2)), depth - 1)});
    });
  }

  void float_options(int depth, std::vector<std::function<NodeP()>>& out) {
    TypeP f = scalar(Type::Float);
    // Add and Mul are listed twice and so are drawn twice as often.
    std::vector<Op> ops = {Op::Add, Op::Sub, Op::Mul, Op::Div, Op::Add, Op::Mul, Op::Rem, Op::Exp};
    for (int w = 0; w < 3; ++w)
      out.push_back(
          [=, this] { return bin(rng_.pick(ops), f, gen(f, depth - 1), gen(f, depth - 1)); });
    out.push_back(
        [=, this] { return make(Node::ToFloat, f, {gen(scalar(Type::Int), depth - 1)}); });
    out.push_back([=, this] {
      const std::vector<std::string> fns = {"log", "exp", "sigmoid"};
      return std_call(rng_.pick(fns), f, {gen(f, depth - 1)});
    });
  }

  void bool_options(int depth, std::vector<std::function<NodeP()>>& out) {
    TypeP b = scalar(Type::Bool);
    for (int w = 0; w < 2; ++w)
      out.push_back([=, this] {
        TypeP t = scalar(rng_.chance(0.6) ? Type::Int : Type::Float);
        return bin(rng_.pick(kCompare), b, gen(t, depth - 1), gen(t, depth - 1));
      });
    out.push_back([=, this] {
      TypeP t = scalar(rng_.chance(0.5) ? Type::Bool : Type::Str);
      return bin(rng_.chance(0.5) ? Op::Eq : Op::Neq, b, gen(t, depth - 1), gen(t, depth - 1));
    });
    out.push_back([=, this] {
      return bin(rng_.chance(0.5) ? Op::And : Op::Or, b, gen(b, depth - 1), gen(b, depth - 1));
    });
    // Objects compare by identity.
    std::vector<const Var*> objects;
    for (const Var& v : scope_)
      if (v.type->kind == Type::Array || v.type->kind == Type::Tuple ||
          v.type->kind == Type::Struct || (v.type->kind == Type::Func && !options_.avoid_known))
        objects.push_back(&v);
    if (!objects.empty())
      out.push_back([=, this] {
        const Var* v = rng_.pick(objects);
        auto others = vars_of(*v->type);
        // w is v itself half the time, otherwise any variable of the same type, v included, so
        // others is never empty.
        const Var* w = rng_.chance(0.5) ? v : rng_.pick(others);
        return bin(rng_.chance(0.5) ? Op::Eq : Op::Neq, b, var_ref(v->name, v->type),
                   var_ref(w->name, w->type));
      });
  }

  void string_options(int depth, std::vector<std::function<NodeP()>>& out) {
    TypeP s = scalar(Type::Str), i = scalar(Type::Int);
    for (int w = 0; w < 2; ++w)
      out.push_back([=, this] { return bin(Op::Concat, s, gen(s, depth - 1), gen(s, depth - 1)); });
    out.push_back([=, this] { return std_call("int_to_string", s, {gen(i, depth - 1)}); });
    out.push_back([=, this] {
      return std_call("float_to_string", s, {gen(scalar(Type::Float), depth - 1)});
    });
    out.push_back([=, this] {
      return std_call("concat_string", s, {gen(s, depth - 1), gen(s, depth - 1)});
    });
    out.push_back([=, this] {
      // Without a fault the index is 0 into a number's text, or 0 or 1 into "w" + s + "xyz", which
      // has at least four bytes.
      if (fail()) return std_call("nth_char", s, {gen(s, depth - 1), gen(i, depth - 1)});
      if (rng_.chance(0.5))
        return std_call("nth_char", s,
                        {std_call("int_to_string", s, {gen(i, depth - 1)}), int_lit(0)});
      std::string text = "w" + rng_.pick(kStrings) + "xyz";
      return std_call("nth_char", s, {str_lit(text), int_lit(rng_.below(2))});
    });
  }

  // `t` by value: callers pass members and scope entries (fn_result_,
  // v->type) that generating a lambda resets or moves.
  NodeP gen(TypeP t, int depth) {
    auto vars = vars_of(*t);
    // A variable of type t is reused 80% of the time at depth 0 or below and 35% otherwise.
    if (!vars.empty() && rng_.chance(depth <= 0 ? 0.8 : 0.35)) {
      const Var* v = rng_.pick(vars);
      return var_ref(v->name, v->type);
    }
    // At depth 0 or below no option list is built, which ends the recursion.
    if (depth <= 0) return t->kind <= Type::Str ? literal(t) : construct(t, 0);
    std::vector<std::function<NodeP()>> options;
    switch (t->kind) {
    case Type::Int: int_options(depth, options); break;
    case Type::Float: float_options(depth, options); break;
    case Type::Bool: bool_options(depth, options); break;
    case Type::Str: string_options(depth, options); break;
    default: options.push_back([=, this] { return construct(t, depth); }); break;
    }
    // A literal or construction is always an option; the generic ones are added half the time.
    options.push_back(
        [=, this] { return t->kind <= Type::Str ? literal(t) : construct(t, depth); });
    if (rng_.chance(0.5)) generic_options(t, depth, options);
    return rng_.pick(options)();
  }

  // Statements -------------------------------------------------------------

  void let(BlockItems& block, const std::string& name, NodeP value, bool assignable = true) {
    // The binding enters scope_ at once, so later items of the same block can use it; fold pops
    // it.
    bool typed = needs_annotation(*value->type) || rng_.chance(0.3);
    block.items.push_back({true, name, typed, value});
    scope_.push_back({name, value->type, assignable});
  }
  void stmt(BlockItems& block, NodeP node) {
    block.items.push_back({false, "", false, std::move(node)});
  }

  NodeP println(NodeP text) { return std_call("println", unit(), {std::move(text)}); }

  // Statements that print a value of any type, part by part.
  void print_value(BlockItems& block, NodeP e, int budget) {
    // t is copied because e is rebound to a variable below.
    const TypeP t = e->type;
    TypeP s = scalar(Type::Str);
    switch (t->kind) {
    case Type::Int: stmt(block, println(std_call("int_to_string", s, {e}))); return;
    case Type::Float: stmt(block, println(std_call("float_to_string", s, {e}))); return;
    case Type::Str:
      stmt(block, std_call(rng_.chance(0.8) ? "println" : "print", unit(), {e}));
      return;
    case Type::Bool:
      stmt(block, make(Node::If, unit(), {e, println(str_lit("true")), println(str_lit("false"))}));
      return;
    default: break;
    }
    // A non-variable aggregate is bound to a fresh let so its parts are read from one evaluation.
    if (e->kind != Node::Var) {
      std::string name = fresh("v");
      let(block, name, e);
      e = var_ref(name, t);
    }
    // Scalars print at any budget, while an aggregate at budget 0 is only bound; each nested level
    // spends one.
    if (budget <= 0) return;
    if (t->kind == Type::Tuple && t->elems.empty()) {
      stmt(block, println(str_lit("()")));
    } else if (t->kind == Type::Tuple || t->kind == Type::Struct) {
      const auto& fields = t->kind == Type::Tuple ? t->elems : program_.structs[std::size_t(t->id)];
      for (std::size_t k = 0; k < fields.size(); ++k) {
        NodeP p = make(Node::Project, fields[k], {e});
        p->slot = int(k);
        print_value(block, p, budget - 1);
      }
    } else if (t->kind == Type::Array) {
      // A float array also prints its length through len_f32.
      if (t->elems[0]->kind == Type::Float)
        print_value(block, std_call("len_f32", scalar(Type::Int), {e}), 0);
      // At most the first three elements, at constant indices.
      for (int k = 0; k < t->len && k < 3; ++k)
        print_value(block, make(Node::Index, t->elems[0], {e, int_lit(k)}), budget - 1);
    } else if (t->kind == Type::Iface && !in_method_) {
      // An interface value prints the result of one random method, except inside methods.
      int slot = rng_.below(int(program_.ifaces[std::size_t(t->id)].size()));
      const MethodSig& sig = program_.ifaces[std::size_t(t->id)][std::size_t(slot)];
      std::vector<NodeP> kids{e};
      for (const TypeP& p : sig.params)
        kids.push_back(gen(p, 1));
      NodeP m = make(Node::Method, sig.result, std::move(kids));
      m->id = t->id;
      m->slot = slot;
      print_value(block, m, budget - 1);
    } else if (t->kind == Type::Func) {
      // A function value prints the result of calling it with generated arguments.
      Var f{e->name, t, false};
      print_value(block, call_of(f, 2), budget - 1);
    }
  }

  void assignment(BlockItems& block, int depth) {
    std::vector<const Var*> targets;
    for (const Var& v : scope_)
      if (v.assignable) targets.push_back(&v);
    // Loop and round counters are never targets, so loop bounds stay fixed.
    if (targets.empty()) return;
    const Var* v = rng_.pick(targets);
    NodeP dst = var_ref(v->name, v->type);
    TypeP t = v->type;
    if (t->kind == Type::Array && t->len > 0 && rng_.chance(0.7)) {
      NodeP index = safe_index(t->len, 1);
      // A generated index is swapped for a constant in [0, len).
      if (index->kind != Node::IntLit)
        index = int_lit(rng_.below(t->len)); // keep the target simple
      dst = make(Node::Index, t->elems[0], {dst, index});
      t = t->elems[0];
    } else if ((t->kind == Type::Tuple && !t->elems.empty()) || t->kind == Type::Struct) {
      const auto& fields = t->kind == Type::Tuple ? t->elems : program_.structs[std::size_t(t->id)];
      if (!fields.empty() && rng_.chance(0.7)) {
        int k = rng_.below(int(fields.size()));
        dst = make(Node::Project, fields[std::size_t(k)], {dst});
        dst->slot = k;
        t = fields[std::size_t(k)];
      }
    }
    stmt(block, make(Node::Assign, unit(), {dst, gen(t, depth)}));
  }

  // let c = 0 in while c < K { body; c := c + 1 }, or the same with loop and break.
  void counted_loop(BlockItems& block, int depth, int iterations, int body_size) {
    std::string counter = fresh("c");
    TypeP i = scalar(Type::Int), b = scalar(Type::Bool);
    // The counter is not assignable, so only the increment below changes it.
    let(block, counter, int_lit(0), false);
    // loop_depth_ is raised while the body is generated so break statements may appear in it.
    ++loop_depth_;
    BlockItems body;
    bool use_loop = rng_.chance(0.4);
    NodeP limit = int_lit(iterations);
    // In the loop form the first statement breaks once the counter reaches the limit, so 0
    // iterations breaks at once.
    if (use_loop)
      stmt(body, make(Node::If, unit(),
                      {bin(Op::Ge, b, var_ref(counter, i), limit), make(Node::Break, unit())}));
    statements(body, depth, body_size);
    stmt(body, make(Node::Assign, unit(),
                    {var_ref(counter, i), bin(Op::Add, i, var_ref(counter, i), int_lit(1))}));
    // Folding pops the body's lets before loop_depth_ is lowered.
    NodeP chain = fold_unit(body);
    --loop_depth_;
    if (use_loop)
      stmt(block, make(Node::Loop, unit(), {chain}));
    else
      stmt(block, make(Node::While, unit(), {bin(Op::Lt, b, var_ref(counter, i), limit), chain}));
  }

  // A closure that calls itself through the array that holds it:
  //   let r = [| \(n: int) -> int. 0; 1 |] in
  //   r[0] := \(n: int) -> int. if n <= 0 { B } else { (r[0])(n - 1) OP n };
  //   println(int_to_string((r[0])(DEPTH)))
  void recursion(BlockItems& block) {
    TypeP i = scalar(Type::Int), b = scalar(Type::Bool), ft = func_of({i}, i);
    std::string holder = fresh("v");
    // The placeholder returns 0 and is replaced by the assignment below before the call.
    NodeP dummy = make(Node::Lambda, ft, {int_lit(0)});
    dummy->params = {{fresh("a"), i}};
    let(block, holder, make(Node::ArrayCopy, array_of(ft, 1), {dummy, int_lit(1)}));
    std::string n = fresh("a");
    NodeP self = make(Node::Index, ft, {var_ref(holder, array_of(ft, 1)), int_lit(0)});
    NodeP inner = make(Node::Call, i, {self, bin(Op::Sub, i, var_ref(n, i), int_lit(1))});
    const std::vector<Op> ops = {Op::Add, Op::Mul, Op::Sub, Op::BitOr};
    NodeP step = bin(rng_.pick(ops), i, inner, var_ref(n, i));
    NodeP body =
        make(Node::If, i,
             {bin(Op::Le, b, var_ref(n, i), int_lit(0)), int_lit(rng_.between(-3, 3)), step});
    NodeP rec = make(Node::Lambda, ft, {body});
    rec->params = {{n, i}};
    NodeP target = make(Node::Index, ft, {var_ref(holder, array_of(ft, 1)), int_lit(0)});
    stmt(block, make(Node::Assign, unit(), {target, rec}));
    // The argument is 0 to 150; at n <= 0 the body returns a constant in [-3, 3].
    NodeP call = make(Node::Call, i, {target, int_lit(rng_.between(0, 150))});
    print_value(block, call, 0);
  }

  void statement(BlockItems& block, int depth) {
    // Each range applies only when its guard holds; otherwise the roll falls to the next test, so
    // roll 70 with two enclosing loops may become a call.
    int roll = rng_.below(100);
    TypeP b = scalar(Type::Bool);
    if (roll < 20) {
      TypeP t = gen_type(0);
      let(block, fresh("v"), gen(t, depth));
    } else if (roll < 45) {
      print_value(block, gen(gen_type(0), depth), 2);
    } else if (roll < 60) {
      assignment(block, depth);
    } else if (roll < 68) {
      NodeP cond = gen(b, depth);
      BlockItems then;
      // Branch bodies get one less depth and are folded, so their lets leave scope before the next
      // statement.
      statements(then, depth - 1, rng_.between(1, 3));
      NodeP then_chain = fold_unit(then);
      if (rng_.chance(0.5)) {
        BlockItems other;
        statements(other, depth - 1, rng_.between(1, 2));
        stmt(block, make(Node::If, unit(), {cond, then_chain, fold_unit(other)}));
      } else {
        stmt(block, make(Node::If, unit(), {cond, then_chain}));
      }
    } else if (roll < 74 && loop_depth_ < 2 && depth > 1) {
      counted_loop(block, depth - 1, rng_.between(0, 4), rng_.between(1, 3));
    } else if (roll < 80 && !functions_.empty() && !in_method_) {
      stmt(block, call_of(rng_.pick(functions_), depth));
    } else if (roll < 84 && loop_depth_ > 0) {
      stmt(block, make(Node::If, unit(), {gen(b, depth), make(Node::Break, unit())}));
    } else if (roll < 87 && fn_result_) {
      stmt(block, make(Node::If, unit(),
                       {gen(b, depth), make(Node::Return, unit(), {gen(fn_result_, depth)})}));
    } else if (roll < 90) {
      // assert: of x == x for an int x unless it may fail
      NodeP cond = gen(b, depth);
      // Unless a fault is wanted, the condition becomes x == x for one int expression.
      if (!fail()) {
        NodeP x = gen(scalar(Type::Int), depth - 1);
        cond = bin(Op::Eq, b, x, x);
      }
      stmt(block, std_call("assert", unit(), {cond}));
    } else if (roll < 93) {
      NodeP byte = fail() ? gen(scalar(Type::Int), depth)
                          : int_lit(rng_.chance(0.2) ? 10 : rng_.between(33, 126));
      stmt(block, std_call("putb", unit(), {byte}));
    } else if (roll < 95 && !program_.ifaces.empty() && !in_method_) {
      int i = rng_.below(int(program_.ifaces.size()));
      stmt(block, method_call(i, rng_.below(int(program_.ifaces[std::size_t(i)].size())), depth));
    } else if (roll < 97 && depth > 1) {
      recursion(block);
    } else if (roll < 98) {
      if (fail())
        stmt(block, std_call("read_file", scalar(Type::Str), {str_lit("/nonexistent/difftest")}));
      else {
        NodeP args = std_call("args", array_of(scalar(Type::Str), 1), {});
        let(block, fresh("v"), args);
      }
    } else {
      print_value(block, gen(gen_type(1), depth), 2);
    }
  }

  void statements(BlockItems& block, int depth, int count) {
    for (int k = 0; k < count; ++k)
      statement(block, depth);
  }

  // The block's chain; the scope loses the block's lets.
  NodeP fold(BlockItems& block, NodeP last) {
    NodeP acc = std::move(last);
    // When the value is the unit literal and the block ends in a unit statement, that statement
    // becomes the value: items [let v, println] fold to Let(v, println) instead of Let(v,
    // Seq(println, ())).
    if (is_unit(*acc->type) && acc->kind == Node::TupleLit && !block.items.empty() &&
        !block.items.back().is_let && is_unit(*block.items.back().node->type)) {
      acc = block.items.back().node;
      block.items.pop_back();
    }
    // Walking backwards makes each let scope over every item after it; each let pops one scope_
    // entry, which matches only while the block's lets are on top of scope_.
    for (auto it = block.items.rbegin(); it != block.items.rend(); ++it) {
      if (it->is_let) {
        NodeP n = make(Node::Let, acc->type, {it->node, acc});
        n->name = it->name;
        n->typed = it->typed;
        acc = n;
        scope_.pop_back();
      } else {
        acc = make(Node::Seq, acc->type, {it->node, acc});
      }
    }
    return acc;
  }

  NodeP fold_unit(BlockItems& block) { return fold(block, make(Node::TupleLit, unit())); }

  NodeP body(const TypeP& result, int size) {
    BlockItems block;
    statements(block, 3, size);
    // A unit result ends with (); any other result gets a generated value of that type.
    NodeP last = is_unit(*result) ? make(Node::TupleLit, result) : gen(result, 3);
    return fold(block, last);
  }

  Function function(std::string name, std::vector<Param> params, TypeP result) {
    // Each function starts from its parameters only; other functions are reached through
    // functions_.
    scope_.clear();
    for (const Param& p : params)
      scope_.push_back({p.name, p.type, true});
    fn_result_ = result;
    loop_depth_ = 0;
    NodeP b = body(result, rng_.between(1, 6));
    fn_result_ = nullptr;
    scope_.clear();
    return {std::move(name), std::move(params), std::move(result), std::move(b)};
  }

  void add_function() {
    std::vector<Param> params;
    for (int p = rng_.below(4); p > 0; --p)
      params.push_back({fresh("p"), gen_type(1)});
    TypeP result = rng_.chance(0.15) ? unit() : gen_type(1);
    std::string name = "f" + std::to_string(functions_.size());
    Program::Item item;
    // The function is generated before it is added to functions_, so it can call only earlier
    // functions, never itself.
    item.func = function(name, params, result);
    std::vector<TypeP> types;
    for (const Param& p : params)
      types.push_back(p.type);
    functions_.push_back({name, func_of(types, result), false});
    program_.items.push_back(std::move(item));
  }

  void add_impl(int iface, int strct) {
    Program::Item item;
    item.is_impl = true;
    item.impl.iface = iface;
    item.impl.strct = strct;
    for (const MethodSig& sig : program_.ifaces[std::size_t(iface)]) {
      // The first parameter is the receiver, of the implementing struct's type.
      std::vector<Param> params{{fresh("self"), named(Type::Struct, strct)}};
      for (const TypeP& p : sig.params)
        params.push_back({fresh("p"), p});
      // in_method_ holds only while each method body is generated.
      in_method_ = true;
      item.impl.methods.push_back(function(sig.name, params, sig.result));
      in_method_ = false;
    }
    program_.items.push_back(std::move(item));
  }

  // main: statements, a loop of three rounds calling every function and
  // method (so that each is compiled at its second call), statements.
  void add_main() {
    // Stays set for the rest of generation, since main is the last item.
    in_main_ = true;
    scope_.clear();
    loop_depth_ = 0;
    BlockItems block;
    statements(block, 3, rng_.between(2, 8));
    std::string round = fresh("r");
    TypeP i = scalar(Type::Int), b = scalar(Type::Bool);
    let(block, round, int_lit(0), false);
    ++loop_depth_;
    BlockItems body;
    statements(body, 3, rng_.between(0, 3));
    // Every function is called in each of the three rounds.
    for (const Var& f : functions_)
      print_value(body, call_of(f, 2), 2);
    for (std::size_t iface = 0; iface < program_.ifaces.size(); ++iface)
      for (int s : implementors_[iface])
        for (std::size_t m = 0; m < program_.ifaces[iface].size(); ++m) {
          TypeP it = named(Type::Iface, int(iface));
          // Each receiver is a fresh implementor converted to the interface, so every
          // implementation of every method is called.
          NodeP recv = make(Node::ToIface, it, {construct(named(Type::Struct, s), 1)});
          recv->id = int(iface);
          std::vector<NodeP> kids{recv};
          for (const TypeP& p : program_.ifaces[iface][m].params)
            kids.push_back(gen(p, 1));
          NodeP call = make(Node::Method, program_.ifaces[iface][m].result, std::move(kids));
          call->id = int(iface);
          call->slot = int(m);
          print_value(body, call, 1);
        }
    statements(body, 3, rng_.between(0, 3));
    stmt(body, make(Node::Assign, unit(),
                    {var_ref(round, i), bin(Op::Add, i, var_ref(round, i), int_lit(1))}));
    NodeP chain = fold_unit(body);
    --loop_depth_;
    // round goes 0, 1, 2 and the loop ends at 3.
    stmt(block, make(Node::While, unit(), {bin(Op::Lt, b, var_ref(round, i), int_lit(3)), chain}));
    statements(block, 3, rng_.between(1, 6));
    Program::Item item;
    item.func = {"main", {}, unit(), fold(block, make(Node::TupleLit, unit()))};
    program_.items.push_back(std::move(item));
  }
};

} // namespace

Program generate(std::uint64_t seed, const GenOptions& options) {
  // A fresh Generator per call, so equal seeds and options give equal programs.
  return Generator(seed, options).run();
}

} // namespace difftest
