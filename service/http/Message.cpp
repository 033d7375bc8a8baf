/*
 * Finds, counts and replaces headers by name and looks up query parameters, scanning the lists in
 * order so that the first match wins; header names fold ASCII letters only, while parameter names
 * must match exactly.
 */
#include "http/Message.h"

#include <algorithm>

namespace kovrad::http {

namespace {
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads b for as many characters as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

const std::string* THeaders::Find(std::string_view name) const {
  for (const auto& [n, v] : items)
    if (SameName(n, name)) return &v;
  return nullptr;
}

std::string THeaders::Get(std::string_view name) const {
  const std::string* value = Find(name);
  return value ? *value : std::string();
}

size_t THeaders::Count(std::string_view name) const {
  return static_cast<size_t>(std::count_if(
      items.begin(), items.end(), [&](const auto& item) { return SameName(item.first, name); }));
}

void THeaders::Set(std::string_view name, std::string value) {
  // The replaced header moves to the end of the list, and pointers that Find gave earlier are no
  // longer valid.
  items.erase(std::remove_if(items.begin(), items.end(),
                             [&](const auto& item) { return SameName(item.first, name); }),
              items.end());
  items.emplace_back(std::string(name), std::move(value));
}

const std::string* TRequest::Param(std::string_view name) const {
  for (const auto& [n, v] : query)
    if (n == name) return &v;
  return nullptr;
}

}  // namespace kovrad::http
