// AddJsonToDataSet: a JSON array of objects (or one object) becomes dataset records.
// The text is parsed once into a simdjson DOM tree; both passes walk that tree.
#include <simdjson.h>

#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "blank_text.h"
#include "webdb/db/tdb.h"

namespace webdb {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Remembers what a member name resolved to, so each distinct name is looked up once.
// Objects of one array usually repeat their members in the same order, so the name at the
// same position in the previous object is tried first, then a hash of every name seen.
// Keys point into the parsed tree and live as long as it does.
template <typename T>
class MemberCache {
public:
  T* Find(size_t pos, std::string_view key) {
    if (pos < by_pos_.size() && by_pos_[pos].first == key) return &by_pos_[pos].second;
    const auto it = by_key_.find(key);
    if (it == by_key_.end()) return nullptr;
    return &Remember(pos, key, it->second);
  }
  T& Add(size_t pos, std::string_view key, T value) {
    by_key_.emplace(key, value);
    return Remember(pos, key, value);
  }

private:
  T& Remember(size_t pos, std::string_view key, T value) {
    if (pos >= by_pos_.size()) by_pos_.resize(pos + 1);
    by_pos_[pos] = {key, value};
    return by_pos_[pos].second;
  }
  std::vector<std::pair<std::string_view, T>> by_pos_;
  std::unordered_map<std::string_view, T> by_key_;
};

// Wraps the text as the value of a member "data", in brackets unless it has them, and
// leaves the padding simdjson reads past the end. Returns the length of the JSON text.
size_t Wrap(std::string_view text, std::string& out) {
  constexpr std::string_view kHead = "{ \"data\": ";
  const bool open = text.front() == '[';
  const bool close = text.back() == ']';
  out.reserve(kHead.size() + text.size() + 8 + simdjson::SIMDJSON_PADDING);
  out += kHead;
  if (!open) out += "[\r\n";
  out += text;
  if (!close) out += "\r\n]";
  out += '}';
  const size_t length = out.size();
  out.append(simdjson::SIMDJSON_PADDING, ' ');
  return length;
}

// The definition name of a member: lower case, double quotes removed.
std::string DefinitionName(std::string_view key) {
  std::string name;
  name.reserve(key.size());
  for (const char c : key) {
    if (c == '"') continue;
    name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return name;
}

// The field type a JSON value decides; ftUnknown for null, objects and arrays.
TFieldType DecidedType(element_type kind) {
  switch (kind) {
    case element_type::STRING: return TFieldType::ftWideString;
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE: return TFieldType::ftFloat;
    case element_type::BOOL: return TFieldType::ftBoolean;
    default: return TFieldType::ftUnknown;
  }
}

// Derives the field definitions from the objects. Returns false for an element that is
// not an object or an object without members; raises EDataTypeCoersion for a member name
// that meets two value types. Definitions left without a type become wide text after
// every object, also when the object ends the pass.
bool DefineFields(TFieldDefs& defs, simdjson::dom::array items) {
  std::vector<int> untyped;
  for (int i = 0; i < defs.Count(); ++i)
    if (defs[i].DataType == TFieldType::ftUnknown) untyped.push_back(i);
  auto type_the_untyped = [&] {
    for (const int i : untyped)
      if (defs[i].DataType == TFieldType::ftUnknown) defs[i].DataType = TFieldType::ftWideString;
    untyped.clear();
  };

  MemberCache<int> cache;
  for (const element item : items) {
    simdjson::dom::object object;
    if (item.get_object().get(object) != simdjson::SUCCESS) return false;
    size_t pos = 0;
    bool conflict = false;
    for (const auto member : object) {
      int* def_index = cache.Find(pos, member.key);
      if (def_index == nullptr) {
        const std::string name = DefinitionName(member.key);
        int index = defs.IndexOf(name);
        if (index < 0) {
          defs.Add(name, TFieldType::ftUnknown);
          index = defs.Count() - 1;
          untyped.push_back(index);
        }
        def_index = &cache.Add(pos, member.key, index);
      }
      ++pos;
      const TFieldType decided = DecidedType(member.value.type());
      if (decided == TFieldType::ftUnknown) continue;
      TFieldDef& def = defs[*def_index];
      if (def.DataType == TFieldType::ftUnknown) {
        def.DataType = decided;
      } else if (def.DataType != decided) {
        conflict = true;
        break;
      }
    }
    type_the_untyped();
    if (conflict) throw TDB::EDataTypeCoersion();
    if (pos == 0) return false;
  }
  return true;
}

enum class Target : uint8_t { Text, Float, Integer, Boolean, Other };

Target TargetOf(TFieldType type) {
  if (IsTextFieldType(type)) return Target::Text;
  switch (type) {
    case TFieldType::ftFloat:
    case TFieldType::ftSingle:
    case TFieldType::ftCurrency: return Target::Float;
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftLargeint:
    case TFieldType::ftLongWord:
    case TFieldType::ftShortint:
    case TFieldType::ftByte:
    case TFieldType::ftAutoInc: return Target::Integer;
    case TFieldType::ftBoolean: return Target::Boolean;
    default: return Target::Other;
  }
}

struct FieldSlot {
  TField* field = nullptr;
  Target target = Target::Other;
  size_t col = 0;
  bool exact_float = false;  // ftFloat: a number is stored as it is
};

template <typename Int>
std::string_view IntText(Int v, char (&buf)[24]) {
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return {buf, static_cast<size_t>(r.ptr - buf)};
}

// Hands one member value to a sink as what the field should receive: numbers and Booleans
// go as such to fields of their own kind, everything else as text (string content, the
// number's text, "true"/"false", "null", "" for objects and arrays), which a field
// converts or refuses. Sinks: the field's setters, or the row store for direct appends.
template <typename Sink>
void Deliver(const FieldSlot& slot, element value, Sink&& sink) {
  char buf[24];
  switch (value.type()) {
    case element_type::STRING: return sink.Text(value.get_string().value_unsafe());
    case element_type::INT64: {
      const int64_t v = value.get_int64().value_unsafe();
      if (slot.target == Target::Float) return sink.Float(static_cast<double>(v));
      if (slot.target == Target::Integer) return sink.Integer(v);
      return sink.Text(IntText(v, buf));
    }
    case element_type::UINT64: {
      const uint64_t v = value.get_uint64().value_unsafe();
      if (slot.target == Target::Float) return sink.Float(static_cast<double>(v));
      return sink.Text(IntText(v, buf));
    }
    case element_type::DOUBLE: {
      const double v = value.get_double().value_unsafe();
      if (slot.target == Target::Float) return sink.Float(v);
      return sink.Text(FormatDouble(v));
    }
    case element_type::BOOL: {
      const bool v = value.get_bool().value_unsafe();
      if (slot.target == Target::Boolean) return sink.Boolean(v);
      return sink.Text(v ? "true" : "false");
    }
    case element_type::NULL_VALUE: return sink.Text("null");
    case element_type::ARRAY:
    case element_type::OBJECT: return sink.Text("");
  }
}

struct FieldSink {
  TField& f;
  void Text(std::string_view v) { f.SetAsString(v); }
  void Float(double v) { f.SetAsFloat(v); }
  void Integer(int64_t v) { f.SetAsInteger(v); }
  void Boolean(bool v) { f.SetAsBoolean(v); }
};

// Only for values that StoresDirectly accepted, so that the store's representation is
// exactly what the field's setter would have stored.
struct StoreSink {
  TRowStore& store;
  size_t row;
  size_t col;
  void Text(std::string_view v) { store.SetText(row, col, v); }
  void Float(double v) { store.SetFloat(row, col, v); }
  void Integer(int64_t v) { store.SetInt(row, col, v); }
  void Boolean(bool v) { store.SetInt(row, col, v ? 1 : 0); }
};

bool IsNumber(element_type kind) {
  return kind == element_type::INT64 || kind == element_type::UINT64 || kind == element_type::DOUBLE;
}

// Whether the value reaches the field unchanged in the store's own representation, so that
// writing the store directly gives what the field's setter would store: any value into a
// text field, a number into an ftFloat field, a Boolean into a Boolean field.
bool StoresDirectly(const FieldSlot& slot, element_type kind) {
  switch (slot.target) {
    case Target::Text: return true;
    case Target::Float: return slot.exact_float && IsNumber(kind);
    case Target::Boolean: return kind == element_type::BOOL;
    default: return false;
  }
}

// Appends one record per object element; other elements are skipped. An in-memory table
// takes objects whose values all store directly straight into its row store; every other
// object goes through Append, the field setters and Post. A record that fails is
// cancelled; the records before it stay.
class RecordFiller {
public:
  explicit RecordFiller(TDataSet& ds) : ds_(ds), store_(ds.BulkAppendStore()) {}
  RecordFiller(const RecordFiller&) = delete;
  RecordFiller& operator=(const RecordFiller&) = delete;
  ~RecordFiller() {
    if (store_ != nullptr) ds_.EndBulkAppend();
  }

  void Fill(simdjson::dom::array items) {
    if (store_ != nullptr) store_->Reserve(store_->RowCount() + items.size());
    for (const element item : items) {
      simdjson::dom::object object;
      if (item.get_object().get(object) != simdjson::SUCCESS) continue;
      if (store_ == nullptr || !AppendDirect(object)) AppendThroughFields(object);
    }
  }

private:
  FieldSlot* Lookup(size_t pos, std::string_view key, bool raise) {
    if (FieldSlot* slot = cache_.Find(pos, key)) return slot;
    TField* field = raise ? &ds_.FieldByName(key) : ds_.FindField(key);
    if (field == nullptr) return nullptr;
    const TFieldType type = field->DataType();
    return &cache_.Add(pos, key,
                       FieldSlot{field, TargetOf(type), static_cast<size_t>(field->Index()), type == TFieldType::ftFloat});
  }

  // False (and nothing written) when some member needs the field's own conversion or
  // names no field; the caller then takes the setter path, which raises where it should.
  bool AppendDirect(simdjson::dom::object object) {
    members_.clear();
    size_t pos = 0;
    for (const auto member : object) {
      const FieldSlot* slot = Lookup(pos++, member.key, false);
      if (slot == nullptr || !StoresDirectly(*slot, member.value.type())) return false;
      members_.emplace_back(*slot, member.value);
    }
    const size_t row = store_->AppendRow();
    try {
      for (const auto& [slot, value] : members_) Deliver(slot, value, StoreSink{*store_, row, slot.col});
    } catch (...) {
      store_->DeleteRow(row);
      throw;
    }
    return true;
  }

  void AppendThroughFields(simdjson::dom::object object) {
    ds_.Append();
    try {
      size_t pos = 0;
      for (const auto member : object) {
        const FieldSlot& slot = *Lookup(pos++, member.key, true);
        Deliver(slot, member.value, FieldSink{*slot.field});
      }
      ds_.Post();
    } catch (...) {
      ds_.Cancel();
      throw;
    }
  }

  TDataSet& ds_;
  TRowStore* store_;  // the table's row store for direct appends, or nullptr
  MemberCache<FieldSlot> cache_;
  std::vector<std::pair<FieldSlot, element>> members_;
};

// The wrapped text and the parser that reads it. Each thread keeps one pair for documents
// up to kKeepUpTo bytes, so repeated calls reuse their buffers; larger documents get a
// pair of their own that is released after the call.
struct ParseBuffers {
  std::string text;
  simdjson::dom::parser parser;
  bool in_use = false;  // a nested call (from a dataset hook) must not reuse the tree
};
constexpr size_t kKeepUpTo = size_t{16} << 20;

ParseBuffers& ThreadBuffers() {
  thread_local ParseBuffers buffers;
  return buffers;
}

} // namespace

bool TDB::AddJsonToDataSet(TDataSet& DataSet, std::string_view JsonContent, const TFieldMaps& Maps) {
  (void)Maps;  // member names name the fields; the maps are not applied on the way in
  const std::string_view text = detail::TrimBlanks(JsonContent);
  if (text.empty()) return false;

  std::unique_ptr<ParseBuffers> own;
  ParseBuffers* buffers = &ThreadBuffers();
  if (text.size() > kKeepUpTo || buffers->in_use) {
    own = std::make_unique<ParseBuffers>();
    buffers = own.get();
  }
  buffers->in_use = true;
  struct Release {
    ParseBuffers* b;
    ~Release() { b->in_use = false; }
  } release{buffers};
  buffers->text.clear();
  const size_t length = Wrap(text, buffers->text);

  element root;
  if (buffers->parser.parse(buffers->text.data(), length, false).get(root) != simdjson::SUCCESS) return false;
  simdjson::dom::object top;
  if (root.get_object().get(top) != simdjson::SUCCESS) return false;
  simdjson::dom::array items;
  if (top.at_key("data").get_array().get(items) != simdjson::SUCCESS) return false;
  if (items.begin() == items.end()) return false;

  if (!DataSet.Active() && !DefineFields(DataSet.FieldDefs(), items)) return false;
  if (DataSet.FieldDefs().Count() == 0 && !DataSet.Active()) return false;
  if (!DataSet.Active()) DataSet.Open();
  RecordFiller(DataSet).Fill(items);
  return true;
}

} // namespace webdb
