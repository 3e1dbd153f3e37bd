#include "app/choice_controls.h"

#include <cctype>

namespace quelt::app {

namespace {

std::optional<size_t> index_after(std::string_view id, std::string_view prefix, size_t count) {
  if (!id.starts_with(prefix) || id.size() != prefix.size() + 1) return std::nullopt;
  const char digit = id.back();
  if (digit < '0' || digit > '9') return std::nullopt;
  const auto i = static_cast<size_t>(digit - '0');
  return i < count ? std::optional<size_t>(i) : std::nullopt;
}

bool same_digits(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

double text_size_letter_rem(size_t index) { return 0.62 + 0.11 * static_cast<double>(index); }

std::vector<Control> text_size_options(float current) {
  std::vector<Control> out;
  for (size_t i = 0; i < kTextSizeChoices.size(); ++i) {
    Control c = button("text-size" + std::to_string(i), "A", Style::ghost);
    c.tooltip = std::string(kTextSizeChoices[i].label) + " text";
    c.label_rem = text_size_letter_rem(i);
    if (kTextSizeChoices[i].size == current) c.state = "selected";
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<float> text_size_of(std::string_view id) {
  auto i = index_after(id, "text-size", kTextSizeChoices.size());
  if (!i) return std::nullopt;
  return kTextSizeChoices[*i].size;
}

std::optional<size_t> accent_selected(const std::optional<std::string>& accent) {
  if (!accent || accent->empty()) return 0;
  if (accent->size() != 7 || (*accent)[0] != '#') return std::nullopt;
  for (size_t i = 0; i < kAccentSwatches.size(); ++i) {
    if (same_digits(std::string_view(*accent).substr(1), kAccentSwatches[i].digits)) return i;
  }
  return std::nullopt;
}

std::vector<Control> accent_swatches(const std::optional<std::string>& accent) {
  const auto selected = accent_selected(accent);
  std::vector<Control> out;
  for (size_t i = 0; i < kAccentSwatches.size(); ++i) {
    Control c = button("swatch" + std::to_string(i), "", Style::ghost);
    c.tooltip = std::string(kAccentSwatches[i].name) + " highlight";
    c.fill = "#" + std::string(kAccentSwatches[i].digits);
    if (selected == i) c.state = "selected";
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<AppJob> swatch_job(std::string_view id) {
  auto i = index_after(id, "swatch", kAccentSwatches.size());
  if (!i) return std::nullopt;
  // Blue is the default: choosing it clears the setting rather than pinning its colour.
  if (*i == 0) return SaveAccent{""};
  return SaveAccent{"#" + std::string(kAccentSwatches[*i].digits)};
}

Control section_toggle(std::string id, std::string label, bool open) {
  return disclosure_button(std::move(id), std::move(label), open);
}

std::optional<Control> permission_state(bool granted, bool waiting) {
  if (granted) return status_label("Allowed", Role::success);
  if (!waiting) return std::nullopt;
  Control loader = caption("Waiting\u2026");
  loader.icon = "loader-circle";
  return group({std::move(loader)});
}

}  // namespace quelt::app
