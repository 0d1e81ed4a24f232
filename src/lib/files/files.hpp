#pragma once
// Writing whole files, and the form in which every part of the program tells a system error.
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace corvane::files {

// "Permission denied (os error 13)": the system's description of `error` and its number.
std::string os_error_text(int error);

// Writes `bytes` as the file `path`: a new file in its folder, renamed over the name, so a
// symbolic link there is replaced and never written through. An existing file keeps its mode; a
// new one gets 0666 less the umask. Where the folder takes no new file, an existing file (never a
// link) is overwritten in place; a device or a pipe is written to. A failed close counts: some
// file systems report a lost write only there.
Status write_file(const std::string& path, std::string_view bytes);

// Replaces `path` as a whole: the bytes go to a new file beside it, reach the disk and are
// renamed over it, so a crash or a full disk leaves the old content or the new, never a part.
// A new file gets mode 0666 less the umask.
Status replace_file(const std::string& path, std::string_view bytes);

} // namespace corvane::files
