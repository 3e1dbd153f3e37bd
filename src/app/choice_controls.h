// The small controls of the settings page and the wizard: the five text
// sizes, the six highlight swatches, the section toggles and a permission's
// state line. Each is built per render from the current values.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/job_table.h"
#include "app/page.h"

namespace quelt::app {

struct TextSizeChoice {
  std::string_view label;
  float size;
};
inline constexpr std::array<TextSizeChoice, 5> kTextSizeChoices = {{
    {"Small", 12},
    {"Default", 14},
    {"Large", 16},
    {"Larger", 18},
    {"Largest", 20},
}};

struct AccentSwatch {
  std::string_view name;
  std::string_view digits;  // six lower-case hex digits
};
inline constexpr std::array<AccentSwatch, 6> kAccentSwatches = {{
    {"Blue", "5cb2ff"},
    {"Purple", "a78bfa"},
    {"Pink", "f472b6"},
    {"Orange", "fb923c"},
    {"Yellow", "facc15"},
    {"Green", "4ade80"},
}};

// The letter "A" of size option `index`, in rem: 0.62 + 0.11 × index.
double text_size_letter_rem(size_t index);
// "text-size{i}", labelled "A", tooltip "{label} text", state "selected"
// only for the size equal to `current`.
std::vector<Control> text_size_options(float current);
// The size of a "text-size{i}" id.
std::optional<float> text_size_of(std::string_view id);

// Blue when no accent is set, else the swatch of the same six digits (any
// case); none for another colour.
std::optional<size_t> accent_selected(const std::optional<std::string>& accent);
// "swatch{i}", tooltip "{name} highlight", state "selected" on the ring's one.
std::vector<Control> accent_swatches(const std::optional<std::string>& accent);
// The job of a "swatch{i}" click: Blue clears the setting, the others set
// "#" and their digits.
std::optional<AppJob> swatch_job(std::string_view id);

// The disclosure of a hidden section of the settings page.
Control section_toggle(std::string id, std::string label, bool open);

// "Allowed" in the success colour, else "Waiting…" beside the loader while
// the wizard waits, else nothing.
std::optional<Control> permission_state(bool granted, bool waiting);

}  // namespace quelt::app
