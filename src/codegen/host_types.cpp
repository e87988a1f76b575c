/*
 * Maps each Orvel type kind to the value type it takes in host signatures, by visiting the type's
 * kind variant.
 */
#include "codegen/host_types.h"

#include <type_traits>

#include "utils/panic.h"

namespace orvel::rt {

using wasm::ValType;

ValType translate_ty(Type ty) {
  return std::visit(
      [](const auto& k) -> ValType {
        using K = std::decay_t<decltype(k)>;
        // Int and bool both become i32; strings become extern references, arrays array references,
        // and tuples, functions, structs, interfaces and Self struct references. Any other kind
        // reaches unreachable().
        if constexpr (std::is_same_v<K, kind::Int> || std::is_same_v<K, kind::Bool>)
          return ValType::i32();
        else if constexpr (std::is_same_v<K, kind::Float>)
          return ValType::f32();
        else if constexpr (std::is_same_v<K, kind::String>)
          return REFEXTERN;
        else if constexpr (std::is_same_v<K, kind::Array>)
          return REFARRAY;
        else if constexpr (std::is_same_v<K, kind::Tuple> || std::is_same_v<K, kind::Func> ||
                           std::is_same_v<K, kind::Struct> || std::is_same_v<K, kind::Interface> ||
                           std::is_same_v<K, kind::Self_>)
          return REFSTRUCT;
        else
          unreachable();
      },
      ty->v);
}

} // namespace orvel::rt
