// Fields of JSON that comes from outside (the AI service, the extractor, the engine hosts), read
// so that a field of the wrong type is absent, as a missing one is. json::value() and get<>()
// throw on a wrong type instead, and their messages mean nothing to a user.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace serinota::json_fields {

// The field `key` of `record`, or null when `record` is no object or has no such field.
template <typename Json>
const Json* field(const Json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  const auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

template <typename Json>
std::optional<std::string> text(const Json& record, std::string_view key) {
  const Json* value = field(record, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->template get<std::string>();
}

template <typename Json>
std::optional<double> number(const Json& record, std::string_view key) {
  const Json* value = field(record, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->template get<double>();
}

template <typename Json>
std::optional<bool> boolean(const Json& record, std::string_view key) {
  const Json* value = field(record, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->template get<bool>();
}

// An object or array field, or null.
template <typename Json>
const Json* object(const Json& record, std::string_view key) {
  const Json* value = field(record, key);
  return value && value->is_object() ? value : nullptr;
}

template <typename Json>
const Json* array(const Json& record, std::string_view key) {
  const Json* value = field(record, key);
  return value && value->is_array() ? value : nullptr;
}

}  // namespace serinota::json_fields
