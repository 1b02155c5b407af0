/*
 * Lays out a PDF 1.5 save. TPdfXrefStreamSave is built before the final write loop and moves each
 * plain dictionary not yet written into one TPdfObjectStream. Its Write then emits the binary
 * cross-reference rows, the trailer keys and the file end. The object stream records each value
 * and its offset as it arrives, and assembles header and body only when it is itself written.
 */
#include "pdf/pdfxrefstream.h"

namespace vqx {

namespace {
// An entry placed in the object stream has this offset.
constexpr int64_t kInObjectStream = 2147483647;
}  // namespace

// Example: an offset of 70000 with 300 objects in the object stream gives {1, 3, 2}.
std::array<int, 3> PdfXrefStreamWidths(int64_t iXrefOffset, int iObjectStreamCount) {
  const int iOffset = iXrefOffset < 60000 ? 2 : (iXrefOffset < 13421772 ? 3 : 4);
  int iThird = 3;
  if (iObjectStreamCount < 255)  // none (-1) included
    iThird = 1;
  else if (iObjectStreamCount < 65535)
    iThird = 2;
  return {1, iOffset, iThird};
}

TPdfObjectStream::TPdfObjectStream(TPdfStreamHost *pDocument)
    : TPdfXObject(pDocument),
      fBodyWriter(pDocument ? pDocument->OwningDocument() : nullptr, &fBody) {
  fAttributes->AddItemName("Type", "ObjStm");
}

int TPdfObjectStream::AddObject(TPdfObject &Object) {
  // The offset is taken before the value is written, so it is the value's first byte in the body;
  // the returned index is what its type 2 row carries.
  fObjects.emplace_back(Object.ObjectNumber(), fBodyWriter.Position());
  // Only dictionaries come here: each value ends with its own delimiter.
  Object.InternalWriteTo(fBodyWriter);
  return static_cast<int>(fObjects.size()) - 1;
}

void TPdfObjectStream::InternalWriteTo(TPdfWrite &W) {
  fAttributes->AddItemNumber("N", ObjectCount());
  TPdfWrite &w = Writer();
  for (const auto &[iNumber, iOffset] : fObjects) {
    w.AddInteger(iNumber).AddChar(' ');
    w.AddString(std::to_string(iOffset)).AddChar(' ');
  }
  // First is the writer's position after the header, where the body begins.
  fAttributes->AddItemNumber("First", static_cast<int32_t>(w.Position()));
  // Flushing first is needed because the body writer may still hold buffered bytes that fBody.Data
  // lacks.
  fBodyWriter.Save();
  w.AddString(fBody.Data);
  fBody.Clear();
  TPdfXObject::InternalWriteTo(W);
}

TPdfXrefStreamSave::TPdfXrefStreamSave(TPdfStreamHost &Host, TPdfDictionary &TrailerAttributes,
                                       bool bEncrypted)
    : fXref(*Host.Xref()), fTrailerAttributes(TrailerAttributes) {
  // The count is taken before the new streams are made, so the loop sees only entries that existed
  // then.
  const int iPending = fXref.GetItemCount();
  fXrefStream = new TPdfStream(&Host);
  fXrefStream->SetDoNotEncrypt(true);
  fXrefStream->SetSecondaryAttributes(&fTrailerAttributes);
  fTrailerAttributes.AddItemName("Type", "XRef");
  // When encrypted, no object stream is made, fObjectStream stays null and no entry moves.
  if (bEncrypted) return;
  fObjectStream = new TPdfObjectStream(&Host);
  fObjectStream->SetDoNotEncrypt(true);
  for (int i = 1; i < iPending; ++i) {
    TPdfXrefEntry &e = fXref.GetItem(i);
    if (e.ByteOffset >= 1 || !e.Object) continue;
    if (dynamic_cast<TPdfStream *>(e.Object.get()) ||
        !dynamic_cast<TPdfDictionary *>(e.Object.get()))
      continue;
    e.ByteOffset = kInObjectStream;
    e.ObjectStreamIndex = fObjectStream->AddObject(*e.Object);
  }
}

void TPdfXrefStreamSave::Write(TPdfWrite &W, int64_t iXrefOffset) {
  fXref.GetItem(XrefStreamNumber()).ByteOffset = iXrefOffset;
  const auto aWidth =
      PdfXrefStreamWidths(iXrefOffset, fObjectStream ? fObjectStream->ObjectCount() : -1);
  fTrailerAttributes.AddItem("W",
                             TPdfArray::CreateIntegers(nullptr, {aWidth[0], aWidth[1], aWidth[2]}));
  TPdfWrite &Rows = fXrefStream->Writer();
  Rows.AddIntegerBin(0, aWidth[0]).AddIntegerBin(0, aWidth[1]).AddIntegerBin(-1, aWidth[2]);
  for (int i = 1; i < fXref.GetItemCount(); ++i) {
    const TPdfXrefEntry &e = fXref.GetItem(i);
    // An entry with a negative index gets a type 1 row of byte offset and generation; a moved one
    // gets a type 2 row of the object stream's number and its index there.
    if (e.ObjectStreamIndex < 0)
      Rows.AddIntegerBin(1, aWidth[0])
          .AddIntegerBin(e.ByteOffset, aWidth[1])
          .AddIntegerBin(e.GenerationNumber, aWidth[2]);
    else
      Rows.AddIntegerBin(2, aWidth[0])
          .AddIntegerBin(fObjectStream->ObjectNumber(), aWidth[1])
          .AddIntegerBin(e.ObjectStreamIndex, aWidth[2]);
  }
  fXrefStream->WriteValueTo(W);
  W.AddString("\nstartxref\n").AddString(std::to_string(iXrefOffset)).AddString("\n%%EOF\n");
}

}  // namespace vqx
