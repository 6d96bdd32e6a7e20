// AddJsonToDataSet: a JSON array of objects (or one object) becomes dataset records.
// The text is parsed once into a simdjson DOM tree; both passes walk that tree.
#include <simdjson.h>

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "blank_text.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/exceptions.h"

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

// ---- Values the parser refuses although they are valid JSON ----
// The parser refuses integers beyond 64 bits, numbers beyond the double range and escapes
// of a lone UTF-16 surrogate. When a parse fails, the text is rewritten once and parsed
// again: a lone surrogate escape becomes \uFFFD, and a refused number becomes a string
// that starts with a NUL and 'N' followed by the number's text. A string value that
// itself starts with a NUL gets an 'S' after it, so tagged strings are never ambiguous.
constexpr char kTagNumber = 'N';
constexpr char kTagString = 'S';

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at `at`, or -1.
int EscapedUnit(std::string_view s, size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u')
    return -1;
  int v = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const int h = HexValue(s[i]);
    if (h < 0)
      return -1;
    v = v * 16 + h;
  }
  return v;
}

// Length of the JSON number at the start of `s` (its grammar exactly), 0 when none.
size_t NumberLength(std::string_view s, bool& integer) {
  size_t i = 0;
  integer = true;
  if (i < s.size() && s[i] == '-')
    ++i;
  if (i >= s.size() || !IsDigit(s[i]))
    return 0;
  if (s[i] == '0') {
    ++i;
  } else {
    while (i < s.size() && IsDigit(s[i]))
      ++i;
  }
  if (i < s.size() && s[i] == '.') {
    integer = false;
    ++i;
    if (i >= s.size() || !IsDigit(s[i]))
      return 0;
    while (i < s.size() && IsDigit(s[i]))
      ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    integer = false;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
      ++i;
    if (i >= s.size() || !IsDigit(s[i]))
      return 0;
    while (i < s.size() && IsDigit(s[i]))
      ++i;
  }
  return i;
}

// The nearest double of a JSON number text (a point as decimal separator whatever the
// locale); ±infinity when the number is beyond the double range, ±0 below it.
double NumberValue(std::string_view text) {
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  const std::string z(text);
  return strtod_l(z.c_str(), nullptr, c_locale);
}

// Whether the parser refuses this valid number: an integer outside 64 bits, or a number
// whose value is beyond the double range.
bool RefusedNumber(std::string_view token, bool integer) {
  if (integer) {
    int64_t i = 0;
    uint64_t u = 0;
    const char* end = token.data() + token.size();
    if (std::from_chars(token.data(), end, i).ec == std::errc())
      return false;
    if (token.front() != '-' && std::from_chars(token.data(), end, u).ec == std::errc())
      return false;
    return true;
  }
  return std::isinf(NumberValue(token));
}

// Rewrites `in` (the wrapped JSON text) as described above into `out`, leaving the
// parser's padding behind. Returns the length of the JSON text. Invalid JSON stays invalid.
size_t Rewrite(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size() + in.size() / 16 + 64 + simdjson::SIMDJSON_PADDING);
  size_t i = 0;
  std::string piece;
  while (i < in.size()) {
    const char c = in[i];
    if (c == '"') {
      piece.clear();
      ++i;
      const bool starts_with_nul = in.substr(i, 6) == "\\u0000";
      while (i < in.size() && in[i] != '"') {
        if (in[i] != '\\' || i + 1 >= in.size()) {
          piece += in[i++];
          continue;
        }
        const int unit = EscapedUnit(in, i);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          const int low = EscapedUnit(in, i + 6);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            piece.append(in.substr(i, 12));
            i += 12;
          } else {
            piece += "\\uFFFD";
            i += 6;
          }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          piece += "\\uFFFD";
          i += 6;
        } else {
          piece.append(in.substr(i, 2));
          i += 2;
        }
      }
      const bool closed = i < in.size();
      if (closed)
        ++i;
      size_t next = i;
      while (next < in.size() &&
             (in[next] == ' ' || in[next] == '\t' || in[next] == '\r' || in[next] == '\n'))
        ++next;
      const bool is_key = next < in.size() && in[next] == ':';
      out += '"';
      if (starts_with_nul && !is_key) {
        out += "\\u0000";
        out += kTagString;
      }
      out += piece;
      if (closed)
        out += '"';
    } else if (c == '-' || IsDigit(c)) {
      bool integer = true;
      const size_t n = NumberLength(in.substr(i), integer);
      if (n == 0) {
        out += in[i++];
        continue;
      }
      const std::string_view token = in.substr(i, n);
      if (RefusedNumber(token, integer)) {
        out += "\"\\u0000";
        out += kTagNumber;
        out += token;
        out += '"';
      } else {
        out += token;
      }
      i += n;
    } else {
      out += c;
      ++i;
    }
  }
  const size_t length = out.size();
  out.append(simdjson::SIMDJSON_PADDING, ' ');
  return length;
}

// What a member value is, after the tags of a rewritten text are read.
enum class Kind : uint8_t { Null, String, Int64, UInt64, Double, BigNumber, Bool, Nested };

struct Value {
  Kind kind = Kind::Null;
  element e;
  std::string_view text;  // String: the content; BigNumber: the number's text
};

Value Read(element e, bool tagged) {
  switch (e.type()) {
    case element_type::STRING: {
      std::string_view s = e.get_string().value_unsafe();
      if (tagged && !s.empty() && s.front() == '\0' && s.size() >= 2) {
        if (s[1] == kTagNumber)
          return {Kind::BigNumber, e, s.substr(2)};
        s.remove_prefix(2);
      }
      return {Kind::String, e, s};
    }
    case element_type::INT64:
      return {Kind::Int64, e, {}};
    case element_type::UINT64:
      return {Kind::UInt64, e, {}};
    case element_type::DOUBLE:
      return {Kind::Double, e, {}};
    case element_type::BOOL:
      return {Kind::Bool, e, {}};
    case element_type::NULL_VALUE:
      return {Kind::Null, e, {}};
    case element_type::ARRAY:
    case element_type::OBJECT:
      break;
  }
  return {Kind::Nested, e, {}};
}

// ASCII lower case, as the dataset compares names.
std::string Folded(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return out;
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
TFieldType DecidedType(Kind kind) {
  switch (kind) {
    case Kind::String:
      return TFieldType::ftWideString;
    case Kind::Int64:
    case Kind::UInt64:
    case Kind::Double:
    case Kind::BigNumber:
      return TFieldType::ftFloat;
    case Kind::Bool:
      return TFieldType::ftBoolean;
    default:
      return TFieldType::ftUnknown;
  }
}

// Derives the field definitions from the objects. Returns false for an element that is
// not an object or an object without members; raises EDataTypeCoersion for a member name
// that meets two value types. Definitions left without a type become wide text after
// every object, also when the object ends the pass. Each distinct member name is looked
// up once, in a map of the definitions by folded name, so the pass is linear.
bool DefineFields(TFieldDefs& defs, simdjson::dom::array items, bool tagged) {
  std::unordered_map<std::string, int> by_name;
  by_name.reserve(static_cast<size_t>(defs.Count()));
  std::vector<int> untyped;
  for (int i = 0; i < defs.Count(); ++i) {
    by_name.emplace(Folded(defs[i].Name), i);  // the first of equal names wins, as in IndexOf
    if (defs[i].DataType == TFieldType::ftUnknown)
      untyped.push_back(i);
  }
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
    int conflict = -1;
    for (const auto member : object) {
      int* def_index = cache.Find(pos, member.key);
      if (def_index == nullptr) {
        std::string name = DefinitionName(member.key);
        auto [it, added] = by_name.try_emplace(name, defs.Count());
        if (added) {
          if (defs.Count() >= TDB::kMaxJsonFields) {
            type_the_untyped();
            throw EArgumentOutOfRange("TDB.AddJsonToDataSet: the objects have more than " +
                                      std::to_string(TDB::kMaxJsonFields) +
                                      " distinct member names");
          }
          defs.Add(std::move(name), TFieldType::ftUnknown);
          untyped.push_back(it->second);
        }
        def_index = &cache.Add(pos, member.key, it->second);
      }
      ++pos;
      const TFieldType decided = DecidedType(Read(member.value, tagged).kind);
      if (decided == TFieldType::ftUnknown)
        continue;
      TFieldDef& def = defs[*def_index];
      if (def.DataType == TFieldType::ftUnknown) {
        def.DataType = decided;
      } else if (def.DataType != decided) {
        conflict = *def_index;
        break;
      }
    }
    type_the_untyped();
    if (conflict >= 0)
      throw TDB::EDataTypeCoersion(defs[conflict].Name);
    if (pos == 0)
      return false;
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

// Names a member and its object for messages: "member 'x' of object 3" (counting from 1).
struct Where {
  std::string_view member;
  size_t object;
};

// Hands one member value to a sink as what the field should receive: numbers and Booleans
// go as such to fields of their own kind, null clears a field that is not text, and
// everything else goes as text (string content, the number's text, "true"/"false",
// "null", "" for objects and arrays), which a field converts or refuses. A number beyond
// the double range cannot be kept in a floating-point field and fails, naming the member.
// Sinks: the field's setters, or the row store for direct appends.
template <typename Sink>
void Deliver(const FieldSlot& slot, const Value& value, const Where& where, Sink&& sink) {
  char buf[24];
  switch (value.kind) {
    case Kind::String:
      return sink.Text(value.text);
    case Kind::Int64: {
      const int64_t v = value.e.get_int64().value_unsafe();
      if (slot.target == Target::Float)
        return sink.Float(static_cast<double>(v));
      if (slot.target == Target::Integer)
        return sink.Integer(v);
      return sink.Text(IntText(v, buf));
    }
    case Kind::UInt64: {
      const uint64_t v = value.e.get_uint64().value_unsafe();
      if (slot.target == Target::Float)
        return sink.Float(static_cast<double>(v));
      return sink.Text(IntText(v, buf));
    }
    case Kind::Double: {
      const double v = value.e.get_double().value_unsafe();
      if (slot.target == Target::Float)
        return sink.Float(v);
      return sink.Text(FormatDouble(v));
    }
    case Kind::BigNumber: {
      if (slot.target != Target::Float)
        return sink.Text(value.text);
      const double v = NumberValue(value.text);
      if (std::isinf(v))
        throw EConvertError("TDB.AddJsonToDataSet: member '" + std::string(where.member) +
                            "' of object " + std::to_string(where.object) + " holds " +
                            std::string(value.text) +
                            ", beyond the range of a floating-point field");
      return sink.Float(v);
    }
    case Kind::Bool: {
      const bool v = value.e.get_bool().value_unsafe();
      if (slot.target == Target::Boolean)
        return sink.Boolean(v);
      return sink.Text(v ? "true" : "false");
    }
    case Kind::Null:
      if (slot.target == Target::Text)
        return sink.Text("null");
      return sink.Null();
    case Kind::Nested:
      return sink.Text("");
  }
}

struct FieldSink {
  TField& f;
  void Text(std::string_view v) { f.SetAsString(v); }
  void Float(double v) { f.SetAsFloat(v); }
  void Integer(int64_t v) { f.SetAsInteger(v); }
  void Boolean(bool v) { f.SetAsBoolean(v); }
  void Null() { f.Clear(); }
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
  void Null() { store.SetNull(row, col); }
};

bool IsNumber(Kind kind) {
  return kind == Kind::Int64 || kind == Kind::UInt64 || kind == Kind::Double;
}

// Whether the value reaches the field unchanged in the store's own representation, so that
// writing the store directly gives what the field's setter would store: any value into a
// text field, a number into an ftFloat field, a Boolean into a Boolean field, null into a
// floating-point or Boolean field.
bool StoresDirectly(const FieldSlot& slot, Kind kind) {
  switch (slot.target) {
    case Target::Text:
      return true;
    case Target::Float:
      return (slot.exact_float && IsNumber(kind)) || kind == Kind::Null;
    case Target::Boolean:
      return kind == Kind::Bool || kind == Kind::Null;
    default:
      return false;
  }
}

// Appends one record per object element; other elements are skipped. An in-memory table
// takes objects whose values all store directly straight into its row store; every other
// object goes through Append, the field setters and Post. A record that fails is
// cancelled; the records before it stay. Fields are found through a map by folded name,
// made once, so each distinct member name costs one lookup whatever the field count.
class RecordFiller {
public:
  RecordFiller(TDataSet& ds, bool tagged)
      : ds_(ds), store_(ds.BulkAppendStore()), tagged_(tagged) {}
  RecordFiller(const RecordFiller&) = delete;
  RecordFiller& operator=(const RecordFiller&) = delete;
  ~RecordFiller() {
    if (store_ != nullptr) ds_.EndBulkAppend();
  }

  void Fill(simdjson::dom::array items) {
    if (store_ != nullptr)
      store_->Reserve(store_->RowCount() + items.size());
    size_t number = 0;
    for (const element item : items) {
      ++number;
      simdjson::dom::object object;
      if (item.get_object().get(object) != simdjson::SUCCESS)
        continue;
      if (store_ == nullptr || !AppendDirect(object, number))
        AppendThroughFields(object, number);
    }
  }

private:
  TField* FindField(std::string_view key) {
    if (fields_.empty()) {
      fields_.reserve(static_cast<size_t>(ds_.FieldCount()));
      for (int i = 0; i < ds_.FieldCount(); ++i)
        fields_.emplace(Folded(ds_.Fields(i).FieldName()), &ds_.Fields(i));
    }
    const auto it = fields_.find(Folded(key));
    return it == fields_.end() ? nullptr : it->second;
  }

  FieldSlot* Lookup(size_t pos, std::string_view key, bool raise) {
    if (FieldSlot* slot = cache_.Find(pos, key))
      return slot;
    TField* field = FindField(key);
    if (field == nullptr) {
      if (!raise)
        return nullptr;
      field = &ds_.FieldByName(key);  // raises the dataset's own error
    }
    const TFieldType type = field->DataType();
    return &cache_.Add(pos, key,
                       FieldSlot{field, TargetOf(type), static_cast<size_t>(field->Index()), type == TFieldType::ftFloat});
  }

  // False (and nothing written) when some member needs the field's own conversion or
  // names no field; the caller then takes the setter path, which raises where it should.
  bool AppendDirect(simdjson::dom::object object, size_t number) {
    members_.clear();
    size_t pos = 0;
    for (const auto member : object) {
      const FieldSlot* slot = Lookup(pos++, member.key, false);
      if (slot == nullptr)
        return false;
      const Value value = Read(member.value, tagged_);
      if (!StoresDirectly(*slot, value.kind))
        return false;
      members_.push_back({*slot, value, member.key});
    }
    const size_t row = store_->AppendRow();
    try {
      for (const auto& m : members_)
        Deliver(m.slot, m.value, Where{m.key, number}, StoreSink{*store_, row, m.slot.col});
    } catch (...) {
      store_->DeleteRow(row);
      throw;
    }
    return true;
  }

  void AppendThroughFields(simdjson::dom::object object, size_t number) {
    ds_.Append();
    try {
      size_t pos = 0;
      for (const auto member : object) {
        const FieldSlot& slot = *Lookup(pos++, member.key, true);
        Deliver(slot, Read(member.value, tagged_), Where{member.key, number},
                FieldSink{*slot.field});
      }
      ds_.Post();
    } catch (...) {
      ds_.Cancel();
      throw;
    }
  }

  struct Member {
    FieldSlot slot;
    Value value;
    std::string_view key;
  };

  TDataSet& ds_;
  TRowStore* store_;  // the table's row store for direct appends, or nullptr
  bool tagged_;       // the text was rewritten: tagged strings carry numbers
  MemberCache<FieldSlot> cache_;
  std::unordered_map<std::string, TField*> fields_;  // by folded name; first of equal names
  std::vector<Member> members_;
};

// The wrapped text and the parser that reads it. Each thread keeps one pair for documents
// up to kKeepUpTo bytes, so repeated calls reuse their buffers; larger documents get a
// pair of their own that is released after the call.
struct ParseBuffers {
  std::string text;
  simdjson::dom::parser parser;
  simdjson::dom::document doc;  // the tree: it outlives the parser's own buffers
  bool in_use = false;  // a nested call (from a dataset hook) must not reuse the tree
};
constexpr size_t kKeepUpTo = size_t{16} << 20;

ParseBuffers& ThreadBuffers() {
  thread_local ParseBuffers buffers;
  return buffers;
}

} // namespace

namespace {

// The parse buffers for one call: the calling thread's kept pair, or, for a big document or
// a nested call (from a dataset hook, which must not reuse the tree), a pair of its own.
class CallBuffers {
public:
  explicit CallBuffers(size_t text_size) : buffers_(&ThreadBuffers()) {
    if (text_size > kKeepUpTo || buffers_->in_use) {
      own_ = std::make_unique<ParseBuffers>();
      buffers_ = own_.get();
    }
    buffers_->in_use = true;
  }
  ~CallBuffers() { buffers_->in_use = false; }
  // Once the tree is built, a big document's parser buffers and text are released before
  // the rows are made, so they do not add to the peak; the thread's kept pair stays.
  void Parsed() {
    if (!own_) return;
    own_->parser = simdjson::dom::parser();
    own_->text = std::string();
  }
  CallBuffers(const CallBuffers&) = delete;
  CallBuffers& operator=(const CallBuffers&) = delete;
  ParseBuffers* operator->() const { return buffers_; }
  ParseBuffers& operator*() const { return *buffers_; }

private:
  std::unique_ptr<ParseBuffers> own_;
  ParseBuffers* buffers_;
};

// Parses the JSON text data[0, length), which has the parser's padding readable after it.
// Valid JSON that the parser cannot hold as it stands (see Rewrite) is parsed again from
// the rewritten text, kept in `buffers`; then `tagged` is set.
simdjson::error_code ParseText(ParseBuffers& buffers, const char* data, size_t length, element& root,
                               bool& tagged) {
  simdjson::error_code parsed = buffers.parser.parse_into_document(buffers.doc, data, length, false).get(root);
  if (parsed == simdjson::NUMBER_ERROR || parsed == simdjson::STRING_ERROR) {
    std::string rewritten;
    const size_t rewritten_length = Rewrite(std::string_view(data, length), rewritten);
    buffers.text.swap(rewritten);
    parsed = buffers.parser.parse_into_document(buffers.doc, buffers.text.data(), rewritten_length, false)
                 .get(root);
    tagged = true;
  }
  return parsed;
}

// Adds the items of a parsed list to the dataset, defining its fields first when it is
// closed. False for an empty list or items that give no fields.
bool AddItems(TDataSet& DataSet, simdjson::dom::array items, bool tagged) {
  if (items.begin() == items.end()) return false;
  if (!DataSet.Active() && !DefineFields(DataSet.FieldDefs(), items, tagged))
    return false;
  if (DataSet.FieldDefs().Count() == 0 && !DataSet.Active())
    return false;
  if (!DataSet.Active())
    DataSet.Open();
  RecordFiller(DataSet, tagged).Fill(items);
  return true;
}

}  // namespace

bool TDB::AddJsonToDataSet(TDataSet& DataSet, std::string_view JsonContent, const TFieldMaps& Maps) {
  (void)Maps;  // member names name the fields; the maps are not applied on the way in
  const std::string_view text = detail::TrimBlanks(JsonContent);
  if (text.empty()) return false;

  CallBuffers buffers(text.size());
  buffers->text.clear();
  const size_t length = Wrap(text, buffers->text);

  element root;
  bool tagged = false;
  if (ParseText(*buffers, buffers->text.data(), length, root, tagged) != simdjson::SUCCESS)
    return false;
  buffers.Parsed();
  simdjson::dom::object top;
  if (root.get_object().get(top) != simdjson::SUCCESS) return false;
  simdjson::dom::array items;
  if (top.at_key("data").get_array().get(items) != simdjson::SUCCESS) return false;
  return AddItems(DataSet, items, tagged);
}

bool TDB::AddJsonToDataSet(TDataSet& DataSet, std::string&& JsonContent, const TFieldMaps& Maps) {
  std::string owned = std::move(JsonContent);  // released on every way out
  JsonContent.clear();
  const std::string_view text = detail::TrimBlanks(owned);
  // Only a text in brackets is its own list; anything else is wrapped as it always was.
  if (text.empty() || text.front() != '[' || text.back() != ']')
    return AddJsonToDataSet(DataSet, std::string_view(owned), Maps);

  // The padding is written as blanks past the end, so the parser reads defined bytes.
  const size_t offset = static_cast<size_t>(text.data() - owned.data());
  const size_t length = text.size();
  owned.resize(offset + length);
  owned.append(simdjson::SIMDJSON_PADDING, ' ');

  CallBuffers buffers(length);
  element root;
  bool tagged = false;
  if (ParseText(*buffers, owned.data() + offset, length, root, tagged) != simdjson::SUCCESS)
    return false;
  buffers.Parsed();
  owned = std::string();  // the tree holds its own copies of the texts
  simdjson::dom::array items;
  if (root.get_array().get(items) != simdjson::SUCCESS) return false;
  return AddItems(DataSet, items, tagged);
}

} // namespace webdb
