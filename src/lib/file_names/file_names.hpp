#pragma once
// File names that come from outside (a server's or a page's proposal) made into plain names
// of one folder, and the numbered variants that keep a new file from taking an existing one's
// place.
#include <string>
#include <string_view>

namespace corvane::file_names {

// The longest name most Linux file systems take, in bytes.
inline constexpr size_t kMaxNameBytes = 255;

// A proposal as a name inside the folder it is saved in: "/" and NUL become "_", so that the
// name cannot lead elsewhere, and leading dots go, so that it neither names a hidden file (a
// shell's start-up file, say) nor "." or "..". May be empty.
std::string plain_name(std::string_view proposed);

// A proposal as the name of a downloaded file: a plain name whose control characters became
// "_", without surrounding white space, at most kMaxNameBytes long (the extension kept), or
// `fallback` when nothing is left.
std::string download_name(std::string_view proposed, std::string_view fallback);

// The n-th alternative of `name`: "relatorio.pdf" gives "relatorio (1).pdf" for 1,
// "dados.tar.gz" gives "dados (2).tar.gz" for 2; 0 gives the name itself. The result stays
// within kMaxNameBytes by shortening the part before the extension.
std::string numbered(std::string_view name, unsigned n);

} // namespace corvane::file_names
