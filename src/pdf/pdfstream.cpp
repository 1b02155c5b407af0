#include "pdf/pdfstream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pdf/pdftexts.h"

namespace vqx {

namespace {

constexpr int kLevel = 7;
constexpr int kWindowBits = 15;

// Adler-32 (RFC 1950) of the data: with SSE2, sixteen bytes a step (zlib's own takes a byte at a
// time). Sums of a block of at most kBlock bytes cannot overflow before they are reduced.
uint32_t Adler32(const unsigned char *p, size_t n) {
  constexpr uint32_t kBase = 65521;
  uint64_t s1 = 1, s2 = 0;
#if defined(__SSE2__)
  constexpr size_t kBlock = 5552 / 16 * 16;
  const __m128i zero = _mm_setzero_si128();
  const __m128i wLow = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i wHigh = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  while (n >= 16) {
    const size_t iChunks = std::min(n, kBlock) / 16;
    // Per lane: byte sums, the byte sums of the chunks before each chunk, weighted sums.
    __m128i vs1 = zero, vPrefix = zero, vs2 = zero;
    for (size_t c = 0; c < iChunks; ++c, p += 16) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      vPrefix = _mm_add_epi32(vPrefix, vs1);
      vs1 = _mm_add_epi32(vs1, _mm_sad_epu8(b, zero));
      vs2 = _mm_add_epi32(vs2, _mm_madd_epi16(_mm_unpacklo_epi8(b, zero), wLow));
      vs2 = _mm_add_epi32(vs2, _mm_madd_epi16(_mm_unpackhi_epi8(b, zero), wHigh));
    }
    alignas(16) uint32_t a1[4], aPrefix[4], a2[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(a1), vs1);
    _mm_store_si128(reinterpret_cast<__m128i *>(aPrefix), vPrefix);
    _mm_store_si128(reinterpret_cast<__m128i *>(a2), vs2);
    const size_t iBytes = iChunks * 16;
    s2 += iBytes * s1 + 16 * (uint64_t{aPrefix[0]} + aPrefix[2]) + a2[0] + a2[1] + a2[2] + a2[3];
    s1 += uint64_t{a1[0]} + a1[2];
    s1 %= kBase;
    s2 %= kBase;
    n -= iBytes;
  }
#endif
  while (n) {
    const size_t iStep = std::min<size_t>(n, 5552);
    for (size_t i = 0; i < iStep; ++i) {
      s1 += p[i];
      s2 += s1;
    }
    p += iStep;
    n -= iStep;
    s1 %= kBase;
    s2 %= kBase;
  }
  return static_cast<uint32_t>(s2 << 16 | s1);
}

// The thread's deflate state, made once and reset for each stream: a fresh state costs an
// allocation of about 270 KB, and the page faults of touching it, for every stream written.
// It writes raw deflate data: the zlib header and the Adler-32 trailer are added here, the
// checksum faster than zlib's (the deflate data are the same either way).
class tDeflater {
public:
  tDeflater() {
    if (deflateInit2(&z_, kLevel, Z_DEFLATED, -kWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateInit");
  }
  ~tDeflater() { deflateEnd(&z_); }
  tDeflater(const tDeflater &) = delete;
  tDeflater &operator=(const tDeflater &) = delete;

  // The state as deflateInit leaves it.
  z_stream &Fresh() {
    if (deflateReset(&z_) != Z_OK) throw std::runtime_error("deflateReset");
    return z_;
  }

private:
  z_stream z_{};
};

}  // namespace

std::string PdfCompress(const std::string &sData) {
  thread_local tDeflater deflater;
  z_stream &z = deflater.Fresh();
  // The zlib header as zlib writes it: deflate with a 32 KB window, the flags of level 7 or more.
  constexpr unsigned kHeader = (Z_DEFLATED + ((kWindowBits - 8) << 4)) << 8 | 3 << 6;
  constexpr unsigned kChecked = kHeader + 31 - kHeader % 31;
  // The bound-sized buffer is not cleared: only the bytes deflate writes are touched and kept.
  const uLong bound = deflateBound(&z, static_cast<uLong>(sData.size())) + 6;
  const std::unique_ptr<unsigned char[]> out(new unsigned char[bound]);
  out[0] = kChecked >> 8;
  out[1] = kChecked & 0xFF;
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(sData.data()));
  z.avail_in = static_cast<uInt>(sData.size());
  z.next_out = out.get() + 2;
  z.avail_out = static_cast<uInt>(bound - 6);
  const int rc = deflate(&z, Z_FINISH);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  unsigned char *pEnd = out.get() + 2 + z.total_out;
  const uint32_t iAdler =
      Adler32(reinterpret_cast<const unsigned char *>(sData.data()), sData.size());
  for (int k = 3; k >= 0; --k) *pEnd++ = static_cast<unsigned char>(iAdler >> (8 * k));
  return std::string(reinterpret_cast<const char *>(out.get()),
                     static_cast<size_t>(pEnd - out.get()));
}

TPdfStream::TPdfStream(TPdfStreamHost *pDocument, bool bDontRegister) {
  TPdfXref *pXref = pDocument ? pDocument->Xref() : nullptr;
  fAttributes = std::make_unique<TPdfDictionary>(pXref);
  fAttributes->AddItemNumber("Length", 0);
  if (pDocument && pDocument->CompressionMethod()) fFilter = "FlateDecode";
  fEolBeforeEndstream = pDocument && pDocument->EolBeforeEndstream();
  fWriter = std::make_unique<TPdfWrite>(pDocument ? pDocument->OwningDocument() : nullptr, &fContent);
  if (pXref && !bDontRegister) pXref->AddObject(this);
}

TPdfStream::~TPdfStream() = default;

std::string TPdfStream::Content() {
  fWriter->Save();
  return fContent.Data;
}

void TPdfStream::InternalWriteTo(TPdfWrite &W) {
  fWriter->Save();
  std::string sCompressed;
  const std::string *pData = &fContent.Data;
  if (fFilter == "FlateDecode") {
    if (pData->size() >= 100) {
      sCompressed = PdfCompress(*pData);
      pData = &sCompressed;
    } else {
      fFilter.clear();
    }
  }
  fAttributes->PdfNumberByName("Length")->Value = static_cast<int32_t>(pData->size());
  if (!fFilter.empty()) fAttributes->AddItemName("Filter", fFilter);
  fAttributes->WriteDictionary(W, fSecondaryAttributes);
  W.AddString("\nstream\n");
  W.AddString(*pData);
  if (fEolBeforeEndstream) W.AddChar('\n');
  W.AddString("endstream");
  fContent.Clear();
  fWriter = std::make_unique<TPdfWrite>(W.Document(), &fContent);
}

void TPdfXrefEntry::SaveToPdfWrite(TPdfWrite &W) const {
  W.AddZeroPadded(ByteOffset, 10).AddZeroPadded(GenerationNumber, 5).AddChar(EntryType).AddString(" \n");
}

TPdfXref::TPdfXref() {
  auto e = std::make_unique<TPdfXrefEntry>();
  e->EntryType = 'f';
  e->ByteOffset = 0;
  e->GenerationNumber = 65535;
  fEntries.push_back(std::move(e));
}

void TPdfXref::AddObject(TPdfObject *pObject) {
  // An object already kept by a container would be freed twice: refused, it stays there.
  if (!pObject || pObject->ObjectType() != TPdfObjectType::otDirectObject || pObject->Owned())
    throw EPdfInvalidOperation(pdftext::kAddObject);
  std::unique_ptr<TPdfObject> owned(pObject);
  auto e = std::make_unique<TPdfXrefEntry>();
  fEntries.reserve(fEntries.size() + 1);
  owned->SetObjectNumber(GetItemCount());
  owned->fOwned = true;
  e->Object = std::move(owned);
  fEntries.push_back(std::move(e));
}

TPdfObject *TPdfXref::GetObject(int32_t iNumber) const {
  if (iNumber < 0 || iNumber >= GetItemCount()) return nullptr;
  return fEntries[static_cast<size_t>(iNumber)]->Object.get();
}

void TPdfXref::WriteTo(TPdfWrite &W) const {
  W.AddString("xref\n0 ").AddInteger(GetItemCount()).AddChar('\n');
  for (const auto &e : fEntries) e->SaveToPdfWrite(W);
}

TPdfTrailer::TPdfTrailer(TPdfXref *pXref) : fAttributes(pXref) { fAttributes.AddItemNumber("Size", 0); }

void TPdfTrailer::WriteTo(TPdfWrite &W) {
  W.AddString("trailer\n");
  fAttributes.WriteTo(W);
  W.AddString("\nstartxref\n");
  W.AddString(std::to_string(fXrefAddress));
  W.AddString("\n%%EOF\n");
}

}  // namespace vqx
