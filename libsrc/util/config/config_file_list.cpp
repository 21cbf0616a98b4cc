// Test configuration: the process-wide configuration list, built from the three files.
//
// How this reader takes a line (see config_format.h for the others): pieces of 1023 bytes, a
// "#" after the leading blanks makes a comment, the name ends at the first blank, a line joins
// the first record whose name begins with the line's name, and the option list is split into
// words at space, ",", tab and newline, each word holding "=" being one option.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <dazuzoveda/config.h>
#include "base/cancel_guard.h"
#include "host/memory.h"
#include "util/config/config_format.h"

extern "C" {
kor_config_parameter* startConfigPtr = nullptr;
}

namespace {

using namespace dzv::config;

// Longer option names are cut to this many characters (two such names that agree in their
// first 99 characters are one option).
constexpr std::size_t max_option_name = 99;

kor_config_parameter* find_parameter(std::string_view name) {
  for (kor_config_parameter* record = startConfigPtr; record != nullptr; record = record->next) {
    if (name_matches(list_rules.match, record->name, name)) return record;
  }
  return nullptr;
}

kor_config_nameval* find_option(kor_config_nameval* first, std::string_view name) {
  for (kor_config_nameval* option = first; option != nullptr; option = option->next) {
    if (option->name != nullptr && option->name == name) return option;
  }
  return nullptr;
}

// A new option record with copies of the given texts; null (and nothing kept) when memory ran
// out.
kor_config_nameval* new_option(std::optional<std::string_view> name,
                               std::optional<std::string_view> value) {
  owned_text name_copy(name ? copy_text(*name) : nullptr);
  owned_text value_copy(value ? copy_text(*value) : nullptr);
  if ((name && !name_copy) || (value && !value_copy)) return nullptr;
  auto* option = static_cast<kor_config_nameval*>(dzv::host::allocate(sizeof(kor_config_nameval)));
  if (option == nullptr) return nullptr;
  *option = kor_config_nameval{name_copy.release(), value_copy.release(), nullptr};
  return option;
}

// The slots of an open-addressing table, zeroed (a zeroed slot is a free one), in memory of
// their own: a large table gets huge pages, and fresh slots need no pass that clears them.
template <class SlotT>
class slot_array {
 public:
  static_assert(std::is_trivially_copyable_v<SlotT> && std::is_trivially_destructible_v<SlotT>);

  slot_array() noexcept = default;
  // Throws when memory runs out.
  explicit slot_array(std::size_t size)
      : slots_(static_cast<SlotT*>(dzv::host::allocate_table(size * sizeof(SlotT)))), size_(size) {
    if (slots_ == nullptr) throw std::bad_alloc();
  }
  slot_array(slot_array&& other) noexcept
      : slots_(std::exchange(other.slots_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  slot_array& operator=(slot_array&& other) noexcept {
    std::swap(slots_, other.slots_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~slot_array() { dzv::host::release_table(slots_, size_ * sizeof(SlotT)); }

  SlotT& operator[](std::size_t i) noexcept { return slots_[i]; }
  const SlotT& operator[](std::size_t i) const noexcept { return slots_[i]; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

 private:
  SlotT* slots_ = nullptr;
  std::size_t size_ = 0;
};

// The slots of an open-addressing table in one twice as large (64 for an empty one), each at
// its hash's place or the first free one after it. Throws when memory runs out.
template <class SlotT, class Occupied>
slot_array<SlotT> doubled(const slot_array<SlotT>& slots, Occupied occupied) {
  slot_array<SlotT> bigger(slots.empty() ? 64 : slots.size() * 2);
  const std::size_t mask = bigger.size() - 1;
  // The new places are scattered: asking for them a few slots ahead overlaps the misses.
  constexpr std::size_t ahead = 16;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i + ahead < slots.size()) __builtin_prefetch(&bigger[slots[i + ahead].hash & mask], 1);
    const SlotT& slot = slots[i];
    if (!occupied(slot)) continue;
    std::size_t at = slot.hash & mask;
    while (occupied(bigger[at])) at = (at + 1) & mask;
    bigger[at] = slot;
  }
  return bigger;
}

// Entries keyed by an owner and a text, with open addressing over one array at most half full,
// so that one probe finds most entries, and the array the only allocation, made again as the
// table doubles. The texts are viewed, never copied.
class option_table {
 public:
  struct slot_entry {
    std::size_t hash = 0;
    const void* owner = nullptr;
    std::string_view key;
    void* item = nullptr;  // null: a free slot
  };

  static std::size_t hash_of(const void* owner, std::string_view key) noexcept {
    return std::hash<std::string_view>{}(key) ^
           (reinterpret_cast<std::uintptr_t>(owner) * 0x9E3779B97F4A7C15u);
  }

  slot_entry* find(std::size_t hash, const void* owner, std::string_view key) noexcept {
    if (slots_.empty()) return nullptr;
    for (std::size_t at = hash & mask_; slots_[at].item != nullptr; at = (at + 1) & mask_) {
      slot_entry& slot = slots_[at];
      if (slot.hash == hash && slot.owner == owner && slot.key == key) return &slot;
    }
    return nullptr;
  }

  // Adds an entry that the table does not hold. Throws when memory runs out, the table then
  // as it was.
  void add(std::size_t hash, const void* owner, std::string_view key, void* item) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    std::size_t at = hash & mask_;
    while (slots_[at].item != nullptr) at = (at + 1) & mask_;
    slots_[at] = slot_entry{hash, owner, key, item};
    ++used_;
  }

  void clear() noexcept {
    slots_ = {};
    used_ = 0;
  }

 private:
  void grow() {
    slots_ = doubled(slots_, [](const slot_entry& slot) { return slot.item != nullptr; });
    mask_ = slots_.size() - 1;
  }

  slot_array<slot_entry> slots_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
};

// The options of the records that have many, by record and name: open addressing over one
// array of 16-byte slots at most three quarters full, each a 32-bit hash, the record's number
// and the option, whose own name is the key. A slot holds no copy or view of the name, so a
// million options cost a fifth of the memory that full entries at half load would, and a
// cache line holds four slots: a configuration of millions of options spends its time on its
// records, not on cache misses in its index.
class option_index {
 public:
  static std::uint32_t hash_of(std::uint32_t owner, std::string_view name) noexcept {
    std::uint64_t h = std::hash<std::string_view>{}(name) ^ (owner * 0x9E3779B97F4A7C15u);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }

  kor_config_nameval* find(std::uint32_t hash, std::uint32_t owner,
                           std::string_view name) const noexcept {
    if (slots_.empty()) return nullptr;
    for (std::size_t at = hash & mask_; slots_[at].option != nullptr; at = (at + 1) & mask_) {
      const slot_entry& slot = slots_[at];
      if (slot.hash == hash && slot.owner == owner && named(slot.option->name, name)) {
        return slot.option;
      }
    }
    return nullptr;
  }

  // Asks for the places where a search for hash begins, ahead of the search: the slot's
  // cache line and the next, where a search that does not stop at once mostly goes on.
  // Always inlined: GCC finds a function that only prefetches pure and drops its calls.
  [[gnu::always_inline]] void prefetch(std::uint32_t hash) const noexcept {
    if (slots_.empty()) return;
    constexpr std::size_t slots_per_line = 64 / sizeof(slot_entry);
    __builtin_prefetch(&slots_[hash & mask_], 1);
    __builtin_prefetch(&slots_[((hash & mask_) + slots_per_line) & mask_], 1);
  }

  // Whether the index has outgrown a processor's caches by far, so that nearly every new
  // option misses them.
  bool large() const noexcept { return slots_.size() * sizeof(slot_entry) >= large_size; }

  // Adds an option the index does not hold. Throws when memory runs out, the index then as it
  // was.
  void add(std::uint32_t hash, std::uint32_t owner, kor_config_nameval* option) {
    if ((used_ + 1) * 4 > slots_.size() * 3) grow();
    std::size_t at = hash & mask_;
    while (slots_[at].option != nullptr) at = (at + 1) & mask_;
    slots_[at] = slot_entry{hash, owner, option};
    ++used_;
  }

  void clear() noexcept {
    slots_ = {};
    used_ = 0;
  }

 private:
  struct slot_entry {
    std::uint32_t hash = 0;
    std::uint32_t owner = 0;
    kor_config_nameval* option = nullptr;  // null: a free slot
  };

  static constexpr std::size_t large_size = std::size_t{4} << 20;

  static bool named(const char* stored, std::string_view name) noexcept {
    return std::strncmp(stored, name.data(), name.size()) == 0 && stored[name.size()] == '\0';
  }

  void grow() {
    slots_ = doubled(slots_, [](const slot_entry& slot) { return slot.option != nullptr; });
    mask_ = slots_.size() - 1;
  }

  slot_array<slot_entry> slots_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
};

// A name as the ordered names keep it: its first 16 bytes as two big-endian words beside it,
// so that most comparisons in the tree are of two words and never reach the name itself.
struct name_key {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::string_view name;

  explicit name_key(std::string_view text) : name(text) {
    for (std::size_t i = 0; i < 16 && i < text.size(); ++i) {
      std::uint64_t byte = static_cast<unsigned char>(text[i]);
      if (i < 8) {
        high |= byte << (56 - 8 * i);
      } else {
        low |= byte << (56 - 8 * (i - 8));
      }
    }
  }

  // Byte order of the names (a name comes before the longer names it begins).
  bool operator<(const name_key& other) const noexcept {
    if (high != other.high) return high < other.high;
    if (low != other.low) return low < other.low;
    // Names hold no zero byte, so equal words mean equal first 16 bytes (or equal names).
    if (name.size() <= 16 || other.name.size() <= 16) return name.size() < other.name.size();
    return name.substr(16) < other.name.substr(16);
  }
};

// Finds and adds records while one call of create_kor_config_list merges files into the
// list. The list itself is always the truth; the builder only keeps what spares it walking
// the list for every line and every option, which would make a large configuration cost the
// square of its size, and takes its memory in few, large blocks, so that a line costs the
// allocations of its records and little more:
// - the parameter names in order, where the names that begin with a given text stand together
//   (a line joins the first record, in list order, among them), and the list's tail;
// - per name a line gave, the record it joined;
// - the options of each record that has many (a few are compared one by one), and the tail
//   of their chain.
// Without memory for these the builder walks the list instead, with the same answers.
class list_builder {
 public:
  list_builder() noexcept {
    for (kor_config_parameter* record = startConfigPtr; record != nullptr; record = record->next) {
      remember(record);
      tail_ = &record->next;
    }
  }

  kor_config_parameter* find(std::string_view name) noexcept {
    hint_ = names_.end();
    if (!names_indexed_) return find_parameter(name);
    std::size_t hash = option_table::hash_of(nullptr, name);
    if (option_table::slot_entry* known = found_.find(hash, nullptr, name)) {
      return static_cast<kor_config_parameter*>(known->item);
    }
    auto from = names_.lower_bound(name_key(name));
    const name_entry* first = nullptr;
    for (auto it = from; it != names_.end() && it->first.name.starts_with(name); ++it) {
      if (first == nullptr || it->second.order < first->order) first = &it->second;
    }
    if (first == nullptr) {
      hint_ = from;
      return nullptr;
    }
    remember_found(hash, name, first->record);
    return first->record;
  }

  // Makes a record for name and links it at the end of the list; null when memory ran out
  // (the list is then unchanged). name is the one that find has just not found.
  kor_config_parameter* add(std::string_view name) noexcept {
    owned_text name_copy(copy_text(name));
    if (!name_copy) return nullptr;
    auto* record =
        static_cast<kor_config_parameter*>(dzv::host::allocate(sizeof(kor_config_parameter)));
    if (record == nullptr) return nullptr;
    *record = kor_config_parameter{name_copy.release(), nullptr, nullptr};
    *tail_ = record;
    tail_ = &record->next;
    remember(record);
    return record;
  }

  // The record's first option named exactly name.
  kor_config_nameval* find_option(kor_config_parameter* record, std::string_view name) noexcept {
    if (const indexed_record* indexed = recent(record)) {
      return options_.find(option_index::hash_of(indexed->number, name), indexed->number, name);
    }
    std::size_t seen = 0;
    for (kor_config_nameval* o = record->options; o != nullptr; o = o->next) {
      if (++seen > few_options) break;
      if (o->name != nullptr && o->name == name) return o;
    }
    if (seen <= few_options) return nullptr;
    const indexed_record* indexed = index_options(record);
    if (indexed == nullptr) return ::find_option(record->options, name);
    return options_.find(option_index::hash_of(indexed->number, name), indexed->number, name);
  }

  // The record that find has found for name before, if any; unlike find, it changes nothing.
  kor_config_parameter* known(std::string_view name) noexcept {
    if (!names_indexed_) return nullptr;
    option_table::slot_entry* known =
        found_.find(option_table::hash_of(nullptr, name), nullptr, name);
    return known == nullptr ? nullptr : static_cast<kor_config_parameter*>(known->item);
  }

  // Whether asking for where options go ahead of their lines pays: only when the options'
  // index misses the caches; else it would cost a line more than it saves.
  bool worth_prefetching() const noexcept { return options_indexed_ && options_.large(); }

  // Asks for where find_option will look for name, ahead of the search.
  void prefetch_option(kor_config_parameter* record, std::string_view name) noexcept {
    if (const indexed_record* indexed = indexed_of(record)) {
      options_.prefetch(option_index::hash_of(indexed->number, name));
    }
  }

  // Links option at the end of the record's option chain; its name, if any, is one that
  // find_option has just not found.
  void append_option(kor_config_parameter* record, kor_config_nameval* option) noexcept {
    indexed_record* indexed = recent(record);
    if (indexed != nullptr) {
      link_indexed(*indexed, option);
      return;
    }
    kor_config_nameval** tail = &record->options;
    std::size_t seen = 0;
    while (*tail != nullptr && seen <= few_options) {
      tail = &(*tail)->next;
      ++seen;
    }
    if (*tail == nullptr && seen < few_options) {
      *tail = option;
      return;
    }
    indexed = index_options(record);
    if (indexed == nullptr) {
      while (*tail != nullptr) tail = &(*tail)->next;
      *tail = option;
      return;
    }
    link_indexed(*indexed, option);
  }

 private:
  // Records with up to this many options are searched option by option.
  static constexpr std::size_t few_options = 8;

  struct name_entry {
    std::size_t order;
    kor_config_parameter* record;
  };

  // A record whose options are indexed: its number in the index and its chain's tail.
  struct indexed_record {
    std::uint32_t number;
    kor_config_nameval** tail;
  };

  void link_indexed(indexed_record& indexed, kor_config_nameval* option) noexcept {
    *indexed.tail = option;
    indexed.tail = &option->next;
    // find_option has just not found its name.
    if (option->name != nullptr) index_option(indexed, option, true);
  }

  // The index entry of the record whose options were indexed or found indexed last, if that
  // is record: lines of one parameter come in runs, and such a record need not be walked to
  // its ninth option again. Any other record takes that walk, which for a record of few
  // options costs less than looking it up.
  indexed_record* recent(const kor_config_parameter* record) const noexcept {
    return options_indexed_ && record == last_record_ ? last_indexed_ : nullptr;
  }

  // The index entry of a record whose options are indexed already, else null.
  const indexed_record* indexed_of(kor_config_parameter* record) noexcept {
    if (const indexed_record* indexed = recent(record)) return indexed;
    if (!options_indexed_) return nullptr;
    option_table::slot_entry* known = tails_.find(option_table::hash_of(record, {}), record, {});
    return known == nullptr ? nullptr : static_cast<const indexed_record*>(known->item);
  }

  // Runs an indexing step; when memory for it runs out, indexing stops for good.
  template <class Step>
  bool keep_indexing(Step&& step) noexcept {
    try {
      step();
      return true;
    } catch (...) {
      names_indexed_ = options_indexed_ = false;
      names_.clear();
      found_.clear();
      options_.clear();
      tails_.clear();
      return false;
    }
  }

  // Records are only ever added at the end, so the first record that a name finds stays the
  // first: later lines of that name need not look again. name is viewed where it stays
  // (the record's own name) or copied into the arena.
  void remember_found(std::size_t hash, std::string_view name,
                      kor_config_parameter* record) noexcept {
    if (!names_indexed_) return;
    keep_indexing([&] {
      std::string_view key = name;
      if (name.data() != record->name) {
        auto* copy = static_cast<char*>(arena_.allocate(name.size() + 1, 1));
        name.copy(copy, name.size());
        key = std::string_view(copy, name.size());
      }
      found_.add(hash, nullptr, key, record);
    });
  }

  void remember(kor_config_parameter* record) noexcept {
    if (!names_indexed_) return;
    keep_indexing([&] {
      names_.emplace_hint(hint_, name_key(record->name), name_entry{count_++, record});
    });
    hint_ = names_.end();
  }

  void index_option(const indexed_record& indexed, kor_config_nameval* option,
                    bool known_new = false) noexcept {
    std::string_view name(option->name);
    std::uint32_t hash = option_index::hash_of(indexed.number, name);
    // The first option of a name is the one found.
    if (!known_new && options_.find(hash, indexed.number, name) != nullptr) return;
    keep_indexing([&] { options_.add(hash, indexed.number, option); });
  }

  // Indexes the options of a record that has many, once; null when indexing has stopped.
  indexed_record* index_options(kor_config_parameter* record) noexcept {
    if (!options_indexed_) return nullptr;
    std::size_t hash = option_table::hash_of(record, {});
    if (option_table::slot_entry* known = tails_.find(hash, record, {})) {
      return remember_recent(record, static_cast<indexed_record*>(known->item));
    }
    indexed_record* indexed = nullptr;
    if (!keep_indexing([&] {
          indexed = new (arena_.allocate(sizeof(indexed_record), alignof(indexed_record)))
              indexed_record{indexed_count_++, &record->options};
          tails_.add(hash, record, {}, indexed);
        })) {
      return nullptr;
    }
    for (kor_config_nameval* o = record->options; o != nullptr; o = o->next) {
      if (o->name != nullptr) index_option(*indexed, o);
      indexed->tail = &o->next;
    }
    return options_indexed_ ? remember_recent(record, indexed) : nullptr;
  }

  indexed_record* remember_recent(kor_config_parameter* record, indexed_record* indexed) noexcept {
    last_record_ = record;
    last_indexed_ = indexed;
    return indexed;
  }

  // The arena holds the ordered names' tree and the copies of names that lines gave.
  std::pmr::monotonic_buffer_resource arena_{64 * 1024};
  std::pmr::map<name_key, name_entry> names_{&arena_};  // names owned by the records
  std::pmr::map<name_key, name_entry>::iterator hint_ = names_.end();
  option_table found_;    // the record each name asked so far found
  option_index options_;  // the options of records with many, by record and name
  option_table tails_;    // those records' numbers and tails, by record
  kor_config_parameter** tail_ = &startConfigPtr;
  kor_config_parameter* last_record_ = nullptr;  // see recent
  indexed_record* last_indexed_ = nullptr;
  std::size_t count_ = 0;
  std::uint32_t indexed_count_ = 0;
  bool names_indexed_ = true;
  bool options_indexed_ = true;
};

// Gives the option a copy of value; when that cannot be had it keeps its old value.
bool replace_value(kor_config_nameval* option, std::string_view value) {
  char* copy = copy_text(value);
  if (copy == nullptr) return false;
  std::free(option->value);
  option->value = copy;
  return true;
}

// A line without "=": its whole rest (newline included) is the parameter's unnamed value, or
// the new value of its first option.
bool set_unnamed_value(list_builder& builder, kor_config_parameter* record, std::string_view rest) {
  if (record->options != nullptr) return replace_value(record->options, rest);
  kor_config_nameval* option = new_option(std::nullopt, rest);
  if (option == nullptr) return false;
  builder.append_option(record, option);
  return true;
}

bool is_word_separator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n'; }

// Calls on_option(name, value) for every word of rest that holds "=", in order; stops when it
// returns false. Words are split by hand: find_first_of would search the four separators
// once per character.
template <class OnOption>
bool for_each_option_word(std::string_view rest, OnOption&& on_option) {
  const std::size_t size = rest.size();
  std::size_t pos = 0;
  for (;;) {
    while (pos < size && is_word_separator(rest[pos])) ++pos;
    if (pos == size) return true;
    std::size_t begin = pos;
    std::size_t equals = std::string_view::npos;
    for (; pos < size && !is_word_separator(rest[pos]); ++pos) {
      if (rest[pos] == '=' && equals == std::string_view::npos) equals = pos;
    }
    if (equals == std::string_view::npos) continue;  // "#", comments and other words
    std::string_view name = rest.substr(begin, std::min(equals - begin, max_option_name));
    if (!on_option(name, rest.substr(equals + 1, pos - equals - 1))) return false;
  }
}

bool add_option_words(list_builder& builder, kor_config_parameter* record, std::string_view rest) {
  return for_each_option_word(rest, [&](std::string_view name, std::string_view value) {
    if (kor_config_nameval* known = builder.find_option(record, name)) {
      return replace_value(known, value);
    }
    kor_config_nameval* option = new_option(name, value);
    if (option == nullptr) return false;
    builder.append_option(record, option);
    return true;
  });
}

// Merges one piece into the list; false when memory ran out.
bool take_piece(list_builder& builder, std::string_view piece) {
  std::optional<param_line> line = read_param_line(list_rules, piece);
  if (!line) return true;
  kor_config_parameter* record = builder.find(line->name);
  if (record == nullptr) record = builder.add(line->name);
  if (record == nullptr) return false;
  if (line->rest.find('=') == std::string_view::npos) {
    return set_unnamed_value(builder, record, line->rest);
  }
  return add_option_words(builder, record, line->rest);
}

// Asks for the places where the options of piece will be looked for, when its parameter's
// record is known.
void prefetch_piece(list_builder& builder, std::string_view piece) {
  std::optional<param_line> line = read_param_line(list_rules, piece);
  if (!line || line->rest.find('=') == std::string_view::npos) return;
  kor_config_parameter* record = builder.known(line->name);
  if (record == nullptr) return;
  for_each_option_word(line->rest, [&](std::string_view name, std::string_view) {
    builder.prefetch_option(record, name);
    return true;
  });
}

// Pieces wait here a few pieces before they are merged, in the order they came, once the
// options' index is large. A record of millions of options misses the cache for nearly every
// new one; asking for the places a piece's options go to while the pieces before it are
// merged hides that wait, where asking just before the search would not.
class lookahead {
 public:
  explicit lookahead(list_builder& builder) noexcept : builder_(builder) {}

  // Takes the next piece; false when memory ran out merging it or the one it makes room for.
  bool push(std::string_view piece) noexcept {
    if (!pieces_ || !builder_.worth_prefetching()) return drain() && take_piece(builder_, piece);
    if (count_ == depth && !take_first()) return false;
    waiting& slot = pieces_[(first_ + count_++) % depth];
    slot.size = piece.copy(slot.text, sizeof slot.text);
    prefetch_piece(builder_, std::string_view(slot.text, slot.size));
    return true;
  }

  // Merges the pieces that wait; false when memory ran out.
  bool drain() noexcept {
    while (count_ > 0) {
      if (!take_first()) return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t depth = 4;

  struct waiting {
    char text[list_rules.piece_size];
    std::size_t size;
  };

  bool take_first() noexcept {
    const waiting& slot = pieces_[first_];
    first_ = (first_ + 1) % depth;
    --count_;
    return take_piece(builder_, std::string_view(slot.text, slot.size));
  }

  list_builder& builder_;
  // Without memory for it, each piece is merged as it comes.
  std::unique_ptr<waiting[]> pieces_{new (std::nothrow) waiting[depth]};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

}  // namespace

extern "C" {

int create_kor_config_list(void) noexcept {
  const dzv::cancel_guard cancel_off;
  int failed = 0;
  list_builder builder;
  for (int location = 0; location < 3; ++location) {
    path_text path;
    opened_file opened = conf_file_of(location, path) ? open_conf(path) : opened_file{};
    if (opened.failed) return 1;  // there, but memory or descriptors ran out
    if (!opened.file) {
      ++failed;
      continue;
    }
    lookahead pieces(builder);
    auto take = [&pieces](std::string_view piece) { return pieces.push(piece); };
    if (!for_each_piece(opened.file.get(), list_rules.piece_size, take) || !pieces.drain()) {
      return 1;
    }
  }
  return failed == 3 ? 2 : 0;
}

int delete_kor_config_list(void) noexcept {
  for (kor_config_parameter* record = startConfigPtr; record != nullptr;) {
    for (kor_config_nameval* option = record->options; option != nullptr;) {
      kor_config_nameval* next_option = option->next;
      std::free(option->name);
      std::free(option->value);
      std::free(option);
      option = next_option;
    }
    kor_config_parameter* next_record = record->next;
    std::free(record->name);
    std::free(record);
    record = next_record;
  }
  startConfigPtr = nullptr;
  return 0;
}

kor_config_parameter* get_kor_config_parameter_node(const char* name) noexcept {
  return name == nullptr ? nullptr : find_parameter(name);
}

kor_config_nameval* create_kor_config_nameval_node(const char* name, const char* value) noexcept {
  auto given = [](const char* text) {
    return text ? std::optional<std::string_view>(text) : std::nullopt;
  };
  return new_option(given(name), given(value));
}

kor_config_nameval* get_kor_config_nameval_node(kor_config_nameval* first,
                                                const char* name) noexcept {
  return (first == nullptr || name == nullptr) ? nullptr : find_option(first, name);
}

}  // extern "C"
