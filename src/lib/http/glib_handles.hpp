#pragma once
// Owners for the GLib and GObject handles of the HTTP client.
#include <gio/gio.h>

#include "common/handle.hpp"

namespace corvane::http {

namespace detail {
template <class T> void unref_object(T* object) noexcept {
  g_object_unref(object);
}
} // namespace detail

// Holds one reference to a GObject (a session, a message, a stream, a resolver).
template <class T> using object_ptr = unique_handle<T, detail::unref_object<T>>;
using error_ptr = unique_handle<GError, g_error_free>;
using uri_ptr = unique_handle<GUri, g_uri_unref>;
using strv_ptr = unique_handle<gchar*, g_strfreev>;

} // namespace corvane::http
