// Opening and reading the files named on the command line (SQL scripts, CSV files, bodies).
#pragma once

#include <fstream>
#include <string>

namespace webdb::cli {

// Opens `path` for reading. A file that cannot be opened, or a directory (which opens as a
// stream but gives no bytes), raises Exception("Cannot read the <what> <path>: <reason>").
[[nodiscard]] std::ifstream OpenInputFile(const std::string& path, const std::string& what);

// The whole content of `path`, with the same errors. A file is read into one buffer of its
// size, so that a big script is held once.
[[nodiscard]] std::string ReadInputFile(const std::string& path, const std::string& what);

// The whole of standard input; into one buffer of its size when it is a file. A read error
// raises Exception("Cannot read the <what> from standard input: <reason>").
[[nodiscard]] std::string ReadStandardInput(const std::string& what);

} // namespace webdb::cli
