#include "pdf/pdfstream.h"

#include <zlib.h>

#include <memory>
#include <stdexcept>

#include "pdf/pdftexts.h"

namespace vqx {

namespace {

// The thread's deflate state, made once and reset for each stream: a fresh state costs an
// allocation of about 270 KB, and the page faults of touching it, for every stream written.
class tDeflater {
public:
  tDeflater() {
    if (deflateInit(&z_, 7) != Z_OK) throw std::runtime_error("deflateInit");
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
  // The bound-sized buffer is not cleared: only the bytes deflate writes are touched and kept.
  const uLong bound = deflateBound(&z, static_cast<uLong>(sData.size()));
  const std::unique_ptr<char[]> out(new char[bound]);
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(sData.data()));
  z.avail_in = static_cast<uInt>(sData.size());
  z.next_out = reinterpret_cast<Bytef *>(out.get());
  z.avail_out = static_cast<uInt>(bound);
  const int rc = deflate(&z, Z_FINISH);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return std::string(out.get(), z.total_out);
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
