// Renames exported symbols of a 64-bit little-endian ELF shared library to names a linker cannot
// produce ("jdInit@4"), in place of same-length names it can ("jdInit_4"), and rewrites the SysV
// .hash table as one bucket so every lookup walks all symbols and the changed hashes don't matter.
//
//   elf_decorate IN.so OUT.so OLD=NEW...
#include <elf.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

template <typename T>
T* at(std::vector<uint8_t>& file, uint64_t offset, uint64_t count = 1) {
  if (offset > file.size() || count * sizeof(T) > file.size() - offset)
    throw std::runtime_error("offset out of the file");
  return reinterpret_cast<T*>(file.data() + offset);
}

void decorate(std::vector<uint8_t>& file, const std::vector<std::pair<std::string, std::string>>& renames) {
  Elf64_Ehdr* header = at<Elf64_Ehdr>(file, 0);
  if (memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64 ||
      header->e_ident[EI_DATA] != ELFDATA2LSB)
    throw std::runtime_error("not a 64-bit little-endian ELF file");
  if (header->e_shentsize != sizeof(Elf64_Shdr)) throw std::runtime_error("unexpected section header size");
  Elf64_Shdr* sections = at<Elf64_Shdr>(file, header->e_shoff, header->e_shnum);

  Elf64_Shdr* dynsym = nullptr;
  Elf64_Shdr* hash = nullptr;
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type == SHT_DYNSYM) dynsym = &sections[i];
    if (sections[i].sh_type == SHT_HASH) hash = &sections[i];
    if (sections[i].sh_type == SHT_GNU_HASH) throw std::runtime_error("has a GNU hash table: link with --hash-style=sysv");
  }
  if (dynsym == nullptr || hash == nullptr) throw std::runtime_error("no .dynsym or no .hash section");
  if (dynsym->sh_link >= header->e_shnum) throw std::runtime_error("bad .dynsym link");
  const Elf64_Shdr& dynstr = sections[dynsym->sh_link];

  const uint64_t symbol_count = dynsym->sh_size / sizeof(Elf64_Sym);
  Elf64_Sym* symbols = at<Elf64_Sym>(file, dynsym->sh_offset, symbol_count);
  char* strings = at<char>(file, dynstr.sh_offset, dynstr.sh_size);
  auto name_of = [&](const Elf64_Sym& s) -> const char* {
    if (s.st_name >= dynstr.sh_size) throw std::runtime_error("symbol name out of .dynstr");
    return strings + s.st_name;
  };

  for (const auto& [from, to] : renames) {
    if (from.size() != to.size()) throw std::runtime_error(from + " and " + to + " differ in length");
    const Elf64_Sym* found = nullptr;
    for (uint64_t i = 1; i < symbol_count; ++i)
      if (from == name_of(symbols[i])) found = &symbols[i];
    if (found == nullptr) throw std::runtime_error("no dynamic symbol " + from);
    // The linker may share a string's tail with another name; such a name would change too.
    for (uint64_t i = 1; i < symbol_count; ++i)
      if (symbols[i].st_name > found->st_name && symbols[i].st_name < found->st_name + from.size())
        throw std::runtime_error(std::string(name_of(symbols[i])) + " shares storage with " + from);
    memcpy(strings + found->st_name, to.data(), to.size());
  }

  // One bucket holding the chain 1 -> 2 -> ... -> last; the table only shrinks.
  uint32_t* words = at<uint32_t>(file, hash->sh_offset, hash->sh_size / 4);
  const uint32_t buckets = words[0], chains = words[1];
  if (hash->sh_size / 4 < 2ull + buckets + chains || chains != symbol_count)
    throw std::runtime_error("unexpected .hash layout");
  words[0] = 1;
  words[2] = chains > 1 ? 1 : 0;
  uint32_t* chain = words + 3;
  for (uint32_t i = 0; i < chains; ++i) chain[i] = (i == 0 || i + 1 == chains) ? 0 : i + 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: elf_decorate IN.so OUT.so OLD=NEW...\n");
    return 2;
  }
  try {
    std::vector<std::pair<std::string, std::string>> renames;
    for (int i = 3; i < argc; ++i) {
      const std::string arg = argv[i];
      const size_t eq = arg.find('=');
      if (eq == std::string::npos) throw std::runtime_error("expected OLD=NEW, got " + arg);
      renames.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
    }
    std::vector<uint8_t> file = read_file(argv[1]);
    decorate(file, renames);
    const std::string temp = std::string(argv[2]) + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
      if (!out) throw std::runtime_error("cannot write " + temp);
    }
    chmod(temp.c_str(), 0755);
    if (rename(temp.c_str(), argv[2]) != 0) throw std::runtime_error(std::string("cannot rename to ") + argv[2]);
  } catch (const std::exception& e) {
    fprintf(stderr, "elf_decorate: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
