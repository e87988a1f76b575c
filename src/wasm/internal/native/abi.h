// The interface between native code and the engine.
//
// A native function takes the entry it runs under, its host depth (below),
// and its parameters as themselves (i32, float, pointer). It returns a
// status, with its result (if any) beside it in a struct that comes back in
// registers: 0, or 1 when it failed (a trap in `Entry::trap`, an error of
// the engine in `Entry::error`), which every native caller returns on at
// once. The engine calls it through its entry code: arguments in
// frame[0..], the result to frame[0].
//
// Every native activation counts one level of the store's host depth, so
// "call stack exhausted" comes at the interpreter's depth and nested engine
// entries see the native frames. Native code passes the depth along as a
// parameter and stores it to `*Entry::depth` only before it calls the
// engine; the entry code restores the depth it was entered at. A native
// function checks the depth against the cap itself, and when it is entered
// with less than kNativeRoom bytes of native stack left it has the engine
// interpret it instead.
#pragma once

#include "wasm/error.h"
#include "wasm/internal/heap.h"
#include "wasm/internal/instance.h"
#include "wasm/module.h"
#include "wasm/store.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvel::wasm::native {

inline constexpr size_t kNativeRoom = 2 * kNativeReserve;

// One entry into native code from the engine, shared by the native frames
// of that entry. Plain data: native code reads its fields by offset.
struct Entry {
  Store* store;
  uint32_t* depth;     // the store's host depth
  uint32_t cap;        // a call made at this depth traps
  int32_t trap;        // the Trap of a failure without an error
  uintptr_t stack_low; // a function entered below this address runs interpreted
  std::optional<Error>* error;
};
static_assert(std::is_standard_layout_v<Entry>);
// Native code reads FuncInst::body by offset.
static_assert(std::is_standard_layout_v<FuncInst>);

// Where native code finds the parts of an object (heap.h).
inline constexpr size_t kFieldsOffset = sizeof(StructObject);
inline constexpr size_t kLengthOffset = sizeof(Object);
inline constexpr size_t kElementsOffset = sizeof(ArrayObject);
static_assert(sizeof(Object) == 8 && sizeof(ArrayObject) == 16 && sizeof(StructObject) == 8);

using EntryCode = int32_t (*)(Entry*, Slot* frame);

// Whether the calling thread has room for native frames.
inline bool has_room() {
  auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return here - HostCallLevel::stack_low() >= kNativeRoom;
}

// Runs native entry code `code` on `frame`, in `store`; the caller counted
// the activation.
std::expected<void, Error> enter(Store& store, EntryCode code, Slot* frame);

// The engine's side of a call from native code to `callee` on `frame`, with
// `caller` the calling instance: host functions, interpreted functions, and
// native ones called where the native stack is short. Returns the status.
int32_t call_engine(Entry* entry, InstanceData* caller, FuncInst* callee, Slot* frame);

// Allocation for native code (heap.h): null when memory is exhausted. The
// length of an array is at most kMaxArrayLength.
void* new_default_struct(Entry* entry, const ObjectLayout* layout);
void* new_array_of(Entry* entry, const ObjectLayout* layout, uint32_t length, uint64_t bits);
void* new_default_array(Entry* entry, const ObjectLayout* layout, uint32_t length);
void* new_fixed_array(Entry* entry, const ObjectLayout* layout, uint32_t length,
                      const Slot* elements);

// The abstract tests of ref.test and ref.cast (a HeapTest other than Exact).
int32_t passes_test(void* p, int32_t test);

// The linear memory of `inst`: the address of `size` bytes at `at`, null
// when they are not all inside it; its size in pages; memory.grow.
uint8_t* memory_at(InstanceData* inst, uint64_t at, uint32_t size);
int32_t memory_size(InstanceData* inst);
int32_t memory_grow(InstanceData* inst, int32_t delta);

// The engine functions that native code calls, as the compiler, loaded
// apart from the engine, is given them.
struct Helpers {
  decltype(&native::call_engine) call_engine;
  decltype(&native::new_default_struct) new_default_struct;
  decltype(&native::new_array_of) new_array_of;
  decltype(&native::new_default_array) new_default_array;
  decltype(&native::new_fixed_array) new_fixed_array;
  decltype(&native::passes_test) passes_test;
  decltype(&native::memory_at) memory_at;
  decltype(&native::memory_size) memory_size;
  decltype(&native::memory_grow) memory_grow;
};

// The functions a compilation declined, with the reason of each.
using Declined = std::vector<std::pair<uint32_t, const char*>>;

// Compiles defined function `index` of `inst` to entry code that goes on at
// loop instruction `loop` from an interpreted frame: locals in frame[0..],
// then the loop's operands; the result to frame[0].
extern "C" EntryCode orvel_wasm_native_compile_loop(const Module& module, InstanceData& inst,
                                                    uint32_t index, uint32_t loop,
                                                    const Helpers& helpers);
using LoopCompileEntry = decltype(&orvel_wasm_native_compile_loop);

// The compiler's entry, by this name in the loaded module: compiles those
// of the defined functions `candidates` of `inst`, instantiated from
// `module`, that it translates, sets their FuncInst::native and
// FuncInst::body, and adds the others to `declined`. Calls between them are
// direct; calls of other functions call their FuncInst::body once they have
// one, and go through the engine before.
extern "C" void orvel_wasm_native_compile(const Module& module, InstanceData& inst,
                                          std::span<const uint32_t> candidates,
                                          const Helpers& helpers, Declined& declined);
using CompileEntry = decltype(&orvel_wasm_native_compile);

} // namespace orvel::wasm::native
