/*
 * Reads one named section out of an ELF file with plain reads at offsets. tFile gives
 * bounds-checked reads, and tDecoder turns header bytes into numbers in the file's byte order.
 * ReadELFSection walks from the identification bytes to the file header, the section header table,
 * the section-name string table and finally the matching section.
 */
#include "platform/elfsection.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vqx::platform {

namespace {

// An open file read by offset; every read is checked against the file's size. Opened without
// waiting on what stands under the name; anything but a plain file reads as empty.
class tFile {
public:
  // O_NONBLOCK keeps open from hanging on a FIFO; size_ stays 0 unless fstat reports a regular
  // file, so every Read fails on anything else.
  explicit tFile(const std::string &sPath)
      : fd_(open(sPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {
    struct stat st {};
    if (fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
  }
  ~tFile() {
    if (fd_ >= 0) close(fd_);
  }
  tFile(const tFile &) = delete;
  tFile &operator=(const tFile &) = delete;

  uint64_t Size() const { return size_; }

  bool Read(uint64_t iOffset, void *pOut, uint64_t iLen) const {
    // The test cannot overflow: with size 100, offset 90 and length 20, 20 > 100 - 90 refuses the
    // read.
    if (fd_ < 0 || iOffset > size_ || iLen > size_ - iOffset) return false;
    auto *p = static_cast<char *>(pOut);
    while (iLen > 0) {
      const ssize_t n = pread(fd_, p, iLen, static_cast<off_t>(iOffset));
      if (n < 0 && errno == EINTR) continue;
      // pread may return fewer bytes than asked; 0 means the file ended early, which fails the
      // read.
      if (n <= 0) return false;
      p += n;
      iOffset += static_cast<uint64_t>(n);
      iLen -= static_cast<uint64_t>(n);
    }
    return true;
  }

private:
  int fd_;
  uint64_t size_ = 0;
};

// Reads little- or big-endian unsigned numbers out of a header image.
struct tDecoder {
  bool Big;
  uint64_t U(const unsigned char *p, int iBytes) const {
    uint64_t v = 0;
    // Byte i of the value is p[i] little-endian, or counted from the end big-endian: bytes 34 12
    // give 0x1234 little-endian, 0x3412 big-endian.
    for (int i = 0; i < iBytes; ++i) v |= static_cast<uint64_t>(p[Big ? iBytes - 1 - i : i]) << (8 * i);
    return v;
  }
};

struct tSection {
  uint64_t NameOffset = 0, Offset = 0, Size = 0, Type = 0;
};

}  // namespace

bool ReadELFSection(const std::string &sPath, const std::string &sSection, std::string &sData,
                    size_t iMaxSize) {
  sData.clear();
  tFile file(sPath);
  unsigned char ident[EI_NIDENT];
  if (!file.Read(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return false;
  const bool b64 = ident[EI_CLASS] == ELFCLASS64;
  if (!b64 && ident[EI_CLASS] != ELFCLASS32) return false;
  if (ident[EI_DATA] != ELFDATA2LSB && ident[EI_DATA] != ELFDATA2MSB) return false;
  const tDecoder d{ident[EI_DATA] == ELFDATA2MSB};

  // The file header: where the section headers are, how many, and which one names them.
  unsigned char eh[sizeof(Elf64_Ehdr)];
  const size_t ehSize = b64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  if (!file.Read(0, eh, ehSize)) return false;
  // The standard ELF header fields e_shoff, e_shentsize, e_shnum and e_shstrndx, at their 64-bit
  // or 32-bit offsets.
  const uint64_t shoff = b64 ? d.U(eh + 0x28, 8) : d.U(eh + 0x20, 4);
  const uint64_t shentsize = b64 ? d.U(eh + 0x3A, 2) : d.U(eh + 0x2E, 2);
  uint64_t shnum = b64 ? d.U(eh + 0x3C, 2) : d.U(eh + 0x30, 2);
  uint64_t shstrndx = b64 ? d.U(eh + 0x3E, 2) : d.U(eh + 0x32, 2);
  const uint64_t minEntry = b64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
  // Each entry read takes minEntry bytes, so a smaller e_shentsize is refused; larger entries are
  // stepped over.
  if (shoff == 0 || shentsize < minEntry) return false;

  auto header = [&](uint64_t i, tSection &s) {
    unsigned char sh[sizeof(Elf64_Shdr)];
    // Checks that entry i lies in the file by dividing rather than multiplying, so i * shentsize
    // cannot overflow.
    if (shoff > file.Size() || i >= (file.Size() - shoff) / shentsize) return false;
    if (!file.Read(shoff + i * shentsize, sh, minEntry)) return false;
    s.NameOffset = d.U(sh, 4);
    s.Type = d.U(sh + 4, 4);
    s.Offset = b64 ? d.U(sh + 0x18, 8) : d.U(sh + 0x10, 4);
    s.Size = b64 ? d.U(sh + 0x20, 8) : d.U(sh + 0x14, 4);
    return true;
  };

  // Large counts live in the first section header.
  if (shnum == 0 || shstrndx == SHN_XINDEX) {
    tSection first;
    if (!header(0, first)) return false;
    // With e_shnum 0 the count is sh_size of entry 0; SHN_XINDEX sends the name table's index to
    // entry 0's sh_link.
    if (shnum == 0) shnum = first.Size;
    if (shstrndx == SHN_XINDEX) {
      unsigned char sh[sizeof(Elf64_Shdr)];
      if (!file.Read(shoff, sh, minEntry)) return false;
      shstrndx = d.U(sh + (b64 ? 0x28 : 0x18), 4);  // sh_link
    }
  }
  // The whole section header table must lie in the file, and the name table's index must be one of
  // its entries.
  if (shnum == 0 || shoff > file.Size() || shnum > (file.Size() - shoff) / shentsize ||
      shstrndx >= shnum)
    return false;

  tSection names;
  if (!header(shstrndx, names) || names.Type != SHT_STRTAB) return false;
  if (names.Size > file.Size() || names.Offset > file.Size() - names.Size) return false;
  // One extra NUL, so a name at the table's end without its own terminator still ends inside the
  // vector.
  std::vector<char> table(static_cast<size_t>(names.Size) + 1, '\0');
  if (!file.Read(names.Offset, table.data(), names.Size)) return false;

  // Entry 0 is the null section; the first section whose name matches decides the result.
  for (uint64_t i = 1; i < shnum; ++i) {
    tSection s;
    if (!header(i, s)) return false;
    if (s.NameOffset >= names.Size || sSection != table.data() + s.NameOffset) continue;
    // An SHT_NOBITS section has no bytes in the file.
    if (s.Type == SHT_NOBITS || s.Size > iMaxSize) return false;
    std::string data(static_cast<size_t>(s.Size), '\0');
    if (!file.Read(s.Offset, data.data(), s.Size)) return false;
    sData = std::move(data);
    return true;
  }
  return false;
}

}  // namespace vqx::platform
