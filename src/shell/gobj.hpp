/*
 * Ties each GLib handle to the call that releases it, so that leaving a scope frees it on every
 * path. Plain GLib types get an alias of unique_handle with one of the small functions in detail
 * as its release step: strings and errors are freed outright, the others drop one reference.
 * GObjects use gobj instead, which can be copied because each copy holds its own reference.
 */
#pragma once
// Owners for GLib/GObject handles, so program code never calls unref or free.
#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include <string>
#include <utility>

#include "common/handle.hpp"

namespace corvane::shell {

namespace detail {
inline void free_gchar(gchar* p) noexcept {
  g_free(p);
}
inline void free_gerror(GError* e) noexcept {
  g_error_free(e);
}
inline void free_gvariant(GVariant* v) noexcept {
  g_variant_unref(v);
}
inline void free_gbytes(GBytes* b) noexcept {
  g_bytes_unref(b);
}
inline void free_gkeyfile(GKeyFile* k) noexcept {
  g_key_file_unref(k);
}
inline void free_gmaincontext(GMainContext* c) noexcept {
  g_main_context_unref(c);
}
inline void free_gmainloop(GMainLoop* l) noexcept {
  g_main_loop_unref(l);
}
inline void free_gdbusnodeinfo(GDBusNodeInfo* n) noexcept {
  g_dbus_node_info_unref(n);
}
} // namespace detail

using gchar_ptr = unique_handle<gchar, detail::free_gchar>;
using gerror_ptr = unique_handle<GError, detail::free_gerror>;
using gvariant_ptr = unique_handle<GVariant, detail::free_gvariant>;
using gbytes_ptr = unique_handle<GBytes, detail::free_gbytes>;
using gkeyfile_ptr = unique_handle<GKeyFile, detail::free_gkeyfile>;
using gmaincontext_ptr = unique_handle<GMainContext, detail::free_gmaincontext>;
using gmainloop_ptr = unique_handle<GMainLoop, detail::free_gmainloop>;
using gdbusnodeinfo_ptr = unique_handle<GDBusNodeInfo, detail::free_gdbusnodeinfo>;

// A null handle gives a fixed text, so callers need not check whether the error was set.
inline std::string error_text(const gerror_ptr& e) {
  return e ? std::string(e->message) : std::string("unknown error");
}

// A counted reference to a GObject. `adopt` takes over a reference the caller owns
// (from a *_new function); `retain` adds one (for borrowed pointers).
template <class T> class gobj {
public:
  gobj() noexcept = default;
  static gobj adopt(T* p) noexcept { return gobj(p); }
  static gobj retain(T* p) noexcept {
    if (p)
      g_object_ref(p);
    return gobj(p);
  }
  gobj(const gobj& o) noexcept : p_(o.p_) {
    if (p_)
      g_object_ref(p_);
  }
  gobj(gobj&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  // Taking the parameter by value serves both copy and move; after the swap it holds the old
  // pointer and releases it on return, which also makes self-assignment harmless.
  gobj& operator=(gobj o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~gobj() {
    if (p_)
      g_object_unref(p_);
  }
  // Borrowed: no reference is added, so keep the gobj alive while using the pointer.
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

private:
  // Private, so callers must choose between adopt and retain.
  explicit gobj(T* p) noexcept : p_(p) {}
  T* p_ = nullptr;
};

} // namespace corvane::shell
