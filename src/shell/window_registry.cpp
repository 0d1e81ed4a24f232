#include "shell/window_registry.hpp"

namespace corvane::shell {

WindowSlot* WindowRegistry::find(std::string_view label) {
  auto it = slots_.find(label);
  return it == slots_.end() ? nullptr : &it->second;
}

const WindowSlot* WindowRegistry::find(std::string_view label) const {
  auto it = slots_.find(label);
  return it == slots_.end() ? nullptr : &it->second;
}

Window* WindowRegistry::window(std::string_view label) const {
  const WindowSlot* slot = find(label);
  return slot ? slot->window.get() : nullptr;
}

std::string WindowRegistry::label_of(WebKitWebView* view) const {
  for (const auto& [label, slot] : slots_) {
    if (slot.window && slot.window->web_view() == view)
      return label;
  }
  return {};
}

WindowSlot& WindowRegistry::add(const std::string& label) {
  return slots_[label];
}

void WindowRegistry::publish(const std::string& label) {
  std::lock_guard<std::mutex> g(published_m_);
  published_.insert(label);
}

void WindowRegistry::remove(std::string_view label) {
  if (auto it = slots_.find(label); it != slots_.end())
    slots_.erase(it);
  std::lock_guard<std::mutex> g(published_m_);
  if (auto it = published_.find(label); it != published_.end())
    published_.erase(it);
}

bool WindowRegistry::published(std::string_view label) const {
  std::lock_guard<std::mutex> g(published_m_);
  return published_.find(label) != published_.end();
}

std::vector<std::string> WindowRegistry::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, slot] : slots_)
    out.push_back(label);
  return out;
}

std::vector<std::string> WindowRegistry::popups_of(std::string_view owner) const {
  std::vector<std::string> out;
  for (const auto& [label, slot] : slots_) {
    if (slot.owner == owner)
      out.push_back(label);
  }
  return out;
}

bool WindowRegistry::any_own() const {
  for (const auto& [label, slot] : slots_) {
    if (!slot.is_popup())
      return true;
  }
  return false;
}

} // namespace corvane::shell
