#include "pinned_library.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <boost/scoped_array.hpp>

#include "input_file.h"

#ifdef __GNUC__
#include <cxxabi.h>
#endif
#ifndef _WIN32
#include <elf.h>
#endif

namespace zelk {

namespace {

#ifndef _WIN32

// No shared object near this size is a component library; larger files are not read.
constexpr uint64_t kLargestObject = uint64_t(1) << 30;

// The bytes of the file, each access checked against its end.
class Bytes {
public:
  Bytes(const char* data, std::size_t size) : data(data), size(size) {}
  // The object of type T at `offset`, or false when it does not lie wholly in the file.
  template <class T> bool At(uint64_t offset, T& into) const {
    if (offset > size || size - offset < sizeof(T)) return false;
    std::memcpy(&into, data + offset, sizeof(T));
    return true;
  }
  // The zero-ended text at `offset` within the `limit` bytes from `start`; empty when
  // it does not end there.
  std::string Text(uint64_t start, uint64_t limit, uint64_t offset) const {
    if (start > size || limit > size - start || offset >= limit) return "";
    const char* begin = data + start + offset;
    const void* end = std::memchr(begin, '\0', limit - offset);
    return end == nullptr ? "" : std::string(begin, static_cast<const char*>(end));
  }

private:
  const char* data;
  std::size_t size;
};

// The 32-bit and 64-bit forms of the ELF structures read here.
struct Elf32 {
  using Ehdr = Elf32_Ehdr;
  using Shdr = Elf32_Shdr;
  using Sym = Elf32_Sym;
  using Dyn = Elf32_Dyn;
  static unsigned Bind(unsigned char info) { return ELF32_ST_BIND(info); }
};
struct Elf64 {
  using Ehdr = Elf64_Ehdr;
  using Shdr = Elf64_Shdr;
  using Sym = Elf64_Sym;
  using Dyn = Elf64_Dyn;
  static unsigned Bind(unsigned char info) { return ELF64_ST_BIND(info); }
};

template <class E> void ReadSymbols(const Bytes& bytes, const typename E::Shdr& table,
                                    const typename E::Shdr& names, PinReasons& reasons) {
  if (table.sh_entsize < sizeof(typename E::Sym)) return;
  const uint64_t count = table.sh_size / table.sh_entsize;
  for (uint64_t i = 1; i < count; ++i) {
    typename E::Sym symbol;
    if (!bytes.At(table.sh_offset + i * table.sh_entsize, symbol)) return;
    const std::string name = bytes.Text(names.sh_offset, names.sh_size, symbol.st_name);
    if (symbol.st_shndx == SHN_UNDEF) {
      // The C library's registration of thread_local destructors, which the C++ runtime
      // calls for each such object a thread makes.
      if (name == "__cxa_thread_atexit_impl" || name == "__cxa_thread_atexit")
        reasons.threadLocalDestructors = true;
    } else if (E::Bind(symbol.st_info) == STB_GNU_UNIQUE && !name.empty()) {
      reasons.uniqueSymbols.push_back(name);
    }
  }
}

template <class E>
void ReadFlags(const Bytes& bytes, const typename E::Shdr& dynamic, PinReasons& reasons) {
  if (dynamic.sh_entsize < sizeof(typename E::Dyn)) return;
  const uint64_t count = dynamic.sh_size / dynamic.sh_entsize;
  for (uint64_t i = 0; i < count; ++i) {
    typename E::Dyn entry;
    if (!bytes.At(dynamic.sh_offset + i * dynamic.sh_entsize, entry) || entry.d_tag == DT_NULL)
      return;
    if (entry.d_tag == DT_FLAGS_1 && (entry.d_un.d_val & DF_1_NODELETE) != 0)
      reasons.noDelete = true;
  }
}

// The section headers, each read whole: the dynamic symbol table (with the text table
// it links to) and the dynamic section.
template <class E> PinReasons ReadObject(const Bytes& bytes) {
  PinReasons reasons;
  typename E::Ehdr header;
  if (!bytes.At(0, header) || header.e_shentsize < sizeof(typename E::Shdr)) return reasons;
  auto section = [&](uint64_t index, typename E::Shdr& into) {
    return index < header.e_shnum && bytes.At(header.e_shoff + index * header.e_shentsize, into);
  };
  for (uint64_t i = 0; i < header.e_shnum; ++i) {
    typename E::Shdr s, names;
    if (!section(i, s)) break;
    if (s.sh_type == SHT_DYNSYM && section(s.sh_link, names))
      ReadSymbols<E>(bytes, s, names, reasons);
    if (s.sh_type == SHT_DYNAMIC) ReadFlags<E>(bytes, s, reasons);
  }
  return reasons;
}

#endif

// A symbol's name as its source spells it, when it is a C++ one.
std::string Readable(const std::string& name) {
#ifdef __GNUC__
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> readable(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
  return status == 0 && readable ? std::string(readable.get()) : name;
#else
  return name;
#endif
}

} // namespace

PinReasons ReadPinReasons(const std::string& path) {
#ifdef _WIN32
  (void)path; // a DLL has none of these
  return PinReasons();
#else
  boost::scoped_array<char> buffer;
  int32_t length = 0;
  try {
    if (!files::ReadWholeFile(path, buffer, length, kLargestObject).Ok()) return PinReasons();
  } catch (const std::bad_alloc&) {
    return PinReasons();
  }
  const Bytes bytes(buffer.get(), static_cast<std::size_t>(length));
  unsigned char ident[EI_NIDENT];
  if (!bytes.At(0, ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return PinReasons();
  // Read in the machine's own byte order: the loader mapped it, so it is this machine's.
  if (ident[EI_CLASS] == ELFCLASS64) return ReadObject<Elf64>(bytes);
  if (ident[EI_CLASS] == ELFCLASS32) return ReadObject<Elf32>(bytes);
  return PinReasons();
#endif
}

std::string StaysLoadedWarning(const std::string& path, const PinReasons& reasons) {
  std::string text = path + " is still loaded after its last component was deleted";
  std::string why;
  if (!reasons.uniqueSymbols.empty()) {
    why += "; it defines symbols of the GNU \"unique\" binding, which the loader never unloads:";
    for (const std::string& name : reasons.uniqueSymbols) {
      const std::string readable = Readable(name);
      why += " ";
      why += readable;
      if (readable != name) why.append(" (").append(name).append(")");
    }
    why += ".  Build it with -fno-gnu-unique (GCC) and hidden visibility for inline functions "
           "(-fvisibility-inlines-hidden), as zelk_add_component_module does";
  }
  if (reasons.threadLocalDestructors)
    why += "; it registers destructors of thread_local objects, which keep it loaded while a "
           "thread that made one lives.  End those threads before the last delete, or give "
           "such objects no destructor";
  if (reasons.noDelete) why += "; it was linked with -z nodelete.  Link it without";
  if (why.empty())
    why = "; something else in the process holds it (a library that depends on it, or a load "
          "of it outside the component factory)";
  return text + why + ".";
}

} // namespace zelk
