#pragma once
// Puts a verified update package in place of the installed AppImage.
#include <filesystem>
#include <functional>
#include <string_view>

#include "common/result.hpp"

namespace corvane::updater {

// Replaces `target` with the program in `package`: a gzip-compressed tar archive whose first
// regular-file entry with the extension "AppImage" is the program (it keeps the entry's
// permission bits), or else the program file itself (it keeps the old file's permission bits).
// The new file is written completely beside a backup of the old one in a fresh private
// directory on the target's file system and then renamed over the target, so the target is at
// every moment either the whole old or the whole new program. Failures carry the operating
// system's text with its error number, "temp directory is not on the same mount point as the
// AppImage", or "binary for the current target not found in the archive".
Status install_appimage(const std::filesystem::path& target, std::string_view package);

// Removes the private directories (".corvane-update-XXXXXX") that installs for `target` left
// behind when they were killed, in every place an install may put one. Each install holds a
// lock on its directory while it runs, so directories in use are left alone. A directory that
// holds the only copy of the old program because the install was stopped between moving it
// aside and putting the new one in place gives that copy back to the target first.
void sweep_leftovers(const std::filesystem::path& target);

namespace detail {

// The points at which an install can be interrupted, in the order they are reached.
enum class InstallStep {
  kMetadataRead,     // the target's metadata is known
  kDirectoryCreated, // the private directory exists on the target's file system
  kDirectoryPrivate, // its permissions are 0700
  kBackupMade,       // "current_app.AppImage" holds the old program as a second link
  kChunkWritten,     // a part of the new file is written; reached once per part
  kNewFileComplete,  // the new file is complete, has its permissions and is on disk
                     // (on a file system without hard links the old program is moved to
                     // the backup only now, and kBackupMade follows this step)
  kReplaced,         // the new file has been renamed over the target
  kCleanedUp,        // the private directory is gone
};

// Called after each step; a failure it returns is handled like a failure of that step. Tests
// use it to stop an install at every point; the program passes none.
using StepHook = std::function<Status(InstallStep)>;

Status install_appimage(const std::filesystem::path& target, std::string_view package,
                        const StepHook& hook);

} // namespace detail
} // namespace corvane::updater
