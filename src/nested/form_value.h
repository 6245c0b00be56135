// FormValue: a node of the nested tree (Null, String, Array or Object), the
// one owner of the containers below it. Texts (Strings and keys) are views
// of the call's texts, the body and the GroupedMap's store, which outlive
// the tree.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nested/key_path.h"
#include "nested/tree_memory.h"
#include "shared/siphash.h"
#include "shared/text_index.h"

namespace larkspur {

// A Tail stands for a run of containers that the steps of a name would
// make, each holding only the next (see FormTail).
enum class ValueKind : std::uint8_t { Null, String, Array, Object, Tail };

struct FormArray;
struct FormObject;
struct FormTail;

// Sixteen bytes: one word for the text or container, one for the text's
// length with the kind in its top byte, so that long runs of filler Nulls
// stay cheap. Move-only; destroying never recurses, so a tree of any depth
// can be destroyed on any stack.
class FormValue {
 public:
  FormValue() noexcept = default;  // Null
  FormValue(FormValue&& other) noexcept
      : pointer_(std::exchange(other.pointer_, nullptr)),
        size_and_kind_(std::exchange(other.size_and_kind_, 0)) {}
  FormValue& operator=(FormValue&& other) noexcept {
    if (this != &other) {
      reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
      size_and_kind_ = std::exchange(other.size_and_kind_, 0);
    }
    return *this;
  }
  FormValue(const FormValue&) = delete;
  FormValue& operator=(const FormValue&) = delete;
  ~FormValue() { reset(); }

  ValueKind kind() const noexcept { return static_cast<ValueKind>(size_and_kind_ >> 56); }
  // Array, Object and Tail are the largest kinds: one comparison of the
  // word tells a container.
  bool is_container() const noexcept {
    static_assert(ValueKind::Array < ValueKind::Object && ValueKind::Object < ValueKind::Tail &&
                  static_cast<int>(ValueKind::Tail) == 4);
    return size_and_kind_ >= static_cast<std::uint64_t>(ValueKind::Array) << 56;
  }

  // String only.
  std::string_view text() const noexcept {
    return std::string_view(static_cast<const char*>(pointer_), size_and_kind_ & size_mask);
  }
  // Array and Object only.
  FormArray& array() const noexcept { return *static_cast<FormArray*>(pointer_); }
  FormObject& object() const noexcept { return *static_cast<FormObject*>(pointer_); }
  // Tail only.
  FormTail& tail() const noexcept { return *static_cast<FormTail*>(pointer_); }

  // Destroys what the value holds; it is Null afterwards. A String or
  // Null holds nothing, so only a container costs a call. (Nothing is
  // handed away: a tree owns its containers to the end.)
  void reset() noexcept {
    if (is_container()) {
      destroy_containers();
      return;
    }
    pointer_ = nullptr;
    size_and_kind_ = 0;
  }

  friend FormValue make_string(std::string_view text) noexcept;
  friend FormValue make_array(std::pmr::vector<FormValue>&& elements);
  friend FormValue make_object(std::pmr::memory_resource* memory);
  friend FormValue make_tail(std::pmr::memory_resource* memory, std::string_view name,
                             std::size_t from, std::size_t to, FormValue&& value);

 private:
  static constexpr std::uint64_t size_mask = (std::uint64_t{1} << 56) - 1;
  void destroy_containers() noexcept;
  FormValue(void* pointer, std::uint64_t size, ValueKind kind) noexcept
      : pointer_(pointer), size_and_kind_(size | (static_cast<std::uint64_t>(kind) << 56)) {}

  // The text's bytes for a String (not owned), the container otherwise.
  void* pointer_ = nullptr;
  std::uint64_t size_and_kind_ = 0;
};

static_assert(sizeof(FormValue) == 16);

// Containers are chained through `next_pending` while a tree is destroyed
// or normalised, which keeps both free of recursion and of allocation.
struct ContainerLink {
  ContainerLink* next_pending = nullptr;
  ValueKind kind;
};

// A container, and the storage of its elements or entries, come from the
// memory its vector was made with (see tree_memory.h); the children made
// below it come from the same.
using FormElements = std::pmr::vector<FormValue>;

// An Array's positions are those of `elements`, except that a run of
// filler Nulls may stand before elements[run_at]: positions run_at to
// run_at + run_length - 1 are Nulls that take no memory, and elements[i]
// stands at position i + run_length from run_at on. A run (a shortcut, see
// shared/shortcuts.h) is made when an Index reaches filler_run_least or
// more positions past the end of an Array that has none, and filled in
// when a placement lands inside it, so an Index far out costs a few words
// until the Python list is made.
struct FormArray : ContainerLink {
  explicit FormArray(FormElements&& taken) noexcept : elements(std::move(taken)) {}
  FormElements elements;
  std::size_t run_at = 0;
  std::uint64_t run_length = 0;
};

inline constexpr std::uint64_t filler_run_least = 16;

// The number of positions, a run's included.
inline std::uint64_t array_length(const FormArray& array) noexcept {
  return array.elements.size() + array.run_length;
}

// Calls visit(value) for every position in order, once with a Null for
// each position of a run.
template <typename Visit>
void for_each_element(const FormArray& array, Visit&& visit) {
  static const FormValue filler;
  for (std::size_t i = 0; i < array.elements.size(); ++i) {
    if (i == array.run_at) {
      for (std::uint64_t n = 0; n < array.run_length; ++n) visit(filler);
    }
    visit(array.elements[i]);
  }
}

struct ObjectEntry {
  ObjectEntry(std::string_view entry_key, FormValue&& entry_value) noexcept
      : key(entry_key), value(std::move(entry_value)) {}
  std::string_view key;
  FormValue value;
};

// Insertion-ordered: entries keep the position of their first insertion and
// the key text stored first; no order depends on the hash.
//
// Most Objects of a form hold a few keys, and a deep path makes one Object
// of a single key per step, so an Object of up to `small_object_entries`
// entries has no index and is searched by comparing its keys; the index is
// built when the entry after them arrives.
using ObjectEntries = std::pmr::vector<ObjectEntry>;

// The index of an Object past the small ones, and the key its keys are
// hashed under, drawn when the index is made.
struct ObjectIndex {
  HashKey hash_key;
  TextIndex index;
};

// Fifty-six bytes: what a small Object needs, and a pointer to the rest.
struct FormObject : ContainerLink {
  explicit FormObject(std::pmr::memory_resource* memory) noexcept : entries(memory) {}
  FormObject(const FormObject&) = delete;
  FormObject& operator=(const FormObject&) = delete;
  ~FormObject() { release_index(); }
  // Gives the index back to the Object's memory; the Object is searched
  // by comparing its keys from then on, until it outgrows that again.
  void release_index() noexcept;
  ObjectEntries entries;
  ObjectIndex* index = nullptr;  // made from the entries' memory; null while small
};

static_assert(sizeof(FormObject) <= 56 || sizeof(void*) != 8);

inline constexpr std::size_t small_object_entries = 8;

// Shortcut (shared/shortcuts.h): a run of containers that each hold nothing
// but the next is left unmade, as a Tail: the steps of one name between
// two of its bytes, and the value that stands after the last of them.
//
// A name whose path reaches a fresh node (Null, or a String that its step
// would replace) with steps still to walk stores a Tail there of the rest
// of its path, with its leaf. A placement that later reaches a Tail walks
// through the steps it shares with it, if the Tail's steps are all of them
// and the path goes on; otherwise the Tail is cut where the two part: the
// steps before stay a Tail (or are made, when they are few), the step
// where they part is made into a container, and the steps after it stay a
// Tail, with the value. So the tree differs from the one every step makes
// only by the runs no two names part in. The Nulls that a Tail's Index
// steps will fill are drawn from the fill budget when the name stores it,
// as the steps would draw them, and not again when they are made. A deep
// path of a name of its own then costs one Tail, and two names that share
// a long start cost a Tail and the container where they part.
struct FormTail : ContainerLink {
  FormTail(std::pmr::memory_resource* tail_memory, std::string_view tail_name,
           std::uint32_t tail_from, std::uint32_t tail_to, FormValue&& tail_value) noexcept
      : memory(tail_memory),
        name_data(tail_name.data()),
        name_size(static_cast<std::uint32_t>(tail_name.size())),
        from(tail_from),
        to(tail_to),
        value(std::move(tail_value)) {}
  std::pmr::memory_resource* memory;  // the Tail's own, and that of what it makes
  const char* name_data;              // the name's text, which outlives the tree
  std::uint32_t name_size;
  // The steps read from byte `from` (read_step_from) that end by byte `to`:
  // at least one.
  std::uint32_t from;
  std::uint32_t to;
  // After the last step: the leaf of the name, when `to` is the name's end,
  // or the container its steps lead to.
  FormValue value;
};

inline std::string_view tail_name(const FormTail& tail) noexcept {
  return std::string_view(tail.name_data, tail.name_size);
}

// Reads into `step` the Tail's step after the byte `from` (tail.from for the
// first, the previous step's end for the next); false after the last.
inline bool read_tail_step(const FormTail& tail, std::size_t from, PathStep& step) noexcept {
  return read_step_from(tail_name(tail), from, step) && step.end <= tail.to;
}

// A Tail of the steps of `name` from byte `from` to byte `to` (at least one
// step), holding `value`, made from `memory`.
FormValue make_tail(std::pmr::memory_resource* memory, std::string_view name, std::size_t from,
                    std::size_t to, FormValue&& value);

// A String viewing `text`, which must outlive it; makes no copy.
FormValue make_string(std::string_view text) noexcept;
// An Array taking over `elements`, made from the same memory as they are.
FormValue make_array(FormElements&& elements);
// An empty Object made from `memory`; it takes a fresh hash key when it
// grows an index. Inline: a placement makes one wherever a step finds none.
inline FormValue make_object(std::pmr::memory_resource* memory = heap_tree_memory()) {
  std::pmr::polymorphic_allocator<FormObject> allocator(memory);
  FormObject* const object = allocator.allocate(1);
  ::new (object) FormObject(memory);
  object->kind = ValueKind::Object;
  return FormValue(object, 0, ValueKind::Object);
}

// The memory a container was made from.
std::pmr::memory_resource* memory_of(const FormValue& container) noexcept;

// Stores `value` under `key`. A new key is appended after all others and
// nothing is handed back; for a known key the entry keeps its place and its
// first key text, and the value that stood there is handed back.
// The key's text must outlive the Object.
std::optional<FormValue> insert(FormObject& object, std::string_view key, FormValue value);

// The value stored under `key`, after appending (key, default) if the key
// is new. The reference stays valid until the object's entries next change.
FormValue& get_or_insert(FormObject& object, std::string_view key, FormValue default_value);

// Capacity for `entries` entries, in the entries and, once the Object has one,
// in its index, so that they come without growing either. Changes nothing
// else; fails only with std::bad_alloc, and then the Object is as it was.
void reserve_entries(FormObject& object, std::size_t entries);

}  // namespace larkspur
