#include "app/runtime_libraries.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "runtime_library/runtime_library.hpp"

namespace corvane::app {

namespace {

class File {
public:
  explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  template <class T> bool read(off_t at, T* out, size_t count = 1) const {
    const size_t size = sizeof(T) * count;
    return fd_ >= 0 && ::pread(fd_, out, size, at) == static_cast<ssize_t>(size);
  }

private:
  int fd_;
};

// The DT_NEEDED names of a 64-bit ELF library; nothing for a file it cannot read as one.
std::optional<std::vector<std::string>> needed_libraries(const std::string& path) {
  File file(path);
  Elf64_Ehdr header{};
  if (!file.read(0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr)) {
    return std::nullopt;
  }
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (!file.read(static_cast<off_t>(header.e_phoff), segments.data(), segments.size()))
    return std::nullopt;
  // Addresses in the dynamic section are addresses in memory: the loadable segment that holds
  // one tells where it lies in the file.
  auto file_offset = [&](Elf64_Addr address) -> std::optional<off_t> {
    for (const auto& s : segments) {
      if (s.p_type == PT_LOAD && address >= s.p_vaddr && address < s.p_vaddr + s.p_filesz)
        return static_cast<off_t>(address - s.p_vaddr + s.p_offset);
    }
    return std::nullopt;
  };
  std::vector<Elf64_Dyn> dynamic;
  for (const auto& s : segments) {
    if (s.p_type == PT_DYNAMIC) {
      dynamic.resize(s.p_filesz / sizeof(Elf64_Dyn));
      if (!file.read(static_cast<off_t>(s.p_offset), dynamic.data(), dynamic.size()))
        return std::nullopt;
    }
  }
  Elf64_Addr strtab = 0;
  Elf64_Xword strsz = 0;
  std::vector<Elf64_Xword> offsets;
  for (const auto& d : dynamic) {
    if (d.d_tag == DT_NULL)
      break;
    if (d.d_tag == DT_STRTAB)
      strtab = d.d_un.d_ptr;
    else if (d.d_tag == DT_STRSZ)
      strsz = d.d_un.d_val;
    else if (d.d_tag == DT_NEEDED)
      offsets.push_back(d.d_un.d_val);
  }
  auto at = file_offset(strtab);
  if (!at || strsz == 0)
    return std::nullopt;
  std::vector<char> strings(strsz);
  if (!file.read(*at, strings.data(), strings.size()))
    return std::nullopt;
  std::vector<std::string> names;
  for (auto offset : offsets) {
    if (offset < strings.size())
      names.emplace_back(strings.data() + offset, strnlen(strings.data() + offset, strsz - offset));
  }
  return names;
}

} // namespace

std::optional<std::string> missing_runtime_library(void* core, const std::string& names) {
  const auto dirs = loader_search_path(core);
  // (name, the folder of the library that needs it: its own run path is usually $ORIGIN)
  std::vector<std::pair<std::string, std::string>> pending;
  for (size_t from = 0; from <= names.size();) {
    size_t to = names.find(':', from);
    if (to == std::string::npos)
      to = names.size();
    if (to > from)
      pending.emplace_back(names.substr(from, to - from), "");
    from = to + 1;
  }
  std::set<std::string> seen;
  for (size_t i = 0; i < pending.size(); ++i) {
    auto [name, origin] = pending[i];
    if (!seen.insert(name).second)
      continue;
    // Loaded already (the engine's libraries and what they need): there by definition.
    if (void* loaded = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
      dlclose(loaded);
      continue;
    }
    std::string found;
    std::vector<std::string> where = dirs;
    if (!origin.empty())
      where.insert(where.begin(), origin);
    for (const auto& dir : where) {
      std::string path = dir + "/" + name;
      if (access(path.c_str(), F_OK) == 0) {
        found = path;
        break;
      }
    }
    std::optional<std::vector<std::string>> needed;
    if (!found.empty())
      needed = needed_libraries(found);
    if (!needed) {
      // Not on the path, or not a library this can read: the loader may still know it from
      // its cache or take it, and otherwise says why.
      void* opened = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
      if (!opened) {
        const char* why = dlerror();
        return std::string(why ? why : name + ": cannot open shared object file");
      }
      dlclose(opened);
      continue;
    }
    const std::string dir = found.substr(0, found.rfind('/'));
    for (auto& library : *needed)
      pending.emplace_back(std::move(library), dir);
  }
  return std::nullopt;
}

} // namespace corvane::app
