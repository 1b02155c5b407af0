// The PDF value objects (null, number, real, text, name, array, dictionary, reference) and how
// each one is written. An object is direct (written where it is used), indirect (numbered by the
// object manager, written once at top level, referenced elsewhere) or a reference placeholder.
// Ownership: a direct object belongs to the one array, dictionary or object manager it was given
// to (std::unique_ptr); an indirect one belongs to the object manager and is used elsewhere only
// through a TPdfRef. The raw-pointer forms of AddItem keep those rules: a direct object that
// already belongs somewhere is refused (or, given again to its own container, kept once).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/pdfwrite.h"

namespace vqx {

enum class TPdfObjectType : uint8_t { otDirectObject = 0, otIndirectObject = 1, otVirtualObject = 2 };

class TPdfObject {
public:
  TPdfObject() = default;
  TPdfObject(const TPdfObject &) = delete;
  TPdfObject &operator=(const TPdfObject &) = delete;
  virtual ~TPdfObject() = default;

  // A reference for indirect objects and placeholders, the value itself for direct ones.
  void WriteTo(TPdfWrite &W);
  // "n g obj\n" value "\nendobj\n"; only for indirect objects.
  void WriteValueTo(TPdfWrite &W);
  // Writes the value.
  virtual void InternalWriteTo(TPdfWrite &W) = 0;
  // Whether the written form starts with a delimiter (no space needed before it).
  virtual bool SelfDelimited() const { return false; }

  // 1 or more makes the object indirect, anything else direct.
  void SetObjectNumber(int32_t iNumber);
  TPdfObjectType ObjectType() const { return fObjectType; }
  int32_t ObjectNumber() const { return fObjectNumber; }
  int32_t GenerationNumber() const { return fGenerationNumber; }
  bool SaveAtTheEnd() const { return fSaveAtTheEnd; }
  void SetSaveAtTheEnd(bool b) { fSaveAtTheEnd = b; }
  bool IsIndirectOrReference() const { return fObjectType != TPdfObjectType::otDirectObject; }
  // True once a container or the object manager has taken the object.
  bool Owned() const { return fOwned; }

protected:
  friend class TPdfArray;
  friend class TPdfDictionary;
  friend class TPdfXref;
  bool fOwned = false;
  TPdfObjectType fObjectType = TPdfObjectType::otDirectObject;
  int32_t fObjectNumber = -1;
  int32_t fGenerationNumber = 0;
  bool fSaveAtTheEnd = false;
};

// A reference to an indirect object: its number and generation, owning nothing.
struct TPdfRef {
  int32_t ObjectNumber = 0;
  int32_t GenerationNumber = 0;
  // The reference of an indirect object (or of a reference placeholder).
  static TPdfRef To(const TPdfObject &Object) { return {Object.ObjectNumber(), Object.GenerationNumber()}; }
};

// Numbers and keeps indirect objects; resolves references.
class TPdfObjectMgr {
public:
  virtual ~TPdfObjectMgr() = default;
  virtual void AddObject(TPdfObject *pObject) = 0;
  virtual TPdfObject *GetObject(int32_t iNumber) const = 0;
};

class TPdfNull : public TPdfObject {
public:
  void InternalWriteTo(TPdfWrite &W) override;
};

class TPdfNumber : public TPdfObject {
public:
  explicit TPdfNumber(int32_t iValue = 0) : Value(iValue) {}
  void InternalWriteTo(TPdfWrite &W) override;
  int32_t Value;
};

class TPdfReal : public TPdfObject {
public:
  explicit TPdfReal(double dValue = 0) : Value(dValue) {}
  void InternalWriteTo(TPdfWrite &W) override;
  double Value;
};

// A literal text in the document code page: "(" escaped ")".
class TPdfText : public TPdfObject {
public:
  explicit TPdfText(std::string sValue = {}) : Value(std::move(sValue)) {}
  void InternalWriteTo(TPdfWrite &W) override;
  bool SelfDelimited() const override { return true; }
  std::string Value;
};

// Bytes written as they are.
class TPdfRawText : public TPdfText {
public:
  using TPdfText::TPdfText;
  void InternalWriteTo(TPdfWrite &W) override;
  bool SelfDelimited() const override { return false; }
};

// "/" + escaped name.
class TPdfName : public TPdfText {
public:
  using TPdfText::TPdfText;
  void InternalWriteTo(TPdfWrite &W) override;
};

// A UTF-8 text: a literal when all bytes are below 128, else "<FEFF" + UTF-16 hex + ">".
class TPdfTextUTF8 : public TPdfObject {
public:
  explicit TPdfTextUTF8(std::string sUtf8 = {}) : Value(std::move(sUtf8)) {}
  void InternalWriteTo(TPdfWrite &W) override;
  bool SelfDelimited() const override { return true; }
  std::string Value;
};

// A text given in the document code page (1252 or UTF-8 input), kept as UTF-8.
class TPdfTextString : public TPdfTextUTF8 {
public:
  explicit TPdfTextString(const std::string &sValue);
  // The text back in code page 1252.
  std::string GetValue() const;
};

// Stands for an indirect object: written as its reference.
class TPdfVirtualObject : public TPdfObject {
public:
  explicit TPdfVirtualObject(int32_t iNumber);
  void InternalWriteTo(TPdfWrite &W) override;
};

class TPdfArray : public TPdfObject {
public:
  explicit TPdfArray(TPdfObjectMgr *pMgr = nullptr) : fMgr(pMgr) {}
  static std::unique_ptr<TPdfArray> CreateIntegers(TPdfObjectMgr *pMgr, const std::vector<int32_t> &a);
  // 16-bit values (widths, glyph ids) as numbers: 0..65535, never negative.
  static std::unique_ptr<TPdfArray> CreateWords(TPdfObjectMgr *pMgr,
                                                const std::vector<uint16_t> &a);
  static std::unique_ptr<TPdfArray> CreateReals(TPdfObjectMgr *pMgr, const std::vector<double> &a);
  static std::unique_ptr<TPdfArray> CreateNames(TPdfObjectMgr *pMgr, const std::vector<std::string> &a);

  void InternalWriteTo(TPdfWrite &W) override;
  bool SelfDelimited() const override { return true; }
  // Adds an item and returns its index. A direct item becomes owned by the array (the same
  // instance again returns its index; one owned elsewhere raises EPdfInvalidValue and stays
  // where it is); an indirect one is added as a new reference.
  int AddItem(TPdfObject *pItem);
  int AddItem(std::unique_ptr<TPdfObject> pItem);
  int AddItem(TPdfRef Ref);
  // The item, references resolved through the manager (null without one).
  TPdfObject *GetItem(int iIndex) const;
  int GetItemCount() const { return static_cast<int>(fItems.size()); }
  TPdfObjectMgr *ObjectMgr() const { return fMgr; }

private:
  std::vector<std::unique_ptr<TPdfObject>> fItems;
  TPdfObjectMgr *fMgr;
};

class TPdfDictionary;

// One key/value pair of a dictionary; an internal element is never written.
struct TPdfDictionaryElement {
  std::string Key;
  std::unique_ptr<TPdfObject> Value;
  bool IsInternal = false;
};

class TPdfDictionary : public TPdfObject {
public:
  explicit TPdfDictionary(TPdfObjectMgr *pMgr = nullptr) : fMgr(pMgr) {}

  void InternalWriteTo(TPdfWrite &W) override;
  bool SelfDelimited() const override { return true; }
  // "<<" own elements, the elements of pSecondary, ">>".
  void WriteDictionary(TPdfWrite &W, const TPdfDictionary *pSecondary);

  // Removes an element with the same key, then appends; a direct value becomes owned by the
  // dictionary, an indirect one is stored as a reference. A null value, or a direct one that
  // already belongs elsewhere (another key, another container), raises EPdfInvalidValue.
  void AddItem(const std::string &sKey, TPdfObject *pValue, bool bInternal = false);
  void AddItem(const std::string &sKey, std::unique_ptr<TPdfObject> pValue, bool bInternal = false);
  void AddItem(const std::string &sKey, TPdfRef Ref, bool bInternal = false);
  void AddItemName(const std::string &sKey, const std::string &sValue);
  void AddItemNumber(const std::string &sKey, int32_t iValue);
  void AddItemText(const std::string &sKey, const std::string &sValue);
  void AddItemTextString(const std::string &sKey, const std::string &sValue);
  void RemoveItem(const std::string &sKey);

  // The value under the key, references resolved; null when absent.
  TPdfObject *ValueByName(const std::string &sKey) const;
  TPdfNumber *PdfNumberByName(const std::string &sKey) const;
  TPdfText *PdfTextByName(const std::string &sKey) const;
  TPdfName *PdfNameByName(const std::string &sKey) const;
  TPdfDictionary *PdfDictionaryByName(const std::string &sKey) const;
  TPdfArray *PdfArrayByName(const std::string &sKey) const;
  // The string of a text-string element, empty when absent.
  std::string PdfTextStringValueByName(const std::string &sKey) const;
  // The text of the "Type" name, empty when absent.
  std::string TypeOf() const;

  const TPdfDictionaryElement &GetItem(int iIndex) const { return fElements[static_cast<size_t>(iIndex)]; }
  int GetItemCount() const { return static_cast<int>(fElements.size()); }
  TPdfObjectMgr *ObjectMgr() const { return fMgr; }

private:
  TPdfObject *Resolve(TPdfObject *p) const;
  void Put(const std::string &sKey, std::unique_ptr<TPdfObject> pValue, bool bInternal);
  std::vector<TPdfDictionaryElement> fElements;
  TPdfObjectMgr *fMgr;
};

// UTF-8 <-> code page 1252 for the texts of the writer.
// True when s holds a byte of 128 or more and is well-formed UTF-8.
bool IsUtf8Text(const std::string &s);
// Code page 1252 bytes to UTF-8.
std::string WinAnsiToUtf8(const std::string &s);
// Text that is UTF-8 (IsUtf8Text) becomes code page 1252 with "?" for what 1252 cannot hold;
// any other text is taken as 1252 already and returned as it is.
std::string ToWinAnsi(const std::string &s);
// UTF-8 to UTF-16 code units (malformed bytes taken as code page 1252).
std::u16string Utf8ToUtf16(const std::string &s);

}  // namespace vqx
