#pragma once
// How the web process's allocator places large blocks.
namespace corvane::shell::web_process {

// Called once, when the web process loads the extension, before it lays out or paints a page.
void map_large_blocks_apart();

} // namespace corvane::shell::web_process
