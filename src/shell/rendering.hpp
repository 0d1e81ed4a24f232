#pragma once
namespace corvane::shell {
// Picks the web engine's rendering path before the toolkit starts (see rendering.cpp).
void choose_rendering_path();
// Picks overlay or classic scrollbars for the machine, once the toolkit has started.
void choose_scrollbars();
} // namespace corvane::shell
