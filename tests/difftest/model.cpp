/*
 * Runs a generated program straight from its tree to get the output and failure kind that orvel is
 * expected to give. Evaluator indexes named functions and impl methods when it is built, then run
 * calls main. eval walks nodes recursively and hands off to binop for operators, to stdlib for
 * unbound callee names and to place for assignment targets. Failures, breaks and returns travel as
 * C++ exceptions. Abandon, raised when the step, depth, output or array-size limit is passed,
 * leaves the result empty. Every heap object is recorded in made_ so that the destructor can break
 * reference cycles among closures.
 */
#include "model.h"

#include <cmath>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "float_text.h"

namespace difftest {

namespace {

struct Obj;
using ObjP = std::shared_ptr<Obj>;

// One representation serves every type: only the field that matches the node's type is meaningful.
// Bools sit in i as 0 or 1, and every reference type sits in ref, so copies of an aggregate share
// its object.
struct Value {
  std::int32_t i = 0;
  float f = 0;
  std::string s;
  ObjP ref; // tuples, arrays, structs, interface values, closures
};

// A closure's own copy of the variables it captured. Calls of the same closure share it, so an
// assignment to a captured variable lasts into that closure's later calls but is not seen by the
// frame that created it.
struct Env {
  std::map<std::string, Value> vars;
};

// iface and strct stay -1 except on an interface value, where they hold the interface and the
// dynamic struct that Method dispatches on.
struct Obj {
  std::vector<Value> elems; // aggregate fields; an interface value's object
  int iface = -1, strct = -1;
  const Node* lambda = nullptr;   // a closure of a lambda
  const Function* func = nullptr; // a closure of a named function
  std::shared_ptr<Env> env;
};

// Carries a failure kind up to run; the output emitted before the failure is kept.
struct Failure {
  std::string kind;
};
// Thrown when a limit is passed; run turns it into an empty result.
struct Abandon {};
// BreakOut is caught by the innermost While or Loop, and ReturnOut by the nearest call of a named
// function or method.
struct BreakOut {};
struct ReturnOut {
  Value value;
};

// kMaxSteps counts eval calls, kMaxOutput counts bytes of output and kMaxDepth counts nested
// calls. Passing any of them abandons the program, so deep recursion gives no expectation rather
// than a stack failure.
constexpr long kMaxSteps = 3'000'000;
constexpr std::size_t kMaxOutput = 1 << 16;
constexpr int kMaxDepth = 1000;

class Evaluator {
public:
  // Methods are keyed by interface, struct and position in the impl, which follows the interface's
  // order; this matches the id and slot that a Method node carries.
  explicit Evaluator(const Program& program) : program_(program) {
    for (const Program::Item& item : program.items)
      if (!item.is_impl)
        functions_[item.func.name] = &item.func;
      else
        for (std::size_t m = 0; m < item.impl.methods.size(); ++m)
          methods_[{item.impl.iface, item.impl.strct, static_cast<int>(m)}] = &item.impl.methods[m];
    // A unit value with a non-null reference, so that the fieldless equality in binop finds two
    // unit values equal.
    unit_.ref = new_obj();
  }

  // Closures can reach themselves (through an array that holds them, or
  // their own environment): every object's contents are dropped at the end,
  // which breaks such cycles.
  ~Evaluator() {
    // made_ holds weak pointers, so the record itself keeps nothing alive; only objects still
    // reachable get cleared.
    for (const std::weak_ptr<Obj>& made : made_)
      if (ObjP obj = made.lock()) {
        obj->elems.clear();
        obj->env.reset();
      }
  }
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;

  // Output is kept both on a normal end and on a failure; only an abandoned run yields nothing.
  std::optional<Expected> run() {
    Expected result;
    try {
      // The program must define main, which is called with no arguments and no environment.
      call(*functions_.at("main"), nullptr, {});
    } catch (const Failure& failure) {
      result.failure = failure.kind;
    } catch (const Abandon&) {
      return std::nullopt;
    }
    result.out = std::move(out_);
    return result;
  }

private:
  // locals hold the parameters and let bindings of one call. captured is the closure environment
  // searched after them, and it is null for named functions.
  struct Frame {
    std::unordered_map<std::string, Value> locals;
    std::shared_ptr<Env> captured;
  };

  const Program& program_;
  std::map<std::string, const Function*> functions_;
  std::map<std::tuple<int, int, int>, const Function*> methods_;
  Value unit_;
  std::string out_;
  long steps_ = 0;
  int depth_ = 0;
  std::vector<std::weak_ptr<Obj>> made_;

  ObjP new_obj() {
    ObjP obj = std::make_shared<Obj>();
    made_.push_back(obj);
    return obj;
  }

  void emit(const std::string& text) {
    out_ += text;
    if (out_.size() > kMaxOutput) throw Abandon{};
  }

  // args must hold one value per parameter. A Return anywhere in the body unwinds to here as
  // ReturnOut. Failure and Abandon skip the depth decrement, which does no harm because they end
  // the run.
  Value call(const Function& f, std::shared_ptr<Env> env, std::vector<Value> args) {
    if (++depth_ > kMaxDepth) throw Abandon{};
    Frame frame;
    frame.captured = std::move(env);
    for (std::size_t p = 0; p < f.params.size(); ++p)
      frame.locals[f.params[p].name] = args[p];
    Value result;
    try {
      result = eval(*f.body, frame);
    } catch (ReturnOut& r) {
      result = std::move(r.value);
    }
    --depth_;
    return result;
  }

  // A closure of a named function runs without an environment. A lambda runs its single body node
  // with its environment shared, not copied.
  Value call_closure(const Value& callee, std::vector<Value> args) {
    const Obj& c = *callee.ref;
    if (c.func) return call(*c.func, nullptr, std::move(args));
    if (++depth_ > kMaxDepth) throw Abandon{};
    Frame frame;
    frame.captured = c.env;
    for (std::size_t p = 0; p < c.lambda->params.size(); ++p)
      frame.locals[c.lambda->params[p].name] = args[p];
    Value result = eval(*c.lambda->kids[0], frame);
    --depth_;
    return result;
  }

  // Locals shadow captured variables. A null result means the name is not a variable, which leaves
  // var and Call to treat it as a function.
  Value* lookup(const std::string& name, Frame& frame) {
    if (auto it = frame.locals.find(name); it != frame.locals.end()) return &it->second;
    if (frame.captured)
      if (auto it = frame.captured->vars.find(name); it != frame.captured->vars.end())
        return &it->second;
    return nullptr;
  }

  // A named function used as a value becomes a fresh closure object on each use, so two mentions
  // of the same function compare unequal by reference.
  Value var(const Node& n, Frame& frame) {
    if (Value* v = lookup(n.name, frame)) return *v;
    if (auto it = functions_.find(n.name); it != functions_.end()) {
      Value v;
      v.ref = new_obj();
      v.ref->func = it->second;
      return v;
    }
    throw Abandon{}; // a standard-library function as a value: not generated
  }

  static Value of_int(std::int32_t i) {
    Value v;
    v.i = i;
    return v;
  }
  static Value of_float(float f) {
    Value v;
    v.f = f;
    return v;
  }
  static Value of_str(std::string s) {
    Value v;
    v.s = std::move(s);
    return v;
  }
  Value aggregate(std::vector<Value> elems) {
    Value v;
    v.ref = new_obj();
    v.ref->elems = std::move(elems);
    return v;
  }

  std::vector<Value> eval_all(const std::vector<NodeP>& kids, std::size_t from, Frame& frame) {
    std::vector<Value> values;
    for (std::size_t k = from; k < kids.size(); ++k)
      values.push_back(eval(*kids[k], frame));
    return values;
  }

  Value eval(const Node& n, Frame& frame);
  Value binop(const Node& n, const Value& l, const Value& r);
  Value stdlib(const std::string& name, std::vector<Value> args);
  Value& place(const Node& n, Frame& frame);
};

// Keeps the low 32 bits as two's complement: wrap(2147483648) is -2147483648.
std::int32_t wrap(std::int64_t x) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x));
}

// Repeated squaring with wrapping products; a negative exponent gives 1 for
// base 1, -1 or 1 for base -1 and 0 otherwise.
std::int32_t int_pow(std::int32_t base, std::int32_t e) {
  // For example, (-1) ** -3 has an odd e and gives -1, while 2 ** -1 gives 0.
  if (e < 0) return base == 1 ? 1 : base == -1 ? ((e & 1) ? -1 : 1) : 0;
  std::uint32_t result = 1, square = static_cast<std::uint32_t>(base);
  // Unsigned products wrap on overflow. Trace for 3 ** 5: at k=5 result becomes 3 and square
  // becomes 9; at k=2 square becomes 81; at k=1 result becomes 3*81 = 243.
  for (std::uint32_t k = static_cast<std::uint32_t>(e); k != 0; k >>= 1) {
    if (k & 1) result *= square;
    square *= square;
  }
  return static_cast<std::int32_t>(result);
}

Value flag(bool b) {
  Value v;
  v.i = b ? 1 : 0;
  return v;
}

// A comparison of two numbers of one type.
template <typename T> Value compare(Op op, T a, T b) {
  // Only comparison operators should arrive here; any other operator throws logic_error.
  switch (op) {
  case Op::Eq: return flag(a == b);
  case Op::Neq: return flag(a != b);
  case Op::Lt: return flag(a < b);
  case Op::Gt: return flag(a > b);
  case Op::Le: return flag(a <= b);
  case Op::Ge: return flag(a >= b);
  default: throw std::logic_error("not an operator on numbers");
  }
}

Value Evaluator::binop(const Node& n, const Value& l, const Value& r) {
  // The operation's type is the left operand's type, because a comparison node's own type is bool.
  const Type& t = *n.kids[0]->type;
  if (t.kind == Type::Int) {
    std::int32_t a = l.i, b = r.i;
    std::uint32_t ua = static_cast<std::uint32_t>(a), ub = static_cast<std::uint32_t>(b);
    switch (n.op) {
    case Op::Add: return of_int(wrap(std::int64_t(a) + b));
    case Op::Sub: return of_int(wrap(std::int64_t(a) - b));
    case Op::Mul: return of_int(wrap(std::int64_t(a) * b));
    case Op::Div:
      if (b == 0) throw Failure{"divide"};
      // Dividing by -1 negates in 64 bits and wraps, so -2147483648 / -1 gives -2147483648 instead
      // of overflowing.
      return of_int(b == -1 ? wrap(-std::int64_t(a)) : a / b);
    case Op::Rem:
      if (b == 0) throw Failure{"divide"};
      // A remainder by -1 is always 0, which also sidesteps the overflowing -2147483648 % -1.
      return of_int(b == -1 ? 0 : a % b);
    case Op::Exp: return of_int(int_pow(a, b));
    // Shifts use only the low five bits of the count, so 1 << 33 is 2. A left shift goes through
    // unsigned so that it wraps.
    case Op::Shl: return of_int(static_cast<std::int32_t>(ua << (ub & 31)));
    // A right shift keeps the sign: -8 >> 1 is -4.
    case Op::Shr: return of_int(a >> (ub & 31));
    case Op::BitAnd: return of_int(a & b);
    case Op::BitOr: return of_int(a | b);
    default: return compare(n.op, a, b);
    }
  } else if (t.kind == Type::Float) {
    float a = l.f, b = r.f;
    switch (n.op) {
    case Op::Add: return of_float(a + b);
    case Op::Sub: return of_float(a - b);
    case Op::Mul: return of_float(a * b);
    // Float division by zero does not fail; it gives an infinity or NaN under IEEE rules.
    case Op::Div: return of_float(a / b);
    case Op::Rem: return of_float(std::fmod(a, b));
    case Op::Exp: return of_float(std::pow(a, b));
    default: return compare(n.op, a, b);
    }
  } else if (t.kind == Type::Bool) {
    switch (n.op) {
    case Op::Eq: return flag(l.i == r.i);
    case Op::Neq: return flag(l.i != r.i);
    case Op::And: return flag(l.i && r.i);
    case Op::Or: return flag(l.i || r.i);
    default: break;
    }
  } else if (t.kind == Type::Str) {
    switch (n.op) {
    case Op::Eq: return flag(l.s == r.s);
    case Op::Neq: return flag(l.s != r.s);
    case Op::Concat: return of_str(l.s + r.s);
    default: break;
    }
  }
  // Objects: the same reference; values of the unit type or of a struct
  // without fields are all equal.
  bool fieldless =
      is_unit(t) || (t.kind == Type::Struct && program_.structs[std::size_t(t.id)].empty());
  // Two separately built arrays with equal contents are unequal, while two new S0() of a struct
  // without fields are equal.
  bool equal = l.ref == r.ref || (fieldless && l.ref && r.ref);
  return flag(n.op == Op::Eq ? equal : !equal);
}

// Handles every callee name that is neither a variable nor a user function. Unknown names give
// unit, and so do print, println, putb and assert.
Value Evaluator::stdlib(const std::string& name, std::vector<Value> a) {
  if (name == "print")
    emit(a[0].s);
  else if (name == "println")
    emit(a[0].s + "\n");
  else if (name == "putb") {
    // putb fails on any value outside one byte, 0 to 255.
    if (a[0].i < 0 || a[0].i > 255) throw Failure{"putb"};
    emit(std::string(1, static_cast<char>(a[0].i)));
  } else if (name == "int_to_string")
    return of_str(std::to_string(a[0].i));
  else if (name == "float_to_string")
    return of_str(float_text(a[0].f));
  else if (name == "concat_string")
    return of_str(a[0].s + a[1].s);
  else if (name == "nth_char") {
    const std::string& s = a[0].s;
    std::int32_t i = a[1].i;
    // nth_char succeeds only on a one-byte character. It fails when i is out of range, when byte i
    // continues a multi-byte UTF-8 sequence, or when byte i+1 does, which means byte i starts one.
    // The result is that single byte.
    auto continuation = [&](std::size_t k) { return k < s.size() && (s[k] & 0xC0) == 0x80; };
    if (i < 0 || static_cast<std::size_t>(i) >= s.size() || continuation(std::size_t(i)) ||
        continuation(std::size_t(i) + 1))
      throw Failure{"nth_char"};
    return of_str(s.substr(std::size_t(i), 1));
  } else if (name == "assert") {
    if (!a[0].i) throw Failure{"assert"};
  } else if (name == "args")
    return aggregate({of_str("prog.orv")});
  else if (name == "read_file")
    throw Failure{"read_file"};
  else if (name == "len_f32" || name == "len_f32_2")
    return of_int(static_cast<std::int32_t>(a[0].ref->elems.size()));
  else if (name == "log")
    return of_float(std::log(a[0].f));
  else if (name == "exp")
    return of_float(std::exp(a[0].f));
  else if (name == "sigmoid")
    return of_float(1.0f / (std::exp(-a[0].f) + 1.0f));
  return unit_;
}

// Returns a reference to the slot being assigned: a local or captured variable, or an element
// inside the shared object, so the write is seen through every value that holds that object.
Value& Evaluator::place(const Node& n, Frame& frame) {
  if (n.kind == Node::Var) return *lookup(n.name, frame);
  Value base = eval(*n.kids[0], frame);
  if (n.kind == Node::Project) return base.ref->elems[std::size_t(n.slot)];
  std::int32_t i = eval(*n.kids[1], frame).i;
  // An out-of-range index fails with "index" here, just as it does when reading.
  if (i < 0 || std::size_t(i) >= base.ref->elems.size()) throw Failure{"index"};
  return base.ref->elems[std::size_t(i)];
}

Value Evaluator::eval(const Node& n, Frame& frame) {
  // Every node evaluated counts one step toward kMaxSteps.
  if (++steps_ > kMaxSteps) throw Abandon{};
  const auto& k = n.kids;
  switch (n.kind) {
  case Node::IntLit: return of_int(n.i);
  case Node::FloatLit: return of_float(n.f);
  case Node::BoolLit: return of_int(n.b);
  case Node::StrLit: return of_str(n.s);
  case Node::Var: return var(n, frame);
  case Node::Bin: {
    Value l = eval(*k[0], frame);
    Value r = eval(*k[1], frame);
    return binop(n, l, r);
  }
  case Node::ToFloat: return of_float(static_cast<float>(eval(*k[0], frame).i));
  case Node::ToIface: {
    Value v;
    v.ref = new_obj();
    v.ref->elems = {eval(*k[0], frame)};
    v.ref->iface = n.id;
    // The struct comes from the operand's static type; Method later dispatches on it.
    v.ref->strct = k[0]->type->id;
    return v;
  }
  case Node::Call: {
    // A bare name that is neither a variable nor a user function is a standard-library call. A
    // local bound to a closure takes precedence over a function of the same name.
    if (k[0]->kind == Node::Var && !lookup(k[0]->name, frame) && !functions_.count(k[0]->name))
      return stdlib(k[0]->name, eval_all(k, 1, frame));
    Value callee = eval(*k[0], frame);
    return call_closure(callee, eval_all(k, 1, frame));
  }
  case Node::Method: {
    Value recv = eval(*k[0], frame);
    Value object = recv;
    // Through an interface, the receiver is the wrapped struct and the method is chosen by its
    // dynamic struct; otherwise it is chosen by the static struct type. Either way the receiver
    // goes first, as Self.
    if (k[0]->type->kind == Type::Iface) object = recv.ref->elems[0];
    std::vector<Value> args{object};
    for (Value& a : eval_all(k, 1, frame))
      args.push_back(std::move(a));
    int strct = k[0]->type->kind == Type::Iface ? recv.ref->strct : k[0]->type->id;
    const Function* m = methods_.at({n.id, strct, n.slot});
    return call(*m, nullptr, std::move(args));
  }
  case Node::New:
  case Node::TupleLit:
  case Node::ArrayLit: {
    // The empty tuple is the shared unit value. New, tuple and array literals all become an object
    // that holds the elements in order.
    if (n.kind == Node::TupleLit && k.empty()) return unit_;
    return aggregate(eval_all(k, 0, frame));
  }
  case Node::Project: return eval(*k[0], frame).ref->elems[std::size_t(n.slot)];
  case Node::ArrayCopy: {
    Value v = eval(*k[0], frame);
    std::int32_t count = eval(*k[1], frame).i;
    // A negative count fails with "length", and more than 100000 elements abandons the run. Every
    // element is a copy of one value, so for an aggregate all elements share the same object.
    if (count < 0) throw Failure{"length"};
    if (count > 100000) throw Abandon{};
    return aggregate(std::vector<Value>(std::size_t(count), v));
  }
  case Node::Index: {
    Value a = eval(*k[0], frame);
    std::int32_t i = eval(*k[1], frame).i;
    if (i < 0 || std::size_t(i) >= a.ref->elems.size()) throw Failure{"index"};
    return a.ref->elems[std::size_t(i)];
  }
  // The binding goes into the current frame and replaces any earlier variable of the same name.
  case Node::Let: frame.locals[n.name] = eval(*k[0], frame); return eval(*k[1], frame);
  case Node::Seq: eval(*k[0], frame); return eval(*k[1], frame);
  case Node::If:
    if (eval(*k[0], frame).i) return eval(*k[1], frame);
    // An If without an else yields unit.
    if (k.size() > 2) return eval(*k[2], frame);
    return unit_;
  case Node::While:
    try {
      while (eval(*k[0], frame).i)
        eval(*k[1], frame);
    } catch (const BreakOut&) {
    }
    return unit_;
  case Node::Loop:
    try {
      for (;;)
        eval(*k[0], frame);
    } catch (const BreakOut&) {
    }
    return unit_;
  case Node::Break: throw BreakOut{};
  case Node::Return: throw ReturnOut{eval(*k[0], frame)};
  case Node::Assign: {
    // The source is evaluated before the destination, so a failure in the source comes first.
    Value v = eval(*k[1], frame);
    place(*k[0], frame) = std::move(v);
    return unit_;
  }
  case Node::Lambda: {
    // The closure keeps a copy of every variable it can see.
    auto env = std::make_shared<Env>();
    // Locals are copied after the captured variables so that they override them. Later assignments
    // in the creating frame are not seen by the closure.
    if (frame.captured) env->vars = frame.captured->vars;
    for (const auto& [name, value] : frame.locals)
      env->vars[name] = value;
    Value v;
    v.ref = new_obj();
    v.ref->lambda = &n;
    v.ref->env = std::move(env);
    return v;
  }
  }
  return unit_;
}

} // namespace

// Each program gets a fresh Evaluator, whose destructor clears cycles before evaluate returns.
std::optional<Expected> evaluate(const Program& program) {
  return Evaluator(program).run();
}

} // namespace difftest
