/*
 * Translates one bytecode function into a module. Each block becomes engine code ending in its
 * terminator, and the relooper rebuilds structured control flow from the same edges. The function
 * is defined only when every block translated and the struct widths and local count stay within
 * the limits; otherwise the reason comes back and nothing is defined.
 */
#include "codegen/codegen.h"

#include <string>

#include "codegen/codegen_func.h"
#include "codegen/host_types.h"
#include "codegen/relooper.h"
#include "wasm/validator.h"

namespace orvel::rt {

std::expected<std::vector<uint8_t>, std::string>
codegen(const tir::Tcx& tcx, const bc::Function& function, const ImportList& imports) {
  CodegenModule module(tcx, imports);

  std::vector<wasm::ValType> params;
  for (bc::LocalIdx i = 0; i < function.num_params; ++i)
    params.push_back(translate_ty(function.locals->value(i).ty));
  uint32_t type = module.gen_func_ty(params, function.ret_ty);

  CodegenFunc gen(module, function);
  const bc::Cfg& cfg = function.body.cfg;
  WasmCfg blocks;
  for (const auto& block : cfg.nodes()) {
    auto translated = gen.gen_block(block);
    if (!translated) return std::unexpected(translated.error());
    blocks.add_node(std::move(*translated));
  }
  for (const auto& edge : cfg.edges())
    blocks.add_edge(edge.source, edge.target);

  wasm::Sink body;
  // Emitted after every block, since only then is it known whether any block asked for the unit
  // local.
  gen.gen_prologue(body);
  Relooper(blocks, body).do_tree(translate_ty(function.ret_ty), 0);
  body.end();
  // A struct type past the limit: engines refuse it, and the interpreter
  // refuses to allocate such a tuple itself.
  if (module.widest_struct() > bc::kMaxTupleFields)
    return std::unexpected("a tuple of " + std::to_string(module.widest_struct()) + " fields");
  std::vector<wasm::ValType> locals = gen.local_types();
  if (params.size() + locals.size() > wasm::kMaxLocals)
    return std::unexpected("more than " + std::to_string(wasm::kMaxLocals) + " locals");
  module.define(function.name, type, locals, body.bytes());
  return module.finish();
}

} // namespace orvel::rt
