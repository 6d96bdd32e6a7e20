// Root object of every polymorphic class in webdb; kind tests on it use dynamic_cast.
#pragma once

namespace webdb {

// Base of handles, commands, datasets and connections. Copying makes no sense for
// these identity objects, so it is deleted; they are owned through unique_ptr.
class TObject {
public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

} // namespace webdb
