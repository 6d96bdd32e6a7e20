// AddJsonToDataSet: a JSON array of objects (or one object) becomes dataset records.
// The text is parsed once into a simdjson DOM tree; both passes walk that tree.
#include <simdjson.h>

#include <charconv>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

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
};

template <typename Int>
std::string_view IntText(Int v, char (&buf)[24]) {
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return {buf, static_cast<size_t>(r.ptr - buf)};
}

// Stores one member value. The field receives what the value's text would convert to:
// numbers and Booleans go straight to fields of their own kind, everything else as text
// (string content, the number's text, "true"/"false", "null", "" for objects and arrays),
// which the field converts or refuses.
void Assign(const FieldSlot& slot, element value) {
  TField& f = *slot.field;
  char buf[24];
  switch (value.type()) {
    case element_type::STRING:
      f.SetAsString(value.get_string().value_unsafe());
      return;
    case element_type::INT64: {
      const int64_t v = value.get_int64().value_unsafe();
      if (slot.target == Target::Float) return f.SetAsFloat(static_cast<double>(v));
      if (slot.target == Target::Integer) return f.SetAsInteger(v);
      return f.SetAsString(IntText(v, buf));
    }
    case element_type::UINT64: {
      const uint64_t v = value.get_uint64().value_unsafe();
      if (slot.target == Target::Float) return f.SetAsFloat(static_cast<double>(v));
      return f.SetAsString(IntText(v, buf));
    }
    case element_type::DOUBLE: {
      const double v = value.get_double().value_unsafe();
      if (slot.target == Target::Float) return f.SetAsFloat(v);
      return f.SetAsString(FormatDouble(v));
    }
    case element_type::BOOL: {
      const bool v = value.get_bool().value_unsafe();
      if (slot.target == Target::Boolean) return f.SetAsBoolean(v);
      return f.SetAsString(v ? "true" : "false");
    }
    case element_type::NULL_VALUE:
      return f.SetAsString("null");
    case element_type::ARRAY:
    case element_type::OBJECT:
      return f.SetAsString("");
  }
}

// Appends one record per object element; other elements are skipped. A record that fails
// is cancelled; the records posted before it stay.
void FillRecords(TDataSet& ds, simdjson::dom::array items) {
  MemberCache<FieldSlot> cache;
  for (const element item : items) {
    simdjson::dom::object object;
    if (item.get_object().get(object) != simdjson::SUCCESS) continue;
    ds.Append();
    try {
      size_t pos = 0;
      for (const auto member : object) {
        const FieldSlot* slot = cache.Find(pos, member.key);
        if (slot == nullptr) {
          TField& field = ds.FieldByName(member.key);
          slot = &cache.Add(pos, member.key, FieldSlot{&field, TargetOf(field.DataType())});
        }
        ++pos;
        Assign(*slot, member.value);
      }
      ds.Post();
    } catch (...) {
      ds.Cancel();
      throw;
    }
  }
}

simdjson::dom::parser& Parser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

} // namespace

bool TDB::AddJsonToDataSet(TDataSet& DataSet, std::string_view JsonContent, const TFieldMaps& Maps) {
  (void)Maps;  // member names name the fields; the maps are not applied on the way in
  const std::string_view text = TrimBlanks(JsonContent);
  if (text.empty()) return false;

  std::string wrapped;
  const size_t length = Wrap(text, wrapped);
  // Large documents get a parser of their own so that its buffers do not stay allocated.
  constexpr size_t kKeepParserUpTo = size_t{16} << 20;
  simdjson::dom::parser large_parser;
  simdjson::dom::parser& parser = length <= kKeepParserUpTo ? Parser() : large_parser;

  element root;
  if (parser.parse(wrapped.data(), length, false).get(root) != simdjson::SUCCESS) return false;
  simdjson::dom::object top;
  if (root.get_object().get(top) != simdjson::SUCCESS) return false;
  simdjson::dom::array items;
  if (top.at_key("data").get_array().get(items) != simdjson::SUCCESS) return false;
  if (items.begin() == items.end()) return false;

  if (!DataSet.Active() && !DefineFields(DataSet.FieldDefs(), items)) return false;
  if (DataSet.FieldDefs().Count() == 0 && !DataSet.Active()) return false;
  if (!DataSet.Active()) DataSet.Open();
  FillRecords(DataSet, items);
  return true;
}

} // namespace webdb
