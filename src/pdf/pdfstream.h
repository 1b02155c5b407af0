// Stream objects with their Flate compression, the cross-reference table that numbers every
// indirect object and records where it was written, and the trailer.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "pdf/pdfobjects.h"

namespace vqx {

class TPdfDocument;
class TPdfXref;

// What a stream needs of the document that holds it: the object table it registers with, whether
// content is compressed, and the document its writer belongs to. TPdfDocument is one.
class TPdfStreamHost {
public:
  virtual TPdfXref *Xref() = 0;
  virtual bool CompressionMethod() const = 0;
  virtual TPdfDocument *OwningDocument() = 0;
  // Whether a line end goes between a stream's data and "endstream".
  virtual bool EolBeforeEndstream() const { return false; }

protected:
  ~TPdfStreamHost() = default;
};

// A stream object: its attribute dictionary and content appended through its own writer.
// Content of 100 bytes or more is Flate-compressed when written; a stream is written once and
// its content is released afterwards.
class TPdfStream : public TPdfObject {
public:
  // Registers the stream with the document's table unless bDontRegister is set.
  TPdfStream(TPdfStreamHost *pDocument, bool bDontRegister = false);
  ~TPdfStream() override;
  void InternalWriteTo(TPdfWrite &W) override;

  TPdfDictionary &Attributes() { return *fAttributes; }
  TPdfWrite &Writer() { return *fWriter; }
  // The content written so far (flushes the writer).
  std::string Content();
  const std::string &Filter() const { return fFilter; }
  void SetFilter(const std::string &s) { fFilter = s; }
  void SetSecondaryAttributes(TPdfDictionary *p) { fSecondaryAttributes = p; }
  void SetDoNotEncrypt(bool b) { fDoNotEncrypt = b; }

protected:
  std::unique_ptr<TPdfDictionary> fAttributes;
  TPdfDictionary *fSecondaryAttributes = nullptr;
  bool fDoNotEncrypt = false;
  bool fEolBeforeEndstream = false;
  std::string fFilter;
  TPdfMemoryStream fContent;
  std::unique_ptr<TPdfWrite> fWriter;
};

// Deflate at level 7 with the zlib header and trailer.
std::string PdfCompress(const std::string &sData);

struct TPdfXrefEntry {
  char EntryType = 'n';  // 'n' in use, 'f' free
  int64_t ByteOffset = -1;
  int32_t GenerationNumber = 0;
  int32_t ObjectStreamIndex = -1;
  std::unique_ptr<TPdfObject> Object;
  // offset (10 digits), generation (5 digits), type, " \n": 20 bytes.
  void SaveToPdfWrite(TPdfWrite &W) const;
};

// The cross-reference table: owner of every indirect object; entry 0 is the free head.
class TPdfXref : public TPdfObjectMgr {
public:
  TPdfXref();
  // Numbers a direct object with the next entry and keeps it; the object becomes indirect.
  void AddObject(TPdfObject *pObject) override;
  TPdfObject *GetObject(int32_t iNumber) const override;
  TPdfXrefEntry &GetItem(int iIndex) { return *fEntries[static_cast<size_t>(iIndex)]; }
  int GetItemCount() const { return static_cast<int>(fEntries.size()); }
  void WriteTo(TPdfWrite &W) const;

private:
  std::vector<std::unique_ptr<TPdfXrefEntry>> fEntries;
};

class TPdfTrailer {
public:
  explicit TPdfTrailer(TPdfXref *pXref);
  TPdfDictionary &Attributes() { return fAttributes; }
  void SetXrefAddress(int64_t i) { fXrefAddress = i; }
  int64_t XrefAddress() const { return fXrefAddress; }
  // "trailer\n" dictionary "\nstartxref\n" offset "\n%%EOF\n".
  void WriteTo(TPdfWrite &W);

private:
  TPdfDictionary fAttributes;
  int64_t fXrefAddress = 0;
};

}  // namespace vqx
