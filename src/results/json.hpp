// A small JSON writer: objects, arrays, strings and numbers written as they
// come, with commas and escapes taken care of.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace normscan {

class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  // The key of the next value inside an object.
  JsonWriter& key(std::string_view name);
  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  // A number in its shortest round-trip form (a float as the float it is);
  // null where it is not a number or infinite.
  JsonWriter& number(double x);
  JsonWriter& number(float x);
  JsonWriter& integer(std::int64_t x);
  JsonWriter& boolean(bool x);
  JsonWriter& null();
  JsonWriter& strings(const std::vector<std::string>& texts);

  const std::string& text() const { return text_; }

 private:
  void separate();

  std::string text_;
  std::vector<bool> first_;  // per open container: no value yet
  bool afterKey_ = false;
};

}  // namespace normscan
