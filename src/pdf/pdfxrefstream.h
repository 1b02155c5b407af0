// The PDF 1.5 file layout: the dictionaries of a document go into one object stream and the
// cross-reference table becomes a binary cross-reference stream that carries the trailer keys.
#pragma once
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "pdf/pdfimage.h"

namespace vqx {

// Widths in bytes of the three fields of a cross-reference stream row ("W"): type, offset and
// the third field (generation or index in the object stream). The offset width follows the
// offset of the cross-reference stream itself; iObjectStreamCount is -1 without an object stream.
std::array<int, 3> PdfXrefStreamWidths(int64_t iXrefOffset, int iObjectStreamCount);

// An object stream: object values without "obj" wrappers, after a header of (number, offset)
// pairs.
class TPdfObjectStream : public TPdfXObject {
public:
  explicit TPdfObjectStream(TPdfStreamHost *pDocument);
  // Appends the object's value to the body; returns its index in the stream.
  int AddObject(TPdfObject &Object);
  int ObjectCount() const { return static_cast<int>(fObjects.size()); }
  void InternalWriteTo(TPdfWrite &W) override;

private:
  TPdfMemoryStream fBody;
  TPdfWrite fBodyWriter;
  std::vector<std::pair<int32_t, int64_t>> fObjects;
};

// One PDF 1.5 save: made after the last objects of the document are complete and before the
// final write loop, it registers the cross-reference stream (and, without encryption, the object
// stream, into which every dictionary not yet written moves). Write ends the file.
class TPdfXrefStreamSave {
public:
  TPdfXrefStreamSave(TPdfStreamHost &Host, TPdfDictionary &TrailerAttributes, bool bEncrypted);
  // The object the final write loop must leave out: it is written last, by Write.
  int32_t XrefStreamNumber() const { return fXrefStream->ObjectNumber(); }
  // Rows, the stream with the trailer keys, "startxref" and "%%EOF"; iXrefOffset is the
  // writer's position.
  void Write(TPdfWrite &W, int64_t iXrefOffset);

private:
  TPdfXref &fXref;
  TPdfDictionary &fTrailerAttributes;
  TPdfStream *fXrefStream;
  TPdfObjectStream *fObjectStream = nullptr;
};

}  // namespace vqx
