// The text format of a validated module. Functions are named `$module.name`
// after their import or `$name` after their first export when that name is a
// valid, unique identifier; types, locals and labels are numbered.
#include "wasm/printer.h"
#include "wasm/engine.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <unordered_set>

namespace orvel::wasm {

namespace {

// Accepts only the characters allowed in a text-format identifier: digits, ASCII letters and the
// listed punctuation. A name with any other byte, such as a space, a quote, a parenthesis or a
// non-ASCII byte, gets no `$` name from name_functions.
bool is_id_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-./:<=>?@\\^_`|~").find(c) != std::string_view::npos;
}

void append_word(std::string& out, std::string_view word) {
  out += ' ';
  out += word;
}

// Printable ASCII passes through, except that a quote or backslash gets a backslash in front.
// Every other byte becomes a backslash and two hex digits, so a newline prints as \0a and the
// UTF-8 pair C3 A9 prints as \c3\a9.
void quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    auto b = uint8_t(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b >= 0x20 && b < 0x7f) {
      out += c;
    } else {
      out += fmt::format("\\{:02x}", b);
    }
  }
  out += '"';
}

// The sign string is used only for NaN and infinity, since to_chars already writes the minus of
// other negative values. A NaN keeps its payload, so bits 0x7fc00000 give "nan:0x400000" and
// 0xffc00000 give "-nan:0x400000".
std::string f32_text(uint32_t bits) {
  float f = std::bit_cast<float>(bits);
  std::string sign = bits >> 31 ? "-" : "";
  if (std::isnan(f)) return sign + fmt::format("nan:0x{:x}", bits & 0x7fffff);
  if (std::isinf(f)) return sign + "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f);
  std::string text(buf, res.ptr);
  // Keep the decimal form only when it reads back to the same bits.
  if (std::bit_cast<uint32_t>(std::strtof(text.c_str(), nullptr)) == bits &&
      std::bit_cast<uint32_t>(float(std::strtod(text.c_str(), nullptr))) == bits)
    return text;
  // Otherwise the hex-float form is written. Widening a float to double is exact, so this text
  // names the same value.
  return fmt::format("{:a}", double(f));
}

// Builds the whole module text in out_. The constructor runs name_functions first, so func_ref can
// give names anywhere in run. run moves out_ away, so each Printer is used once.
class Printer {
public:
  explicit Printer(const Module& module) : m_(module) { name_functions(); }
  std::string run();

private:
  void name_functions();
  // `index` counts imports first and then defined functions. A function without a name prints as
  // its number.
  std::string func_ref(uint32_t index) const {
    return names_[index].empty() ? std::to_string(index) : names_[index];
  }
  std::string heap(HeapType h) const;
  std::string val(ValType t) const;
  std::string storage(StorageType t) const;
  void type_def(uint32_t index);
  void signature(const DefType* type);
  void function(uint32_t index, const Function& f);
  void instr(const Instr& in);
  void line(int depth, std::string_view text);

  const Module& m_;
  std::vector<std::string> names_;
  std::string out_;
};

// Imports are named before exports, so an import keeps `$module.name` even if it is also exported,
// and only defined functions take export names. The first claim wins. A name is entered in `used`
// only when it is actually given, so with two exports "f" of different functions only the first
// gets `$f`. A second export of an already-named function reserves nothing.
void Printer::name_functions() {
  names_.resize(m_.num_funcs());
  std::unordered_set<std::string> used;
  auto give = [&](uint32_t index, std::string name) {
    for (char c : name)
      if (!is_id_char(c)) return;
    if (name.empty() || !names_[index].empty() || !used.insert(name).second) return;
    names_[index] = "$" + name;
  };
  for (uint32_t i = 0; i < m_.imports.size(); ++i)
    give(i, m_.imports[i].module + "." + m_.imports[i].name);
  for (const Export& e : m_.exports)
    if (e.kind == ExternKind::Func && e.index >= m_.imports.size()) give(e.index, e.name);
}

// A concrete type prints as its index in the module's type list, found through m_.type_index. An
// abstract one prints through to_string.
std::string Printer::heap(HeapType h) const {
  if (h.kind() == HeapKind::Def) return std::to_string(m_.type_index(h.def()));
  return to_string(h);
}

// Reference types print in full, e.g. a nullable reference to type 3 gives "(ref null 3)".
std::string Printer::val(ValType t) const {
  if (!t.is_ref()) return to_string(t);
  return fmt::format("(ref {}{})", t.nullable() ? "null " : "", heap(t.heap()));
}

std::string Printer::storage(StorageType t) const {
  // Packed storage such as an 8-bit field prints through to_string. Unpacked storage prints as a
  // value type.
  return t.packed == Packed::None ? val(t.type) : to_string(t);
}

void Printer::line(int depth, std::string_view text) {
  out_.append(size_t(depth) * 2, ' ');
  out_ += text;
  out_ += '\n';
}

// An empty parameter or result list is left out entirely rather than printed as "(param)".
void Printer::signature(const DefType* type) {
  if (!type->params.empty()) {
    out_ += " (param";
    for (ValType p : type->params)
      append_word(out_, val(p));
    out_ += ")";
  }
  if (!type->results.empty()) {
    out_ += " (result";
    for (ValType r : type->results)
      append_word(out_, val(r));
    out_ += ")";
  }
}

void Printer::type_def(uint32_t index) {
  const DefType* t = m_.types[index];
  // The type's index goes in a block comment, such as "(;3;)", so readers can match the numbers
  // that heap() prints.
  out_ += fmt::format("  (type (;{};) ", index);
  switch (t->kind) {
  case DefKind::Func:
    out_ += "(func";
    signature(t);
    out_ += ")";
    break;
  case DefKind::Struct:
    out_ += "(struct";
    for (const FieldType& f : t->fields)
      out_ += f.mutable_ ? fmt::format(" (field (mut {}))", storage(f.storage))
                         : fmt::format(" (field {})", storage(f.storage));
    out_ += ")";
    break;
  case DefKind::Array: {
    const FieldType& e = t->element();
    out_ += e.mutable_ ? fmt::format("(array (mut {}))", storage(e.storage))
                       : fmt::format("(array {})", storage(e.storage));
    break;
  }
  }
  out_ += ")\n";
}

// Writes one instruction with no indentation or newline; function() adds both. A block with arity
// 0 prints no result clause.
void Printer::instr(const Instr& in) {
  const OpInfo& op = info(in.op);
  std::string text = op.text;
  auto add = [&](const std::string& s) { append_word(text, s); };
  switch (op.imm) {
  case Imm::None: break;
  case Imm::Block:
    if (in.arity) add("(result " + val(in.type) + ")");
    break;
  case Imm::Label: add(std::to_string(in.depth())); break;
  case Imm::Func: add(func_ref(in.func())); break;
  case Imm::Local: add(std::to_string(in.local())); break;
  case Imm::I32: add(std::to_string(in.i32())); break;
  case Imm::F32: add(f32_text(in.f32_bits())); break;
  case Imm::MemArg: {
    // The align immediate is a power of two. The i32 load and store ops count 2 (4 bytes) as
    // natural and every other memory op counts 0, and only a differing value is printed, in bytes:
    // an immediate of 3 prints "align=8". A zero offset is omitted.
    uint32_t natural = in.op == Op::I32Load || in.op == Op::I32Store ? 2 : 0;
    if (in.offset()) add(fmt::format("offset={}", in.offset()));
    if (in.align() != natural) add(fmt::format("align={}", 1u << in.align()));
    break;
  }
  case Imm::MemIdx: break;
  case Imm::Type: add(heap(in.type.heap())); break;
  case Imm::TypeField:
    add(heap(in.type.heap()));
    add(std::to_string(in.field()));
    break;
  case Imm::TypeCount:
    add(heap(in.type.heap()));
    add(std::to_string(in.count()));
    break;
  // ref.null takes a bare heap type; the other heap-type instructions print a full value type.
  case Imm::HeapType: add(in.op == Op::RefNull ? heap(in.type.heap()) : val(in.type)); break;
  case Imm::SelectT: add("(result " + val(in.type) + ")"); break;
  }
  out_ += text;
}

void Printer::function(uint32_t index, const Function& f) {
  out_ += "  (func";
  if (!names_[index].empty()) append_word(out_, names_[index]);
  out_ += fmt::format(" (;{};) (type {})", index, f.type_index);
  signature(f.type);
  out_ += "\n";
  size_t nparams = f.type->params.size();
  // f.locals begins with the parameters, so only the entries after them are declared.
  if (f.locals.size() > nparams) {
    std::string locals = "(local";
    for (size_t i = nparams; i < f.locals.size(); ++i)
      append_word(locals, val(f.locals[i]));
    line(2, locals + ")");
  }
  int depth = 2;
  // The body starts at depth 2. End and Else step out before printing and Block, Loop, If and Else
  // step in after, so an else lines up with its if. The last instruction, the function's own end,
  // is skipped and replaced by the closing ")" at depth 1; `i + 1 < size` also handles empty code
  // without underflow.
  for (size_t i = 0; i + 1 < f.code.size(); ++i) {
    const Instr& in = f.code[i];
    if (in.op == Op::End || in.op == Op::Else) --depth;
    out_.append(size_t(depth) * 2, ' ');
    instr(in);
    out_ += '\n';
    if (in.op == Op::Block || in.op == Op::Loop || in.op == Op::If || in.op == Op::Else) ++depth;
  }
  line(1, ")");
}

std::string Printer::run() {
  // The sections print in a fixed order: types, imports, defined functions, memory, exports,
  // declared functions, data.
  out_ = "(module\n";
  for (uint32_t i = 0; i < m_.types.size(); ++i)
    type_def(i);
  for (uint32_t i = 0; i < m_.imports.size(); ++i) {
    const FuncImport& imp = m_.imports[i];
    out_ += "  (import ";
    quoted(out_, imp.module);
    out_ += " ";
    quoted(out_, imp.name);
    out_ += " (func";
    if (!names_[i].empty()) append_word(out_, names_[i]);
    out_ += fmt::format(" (;{};) (type {})", i, imp.type_index);
    signature(imp.type);
    out_ += "))\n";
  }
  for (uint32_t i = 0; i < m_.functions.size(); ++i)
    function(uint32_t(m_.imports.size()) + i, m_.functions[i]);
  if (m_.memory) {
    out_ += fmt::format("  (memory (;0;) {}", m_.memory->min);
    if (m_.memory->max) out_ += fmt::format(" {}", *m_.memory->max);
    out_ += ")\n";
  }
  for (const Export& e : m_.exports) {
    out_ += "  (export ";
    quoted(out_, e.name);
    out_ += e.kind == ExternKind::Func ? fmt::format(" (func {}))\n", func_ref(e.index))
                                       : fmt::format(" (memory {}))\n", e.index);
  }
  if (!m_.declared.empty()) {
    out_ += "  (elem (;0;) declare func";
    for (uint32_t f : m_.declared)
      append_word(out_, func_ref(f));
    out_ += ")\n";
  }
  for (size_t i = 0; i < m_.data.size(); ++i) {
    const DataSegment& d = m_.data[i];
    // The offset prints as a signed i32, so 0xffffffff shows as -1.
    out_ += fmt::format("  (data (;{};) (i32.const {}) ", i, int32_t(d.offset));
    quoted(out_, std::string_view(reinterpret_cast<const char*>(d.bytes.data()), d.bytes.size()));
    out_ += ")\n";
  }
  out_ += ")\n";
  return std::move(out_);
}

} // namespace

std::string print(const Module& module) {
  return Printer(module).run();
}

// Decode or validation errors are passed back unchanged; the engine lives only for this call.
std::expected<std::string, Error> print(std::span<const uint8_t> bytes) {
  Engine engine;
  auto module = Module::compile(engine, bytes);
  if (!module) return std::unexpected(module.error());
  return print(*module);
}

} // namespace orvel::wasm
