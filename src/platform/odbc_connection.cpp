// TOdbcConnection: a connection given by an ODBC connection string, with its properties
// readable and writable by name.
#include <mutex>

#include "platform/odbc_query.h"
#include "webdb/platform/exceptions.h"

namespace webdb {

struct TOdbcConnection::Impl {
  OdbcSession session;
};

TOdbcConnection::TOdbcConnection() : impl_(std::make_unique<Impl>()) {}
TOdbcConnection::TOdbcConnection(std::string connection_string)
    : connection_string_(std::move(connection_string)), impl_(std::make_unique<Impl>()) {}
TOdbcConnection::~TOdbcConnection() {
  std::lock_guard lock(Lock());
  DetachQueries();  // before the session goes: its queries must never reach it again
  Close();
}

void TOdbcConnection::SetConnectionString(std::string value) {
  std::lock_guard lock(Lock());
  Close();
  connection_string_ = std::move(value);
}

namespace {

// The keywords a property name may be written as: the name itself, then its ODBC
// counterparts ("Initial Catalog" is the database, "Data Source" the server, …).
std::vector<std::string_view> KeywordsOf(std::string_view name) {
  static const std::vector<std::vector<std::string_view>> kAliases = {
      {"Initial Catalog", "Database"},
      {"Data Source", "Server"},
      {"User ID", "UID"},
      {"Password", "PWD"},
  };
  for (const auto& group : kAliases) {
    for (std::string_view n : group) {
      if (SameText(n, name)) {
        std::vector<std::string_view> out{name};
        for (std::string_view other : group)
          if (!SameText(other, name)) out.push_back(other);
        return out;
      }
    }
  }
  return {name};
}

OdbcAttribute* FindAttribute(std::vector<OdbcAttribute>& attributes, std::string_view name) {
  for (std::string_view keyword : KeywordsOf(name)) {
    for (OdbcAttribute& a : attributes)
      if (SameText(a.key, keyword)) return &a;
  }
  return nullptr;
}

} // namespace

std::string TOdbcConnection::GetProperty(std::string_view name) const {
  std::vector<OdbcAttribute> attributes = ParseOdbcConnectionString(connection_string_);
  const OdbcAttribute* a = FindAttribute(attributes, name);
  return a != nullptr ? a->value : std::string();
}

void TOdbcConnection::SetProperty(std::string_view name, std::string_view value) {
  std::vector<OdbcAttribute> attributes = ParseOdbcConnectionString(connection_string_);
  if (OdbcAttribute* a = FindAttribute(attributes, name)) {
    a->value = std::string(value);
  } else {
    // A new property takes its ODBC keyword: "Initial Catalog" becomes "Database".
    const std::vector<std::string_view> keywords = KeywordsOf(name);
    attributes.push_back({std::string(keywords.size() > 1 ? keywords[1] : keywords[0]), std::string(value)});
  }
  SetConnectionString(FormatOdbcConnectionString(attributes));
}

void TOdbcConnection::Open() {
  std::lock_guard lock(Lock());
  if (Connected()) return;
  if (connection_string_.empty()) throw EDatabaseError("TOdbcConnection.Open: the connection string is empty");
  impl_->session.Connect(connection_string_, ConnectionTimeout);
}

void TOdbcConnection::Close() {
  std::lock_guard lock(Lock());
  impl_->session.Disconnect();
}
bool TOdbcConnection::Connected() const {
  std::lock_guard lock(Lock());
  return impl_->session.Connected();
}

std::unique_ptr<TQuery> TOdbcConnection::CreateQuery() {
  // A caller asking for one dataset gets the last result set of a batch, and a failure
  // reads as the driver's message alone.
  return std::make_unique<TOdbcQuery>(
      *this,
      [this]() -> OdbcSession& {
        Open();
        impl_->session.CommandTimeout = CommandTimeout;
        return impl_->session;
      },
      TOdbcQuery::DataSetRule::LastResult);
}

void TOdbcConnection::StartTransaction() {
  std::lock_guard lock(Lock());
  Open();
  impl_->session.StartTransaction();
}
void TOdbcConnection::Commit() {
  std::lock_guard lock(Lock());
  impl_->session.Commit();
}
void TOdbcConnection::Rollback() {
  std::lock_guard lock(Lock());
  impl_->session.Rollback();
}
bool TOdbcConnection::InTransaction() const {
  std::lock_guard lock(Lock());
  return impl_->session.InTransaction();
}

} // namespace webdb
