#pragma once

// The built-in plug-ins' processors live in the display-free core, their
// editors in the interface library; this connects the two. The program calls
// it once before any editor is asked for.

namespace kv::builtin
{
/** Lets the built-in processors make their editors. Message thread. */
void installEditors();
} // namespace kv::builtin
