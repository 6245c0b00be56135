// Making, destroying and the Object operations of FormValue.
#include "nested/form_value.h"

#include <algorithm>

#include "shared/hash_key_source.h"

namespace larkspur {

FormValue make_string(std::string_view text) noexcept {
  return FormValue(const_cast<char*>(text.data()), text.size(), ValueKind::String);
}

FormValue make_array(FormElements&& elements) {
  std::pmr::polymorphic_allocator<FormArray> allocator(elements.get_allocator());
  FormArray* const array = allocator.allocate(1);
  ::new (array) FormArray(std::move(elements));
  array->kind = ValueKind::Array;
  return FormValue(array, 0, ValueKind::Array);
}

FormValue make_tail(std::pmr::memory_resource* memory, std::string_view name, std::size_t from,
                    std::size_t to, FormValue&& value) {
  std::pmr::polymorphic_allocator<FormTail> allocator(memory);
  FormTail* const tail = allocator.allocate(1);
  ::new (tail) FormTail(memory, name, static_cast<std::uint32_t>(from),
                        static_cast<std::uint32_t>(to), std::move(value));
  tail->kind = ValueKind::Tail;
  return FormValue(tail, 0, ValueKind::Tail);
}

std::pmr::memory_resource* memory_of(const FormValue& container) noexcept {
  switch (container.kind()) {
    case ValueKind::Array:
      return container.array().elements.get_allocator().resource();
    case ValueKind::Tail:
      return container.tail().memory;
    default:
      return container.object().entries.get_allocator().resource();
  }
}

namespace {

// Destroys a container and gives its memory back to where it came from.
template <typename Container>
void destroy_container(Container* container, std::pmr::memory_resource* memory) noexcept {
  container->~Container();
  std::pmr::polymorphic_allocator<Container>(memory).deallocate(container, 1);
}

}  // namespace

void FormValue::destroy_containers() noexcept {
  void* const own_pointer = std::exchange(pointer_, nullptr);
  size_and_kind_ = 0;

  // Detach each container's child containers onto a pending chain before the
  // container itself is deleted; what the deletion then destroys is only
  // Nulls and Strings, so no destructor here calls another one deeply.
  ContainerLink* pending = static_cast<ContainerLink*>(own_pointer);
  pending->next_pending = nullptr;
  auto detach = [&pending](FormValue& child) noexcept {
    if (!child.is_container()) return;
    auto* link = static_cast<ContainerLink*>(std::exchange(child.pointer_, nullptr));
    child.size_and_kind_ = 0;
    link->next_pending = pending;
    pending = link;
  };
  while (pending != nullptr) {
    ContainerLink* container = pending;
    pending = container->next_pending;
    if (container->kind == ValueKind::Array) {
      auto* array = static_cast<FormArray*>(container);
      for (FormValue& child : array->elements) detach(child);
      destroy_container(array, array->elements.get_allocator().resource());
    } else if (container->kind == ValueKind::Tail) {
      auto* tail = static_cast<FormTail*>(container);
      detach(tail->value);
      destroy_container(tail, tail->memory);
    } else {
      auto* object = static_cast<FormObject*>(container);
      for (ObjectEntry& entry : object->entries) detach(entry.value);
      destroy_container(object, object->entries.get_allocator().resource());
    }
  }
}

namespace {

// Where `key` stands in the Object, and its hash if the Object has an index
// (0 otherwise, as a small Object needs none).
struct Lookup {
  std::size_t position;
  std::uint64_t hash;
};

// An Object with an index: the key's hash places the search.
[[gnu::noinline]] Lookup find_indexed_entry(const FormObject& object,
                                            std::string_view key) noexcept {
  const ObjectEntries& entries = object.entries;
  const std::uint64_t hash = siphash13(object.index->hash_key, key);
  return Lookup{
      find_in_text_index(object.index->index, hash, key,
                         [&entries](std::size_t i) -> std::string_view { return entries[i].key; }),
      hash};
}

// Most Objects are small, and their search is a few comparisons that need
// none of the hash's registers.
[[gnu::noinline]] Lookup find_entry(const FormObject& object, std::string_view key) noexcept {
  if (object.index != nullptr) return find_indexed_entry(object, key);
  const ObjectEntries& entries = object.entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (texts_equal(entries[i].key, key)) return Lookup{i, 0};
  }
  return Lookup{not_found, 0};
}

// The index over every entry of a small Object and the key about to be
// appended after them, under a fresh key. Made aside and put in place at
// the end, so that a failed allocation leaves the Object as it was.
void build_index(FormObject& object, std::string_view new_key) {
  std::pmr::polymorphic_allocator<ObjectIndex> allocator(object.entries.get_allocator());
  ObjectIndex* const made = allocator.allocate(1);
  ::new (made) ObjectIndex{next_hash_key(), TextIndex()};
  try {
    TextIndex& index = made->index;
    const SipStart start = sip_start(made->hash_key);
    reserve_text_index(index, std::max(object.entries.size() + 1, object.entries.capacity()));
    for (std::size_t i = 0; i < object.entries.size(); ++i) {
      add_to_text_index(index, siphash13(start, object.entries[i].key), i);
    }
    add_to_text_index(index, siphash13(start, new_key), object.entries.size());
  } catch (...) {
    made->~ObjectIndex();
    allocator.deallocate(made, 1);
    throw;
  }
  object.index = made;
}

// Capacity is reserved before the index learns of the entry, so a failed allocation
// leaves the index and the entries in step.
// A new Object's first capacity holds `first_object_capacity` entries: most Objects
// of a form are rows of a few fields.
constexpr std::size_t first_object_capacity = 4;

FormValue& append_entry(FormObject& object, const Lookup& lookup, std::string_view key,
                        FormValue&& value) {
  ObjectEntries& entries = object.entries;
  if (entries.size() == entries.capacity()) {
    entries.reserve(entries.empty() ? first_object_capacity : 2 * entries.size());
  }
  if (object.index != nullptr) {
    add_to_text_index(object.index->index, lookup.hash, entries.size());
  } else if (entries.size() == small_object_entries) {
    build_index(object, key);
  }
  // Built in place: a temporary entry would be written as two words and
  // read back as one block, which the processor cannot forward.
  entries.emplace_back(key, std::move(value));
  return entries.back().value;
}

}  // namespace

void FormObject::release_index() noexcept {
  if (index == nullptr) return;
  index->~ObjectIndex();
  std::pmr::polymorphic_allocator<ObjectIndex>(entries.get_allocator()).deallocate(index, 1);
  index = nullptr;
}

std::optional<FormValue> insert(FormObject& object, std::string_view key, FormValue value) {
  const Lookup lookup = find_entry(object, key);
  if (lookup.position != not_found) {
    return std::exchange(object.entries[lookup.position].value, std::move(value));
  }
  append_entry(object, lookup, key, std::move(value));
  return std::nullopt;
}

FormValue& get_or_insert(FormObject& object, std::string_view key, FormValue default_value) {
  const Lookup lookup = find_entry(object, key);
  if (lookup.position != not_found) return object.entries[lookup.position].value;
  return append_entry(object, lookup, key, std::move(default_value));
}

void reserve_entries(FormObject& object, std::size_t entries) {
  if (object.index != nullptr) reserve_text_index(object.index->index, entries);
  object.entries.reserve(entries);
}

}  // namespace larkspur
