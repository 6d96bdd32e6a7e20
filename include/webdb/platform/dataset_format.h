// The binary dataset format: a self-describing byte form of a dataset's fields and rows,
// carried in dataset items and in SQL answers. Layout in docs/dataset-format.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "webdb/platform/message_limit.h"

namespace webdb {

class TDataSet;
class TMemTable;

// The first four bytes of every dataset in this format ("WDBD").
inline constexpr std::string_view kDataSetMagic{"WDBD", 4};
inline constexpr uint16_t kDataSetFormatVersion = 1;

// True when bytes start with the magic number of the format.
[[nodiscard]] bool IsDataSetFormat(std::string_view bytes);

// Replaces out with ds's field definitions and every row from its first. Opens ds when it
// is closed; a pending edit is posted and the cursor ends on the first row.
void SaveDataSet(TDataSet& ds, std::string& out);

// Makes table a copy of the dataset in bytes: closed, field definitions replaced, opened,
// rows loaded, cursor on the first row. Every count and length is checked against what is
// there and against max_size; malformed bytes raise EProtocolError and leave table closed.
void LoadDataSet(TMemTable& table, std::string_view bytes, size_t max_size = MaxMessageSize());

} // namespace webdb
