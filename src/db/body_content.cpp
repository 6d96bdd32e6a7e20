// JSON request bodies from a dataset, from JSON fragments and from name/value pairs (indented).
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "webdb/platform/utf8.h"
#include "webdb/db/tdb.h"
#include "webdb/platform/datetime.h"
#include "webdb/platform/exceptions.h"

namespace webdb {

namespace {

using Json = nlohmann::ordered_json;

// Refuses text that is not UTF-8, naming where it comes from: JSON text holds UTF-8 only,
// and replacing the bytes would change the caller's data without a word.
// `where` makes the name only when it is needed.
template <typename Where>
void CheckUtf8(const std::string& text, const Where& where) {
  const size_t at = InvalidUtf8Offset(text);
  if (at == std::string::npos)
    return;
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X",
                static_cast<unsigned>(static_cast<unsigned char>(text[at])));
  throw EConvertError("TDB.GetBodyContent: " + where() + " holds bytes that are not UTF-8 (" +
                      byte + " at byte " + std::to_string(at + 1) + ")");
}

// One variant as a JSON scalar. Text as a string, numbers as numbers, Booleans as true or
// false, Empty and Null as null; a date as its invariant text. Other kinds raise.
Json ToJson(const Variant& v) {
  switch (v.Type()) {
    case VarType::Empty:
    case VarType::Null: return nullptr;
    case VarType::Boolean: return v.RawBool();
    case VarType::Smallint:
    case VarType::Integer:
    case VarType::ShortInt:
    case VarType::Byte:
    case VarType::Word:
    case VarType::Cardinal:
    case VarType::Int64: return v.RawInt();
    case VarType::UInt64: return v.RawUInt();
    case VarType::Single:
    case VarType::Double:
    case VarType::Currency: {
      const double d = v.AsDouble();
      if (!std::isfinite(d))
        throw EConvertError("TDB.GetBodyContent: the value " + v.AsString() + " cannot be written as JSON");
      return d;
    }
    case VarType::Date: return DateTimeToText(v.RawDouble());
    case VarType::OleStr:
    case VarType::String:
    case VarType::UnicodeString: return v.RawText();
    default:
      throw EConvertError("TDB.GetBodyContent: a value of kind " + VarTypeName(v.TypeCode()) +
                          " cannot be written as JSON");
  }
}

// Writes indented JSON text (two blanks a level, one member or element a line, as
// nlohmann's dump(2) does) and can put raw JSON text in the place of a value.
class IndentedJsonWriter {
public:
  void StartArray() { Open('['); }
  void EndArray() { Close(']'); }
  void StartObject() { Open('{'); }
  void EndObject() { Close('}'); }
  // `where()` names the value in messages ("field 'x' of record 2").
  template <typename Where>
  void Name(const std::string& name, const Where& where) {
    CheckUtf8(name, [&] { return "the name of " + where(); });
    Separate();
    out_ += Json(name).dump();
    out_ += ": ";
    after_name_ = true;
  }
  template <typename Where>
  void Value(const Variant& value, const Where& where) {
    if (value.Type() == VarType::OleStr || value.Type() == VarType::String ||
        value.Type() == VarType::UnicodeString)
      CheckUtf8(value.RawText(), where);
    BeforeValue();
    out_ += ToJson(value).dump();
  }
  void Null() {
    BeforeValue();
    out_ += "null";
  }
  void Raw(const std::string& json) {
    BeforeValue();
    out_ += json;
  }
  [[nodiscard]] std::string Take() { return std::move(out_); }

private:
  void Open(char c) {
    BeforeValue();
    out_ += c;
    has_items_.push_back(false);
  }
  void Close(char c) {
    const bool any = has_items_.back();
    has_items_.pop_back();
    if (any) NewLine();
    out_ += c;
  }
  void BeforeValue() {
    if (after_name_) {
      after_name_ = false;
      return;
    }
    Separate();
  }
  void Separate() {
    if (has_items_.empty()) return;
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
    NewLine();
  }
  void NewLine() {
    out_ += '\n';
    out_.append(has_items_.size() * 2, ' ');
  }

  std::string out_;
  std::vector<bool> has_items_;  // one entry per open array or object: written an item yet
  bool after_name_ = false;
};

std::unique_ptr<TStringStream> TextStream(std::string text, TTextEncoding encoding) {
  auto stream = std::make_unique<TStringStream>(std::move(text), encoding);
  stream->SetPosition(stream->Size());
  return stream;
}

} // namespace

std::unique_ptr<TStringStream> TDB::GetBodyContent(TDataSet* DataSet, const TFieldMaps& Maps) {
  if (DataSet == nullptr || !DataSet->Active() || DataSet->Eof()) return TextStream({}, TTextEncoding::UTF8);

  // Fields and property names, resolved once: the mapped fields that exist, or every field.
  std::vector<std::pair<TField*, std::string>> columns;
  if (!Maps.empty()) {
    for (const auto& map : Maps)
      if (TField* field = DataSet->FindField(map.F)) columns.emplace_back(field, map.T);
  } else {
    for (int i = 0; i < DataSet->FieldCount(); ++i)
      columns.emplace_back(&DataSet->Fields(i), DataSet->Fields(i).FieldName());
  }

  // Every record from the current one to the end; the dataset ends at its end.
  IndentedJsonWriter writer;
  writer.StartArray();
  for (int record = 1; !DataSet->Eof(); ++record) {
    writer.StartObject();
    for (const auto& column : columns) {
      // Plain names, not a structured binding: clang 14 cannot capture one in a lambda.
      const auto& field = column.first;
      const auto& name = column.second;
      const auto where = [&] {
        return "field '" + field->FieldName() + "' of record " + std::to_string(record);
      };
      writer.Name(name, where);
      writer.Value(field->Value(), where);
    }
    writer.EndObject();
    DataSet->Next();
  }
  writer.EndArray();
  return TextStream(writer.Take(), TTextEncoding::UTF8);
}

std::unique_ptr<TStringStream> TDB::GetBodyContent(std::vector<TStringStream*> Items, bool FreeItemAfterUse) {
  IndentedJsonWriter writer;
  writer.StartArray();
  for (TStringStream* item : Items) {
    if (item == nullptr) continue;
    writer.Raw(item->DataString());
    if (FreeItemAfterUse) delete item;  // ownership passed with the flag
  }
  writer.EndArray();
  return TextStream(writer.Take(), TTextEncoding::ANSI);
}

std::unique_ptr<TStringStream> TDB::GetBodyContent(const TFvs& Items, const std::string& DetailFieldName,
                                                   TStringStream* Detail, bool FreeDetailAfterUse) {
  IndentedJsonWriter writer;
  writer.StartObject();
  for (const auto& item : Items) {
    const auto where = [&] { return "the value of '" + item.FieldName + "'"; };
    writer.Name(item.FieldName, where);
    writer.Value(item.Value, where);
  }
  if (!DetailFieldName.empty() || Detail != nullptr) {
    writer.Name(DetailFieldName, [] { return std::string("the detail"); });
    if (Detail != nullptr) {
      writer.Raw(Detail->DataString());
      if (FreeDetailAfterUse) delete Detail;  // ownership passed with the flag
    } else {
      writer.Null();
    }
  }
  writer.EndObject();
  return TextStream(writer.Take(), TTextEncoding::ANSI);
}

} // namespace webdb
