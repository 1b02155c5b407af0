/*
 * Converts text between UTF-8, UTF-16 and code page 1252, and writes PDF value objects. The
 * conversions rest on a strict UTF-8 decoder, an encoder and a table for the 1252 bytes
 * 0x80..0x9F. Text objects use them to choose between a literal and a UTF-16 hex string. Arrays
 * and dictionaries own their direct items through std::unique_ptr and store indirect objects as
 * TPdfVirtualObject placeholders that carry only number and generation. Lookups turn a placeholder
 * back into its object through the container's object manager. Stored items are marked owned, and
 * both AddItem forms refuse a direct object already marked, so one object never sits in two
 * containers.
 */
#include "pdf/pdfobjects.h"

#include <algorithm>

#include "pdf/pdftexts.h"

namespace vqx {

// ---------------------------------------------------------------------------------------------
// Code page 1252

namespace {

// Unicode values of the bytes 0x80..0x9F in code page 1252 (undefined ones map to themselves).
constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Only 0x80..0x9F differ from Unicode; every other byte is its own code point, so 0xE9 gives
// U+00E9 and 0x80 gives U+20AC.
char32_t From1252(unsigned char c) {
  return (c >= 0x80 && c < 0xA0) ? k1252High[c - 0x80] : c;
}

// The 1252 byte of a code point, or -1.
int To1252(char32_t u) {
  // ASCII and 0xA0..0xFF map back to the same byte. The table search covers 0x80..0x9F, including
  // the undefined bytes that map to themselves, so U+0081 gives 0x81.
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<int>(u);
  for (int i = 0; i < 32; ++i)
    if (k1252High[i] == u) return 0x80 + i;
  // Anything else, such as U+4E2D, has no 1252 byte.
  return -1;
}

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when malformed.
size_t DecodeUtf8(const std::string &s, size_t i, char32_t &u) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n;
  char32_t min;
  // The lead byte sets the length and its payload bits. A stray continuation byte (10xxxxxx), or
  // 0xF8 and above, falls to the last branch and is malformed.
  if (c < 0x80) {
    u = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, u = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, u = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, u = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string is malformed.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC builds 0x2, then 0x82, then 0x20AC.
    u = (u << 6) | (cc & 0x3F);
  }
  // Overlong forms are refused (C0 80 decodes to 0, below the minimum of 0x80), as are values past
  // U+10FFFF and UTF-16 surrogates.
  if (u < min || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return 0;
  return n;
}

void AppendUtf8(std::string &out, char32_t u) {
  // Writes 1 to 4 bytes by range, without checking the value. WinAnsiToUtf8 passes at most U+2122,
  // so it never gets more than three bytes.
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

}  // namespace

bool IsUtf8Text(const std::string &s) {
  // bHigh records whether any multi-byte sequence was seen, so pure ASCII and empty text both
  // return false.
  bool bHigh = false;
  for (size_t i = 0; i < s.size();) {
    char32_t u;
    size_t n = DecodeUtf8(s, i, u);
    if (n == 0) return false;
    if (n > 1) bHigh = true;
    i += n;
  }
  return bHigh;
}

std::string WinAnsiToUtf8(const std::string &s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) AppendUtf8(out, From1252(c));
  return out;
}

std::string ToWinAnsi(const std::string &s) {
  // Text that IsUtf8Text rejects, pure ASCII included, is returned as is. Passing that check also
  // means DecodeUtf8 below never returns 0.
  if (!IsUtf8Text(s)) return s;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t u;
    i += DecodeUtf8(s, i, u);
    int c = To1252(u);
    // A character outside 1252, such as U+4E2D, becomes '?'.
    out += c < 0 ? '?' : static_cast<char>(c);
  }
  return out;
}

std::u16string Utf8ToUtf16(const std::string &s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t u;
    size_t n = DecodeUtf8(s, i, u);
    // A malformed byte is read as one 1252 byte so nothing is dropped: a lone 0x80 gives U+20AC.
    if (n == 0) u = From1252(static_cast<unsigned char>(s[i])), n = 1;
    i += n;
    // A code point past U+FFFF becomes a surrogate pair: U+1F600 leaves 0xF600, giving D83D and
    // DE00.
    if (u >= 0x10000) {
      u -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (u >> 10));
      out += static_cast<char16_t>(0xDC00 + (u & 0x3FF));
    } else {
      out += static_cast<char16_t>(u);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Objects

void TPdfObject::WriteTo(TPdfWrite &W) {
  // Indirect objects and placeholders write only their reference "n g R".
  if (fObjectType == TPdfObjectType::otDirectObject) {
    InternalWriteTo(W);
  } else {
    W.AddWithSpace(fObjectNumber).AddWithSpace(fGenerationNumber).AddChar('R');
  }
}

void TPdfObject::WriteValueTo(TPdfWrite &W) {
  // Throws for direct objects and placeholders, which have no top-level form.
  if (fObjectType != TPdfObjectType::otIndirectObject)
    throw EPdfInvalidOperation(pdftext::kWriteValueTo);
  W.AddWithSpace(fObjectNumber).AddWithSpace(fGenerationNumber).AddString("obj\n");
  InternalWriteTo(W);
  W.AddString("\nendobj\n");
}

void TPdfObject::SetObjectNumber(int32_t iNumber) {
  fObjectNumber = iNumber;
  // A number of 0 or less makes the object direct again.
  fObjectType = iNumber > 0 ? TPdfObjectType::otIndirectObject : TPdfObjectType::otDirectObject;
}

void TPdfNull::InternalWriteTo(TPdfWrite &W) { W.AddString("null"); }

void TPdfNumber::InternalWriteTo(TPdfWrite &W) { W.AddInteger(Value); }

void TPdfReal::InternalWriteTo(TPdfWrite &W) { W.AddReal(Value); }

void TPdfText::InternalWriteTo(TPdfWrite &W) {
  W.AddChar('(').AddEscapeText(Value).AddChar(')');
}

void TPdfRawText::InternalWriteTo(TPdfWrite &W) { W.AddString(Value); }

void TPdfName::InternalWriteTo(TPdfWrite &W) { W.AddChar('/').AddEscapeName(Value); }

void TPdfTextUTF8::InternalWriteTo(TPdfWrite &W) {
  // ASCII text stays a literal. Other text becomes FEFF plus UTF-16 units in hex, so "é" (C3 A9)
  // writes FEFF and then the unit 0x00E9.
  bool bAscii = std::all_of(Value.begin(), Value.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 128; });
  if (bAscii) {
    W.AddChar('(').AddEscapeText(Value).AddChar(')');
    return;
  }
  W.AddString("<FEFF");
  for (char16_t u : Utf8ToUtf16(Value)) W.AddHex4(u);
  W.AddChar('>');
}

// ASCII and 1252 text both fail IsUtf8Text and go through WinAnsiToUtf8, which leaves ASCII
// unchanged. Well-formed UTF-8 with high bytes is kept as it is.
TPdfTextString::TPdfTextString(const std::string &sValue)
    : TPdfTextUTF8(IsUtf8Text(sValue) ? sValue : WinAnsiToUtf8(sValue)) {}

// Characters that 1252 cannot hold come back as '?'.
std::string TPdfTextString::GetValue() const { return ToWinAnsi(Value); }

TPdfVirtualObject::TPdfVirtualObject(int32_t iNumber) {
  // The type is set directly rather than through SetObjectNumber, so the placeholder stays virtual
  // whatever its number.
  fObjectType = TPdfObjectType::otVirtualObject;
  fObjectNumber = iNumber;
}

void TPdfVirtualObject::InternalWriteTo(TPdfWrite &W) {
  W.AddWithSpace(fObjectNumber).AddWithSpace(fGenerationNumber).AddChar('R');
}

// ---------------------------------------------------------------------------------------------
// Arrays

std::unique_ptr<TPdfArray> TPdfArray::CreateIntegers(TPdfObjectMgr *pMgr, const std::vector<int32_t> &a) {
  // The array keeps pMgr for resolving references in GetItem, and the numbers are new direct
  // objects it owns.
  auto r = std::make_unique<TPdfArray>(pMgr);
  for (int32_t v : a) r->AddItem(new TPdfNumber(v));
  return r;
}

std::unique_ptr<TPdfArray> TPdfArray::CreateWords(TPdfObjectMgr *pMgr,
                                                  const std::vector<uint16_t> &a) {
  auto r = std::make_unique<TPdfArray>(pMgr);
  for (uint16_t v : a) r->AddItem(new TPdfNumber(v));
  return r;
}

std::unique_ptr<TPdfArray> TPdfArray::CreateReals(TPdfObjectMgr *pMgr, const std::vector<double> &a) {
  auto r = std::make_unique<TPdfArray>(pMgr);
  for (double v : a) r->AddItem(new TPdfReal(v));
  return r;
}

std::unique_ptr<TPdfArray> TPdfArray::CreateNames(TPdfObjectMgr *pMgr, const std::vector<std::string> &a) {
  auto r = std::make_unique<TPdfArray>(pMgr);
  for (const auto &v : a) r->AddItem(new TPdfName(v));
  return r;
}

void TPdfArray::InternalWriteTo(TPdfWrite &W) {
  W.AddChar('[');
  for (size_t i = 0; i < fItems.size(); ++i) {
    TPdfObject *p = fItems[i].get();
    // A space separates items unless the next one is direct and starts with a delimiter. Numbers
    // give "[1 0 1 0]"; names give "[/Indexed/DeviceRGB 255 <...>]", where the raw text after 255
    // gets its space.
    if (i > 0 && !(p->ObjectType() == TPdfObjectType::otDirectObject && p->SelfDelimited()))
      W.AddChar(' ');
    p->WriteTo(W);
  }
  W.AddChar(']');
}

int TPdfArray::AddItem(TPdfObject *pItem) {
  if (!pItem) throw EPdfInvalidValue(pdftext::kArray);
  // The indirect object stays with the manager, and only a new placeholder with its number and
  // generation goes in.
  if (pItem->IsIndirectOrReference()) return AddItem(TPdfRef::To(*pItem));
  // An owned object is accepted only when this array already holds that instance; its index is
  // returned and nothing is added.
  if (pItem->Owned()) {
    for (size_t i = 0; i < fItems.size(); ++i)
      if (fItems[i].get() == pItem) return static_cast<int>(i);
    throw EPdfInvalidValue(pdftext::kOwnedElsewhere);
  }
  return AddItem(std::unique_ptr<TPdfObject>(pItem));
}

int TPdfArray::AddItem(std::unique_ptr<TPdfObject> pItem) {
  if (!pItem) throw EPdfInvalidValue(pdftext::kArray);
  // An unowned placeholder is replaced by a new one with the same number and generation, and the
  // one passed in is deleted when pItem goes out of scope.
  if (pItem->ObjectType() == TPdfObjectType::otVirtualObject && !pItem->Owned()) return AddItem(TPdfRef::To(*pItem));
  if (pItem->IsIndirectOrReference() || pItem->Owned()) {
    // Owned by the manager or another container: only its reference may go in here.
    (void)pItem.release();
    throw EPdfInvalidValue(pdftext::kOwnedElsewhere);
  }
  // The mark makes later AddItem calls on any container refuse this object.
  pItem->fOwned = true;
  fItems.push_back(std::move(pItem));
  return GetItemCount() - 1;
}

int TPdfArray::AddItem(TPdfRef Ref) {
  auto p = std::make_unique<TPdfVirtualObject>(Ref.ObjectNumber);
  p->fGenerationNumber = Ref.GenerationNumber;
  p->fOwned = true;
  fItems.push_back(std::move(p));
  return GetItemCount() - 1;
}

TPdfObject *TPdfArray::GetItem(int iIndex) const {
  // at() throws std::out_of_range for a bad index. A placeholder resolves through the manager,
  // giving null when there is none.
  TPdfObject *p = fItems.at(static_cast<size_t>(iIndex)).get();
  if (p->ObjectType() == TPdfObjectType::otVirtualObject)
    return fMgr ? fMgr->GetObject(p->ObjectNumber()) : nullptr;
  return p;
}

// ---------------------------------------------------------------------------------------------
// Dictionaries

namespace {
void WriteElements(TPdfWrite &W, const std::vector<TPdfDictionaryElement> &a) {
  for (const auto &e : a) {
    // Internal elements stay available to lookups but are never written.
    if (e.IsInternal) continue;
    W.AddChar('/').AddEscapeName(e.Key);
    TPdfObject *v = e.Value.get();
    // Spacing follows the array rule: "/Type/XObject" has no space, but "/Width 10" does.
    if (!(v->ObjectType() == TPdfObjectType::otDirectObject && v->SelfDelimited())) W.AddChar(' ');
    v->WriteTo(W);
  }
}
}  // namespace

void TPdfDictionary::InternalWriteTo(TPdfWrite &W) { WriteDictionary(W, nullptr); }

void TPdfDictionary::WriteDictionary(TPdfWrite &W, const TPdfDictionary *pSecondary) {
  W.AddString("<<");
  WriteElements(W, fElements);
  // Secondary elements follow the own ones, so a key present in both is written twice.
  if (pSecondary) WriteElements(W, pSecondary->fElements);
  W.AddString(">>");
}

void TPdfDictionary::AddItem(const std::string &sKey, TPdfObject *pValue, bool bInternal) {
  if (!pValue) throw EPdfInvalidValue(pdftext::kDictionaryElement);
  // An indirect value is stored as a reference placeholder and stays with the manager.
  if (pValue->IsIndirectOrReference()) return AddItem(sKey, TPdfRef::To(*pValue), bInternal);
  if (pValue->Owned()) {
    // Only the same instance again under its own key: it moves to the end, kept once.
    for (auto it = fElements.begin(); it != fElements.end(); ++it) {
      if (it->Key == sKey && it->Value.get() == pValue) {
        TPdfDictionaryElement e = std::move(*it);
        fElements.erase(it);
        // The element takes the new internal flag.
        e.IsInternal = bInternal;
        fElements.push_back(std::move(e));
        return;
      }
    }
    // The same instance under another key, or an object held by another container, is refused and
    // stays where it is.
    throw EPdfInvalidValue(pdftext::kOwnedElsewhere);
  }
  AddItem(sKey, std::unique_ptr<TPdfObject>(pValue), bInternal);
}

void TPdfDictionary::AddItem(const std::string &sKey, std::unique_ptr<TPdfObject> pValue, bool bInternal) {
  if (!pValue) throw EPdfInvalidValue(pdftext::kDictionaryElement);
  // As in arrays, an unowned placeholder is swapped for a fresh one with the same reference.
  if (pValue->ObjectType() == TPdfObjectType::otVirtualObject && !pValue->Owned()) return AddItem(sKey, TPdfRef::To(*pValue), bInternal);
  if (pValue->IsIndirectOrReference() || pValue->Owned()) {
    // Owned by the manager or another container: only its reference may go in here.
    (void)pValue.release();
    throw EPdfInvalidValue(pdftext::kOwnedElsewhere);
  }
  Put(sKey, std::move(pValue), bInternal);
}

void TPdfDictionary::AddItem(const std::string &sKey, TPdfRef Ref, bool bInternal) {
  auto p = std::make_unique<TPdfVirtualObject>(Ref.ObjectNumber);
  p->fGenerationNumber = Ref.GenerationNumber;
  Put(sKey, std::move(p), bInternal);
}

void TPdfDictionary::Put(const std::string &sKey, std::unique_ptr<TPdfObject> pValue, bool bInternal) {
  pValue->fOwned = true;
  TPdfDictionaryElement e{sKey, std::move(pValue), bInternal};
  // Elements are added only here and by the move in AddItem, so removing the old element first
  // keeps each key at most once, with the new value last.
  RemoveItem(sKey);
  fElements.push_back(std::move(e));
}

void TPdfDictionary::AddItemName(const std::string &sKey, const std::string &sValue) {
  // The new object is unowned, so the raw-pointer AddItem takes it.
  AddItem(sKey, new TPdfName(sValue));
}

void TPdfDictionary::AddItemNumber(const std::string &sKey, int32_t iValue) {
  AddItem(sKey, new TPdfNumber(iValue));
}

void TPdfDictionary::AddItemText(const std::string &sKey, const std::string &sValue) {
  AddItem(sKey, new TPdfText(sValue));
}

void TPdfDictionary::AddItemTextString(const std::string &sKey, const std::string &sValue) {
  AddItem(sKey, new TPdfTextString(sValue));
}

void TPdfDictionary::RemoveItem(const std::string &sKey) {
  for (auto it = fElements.begin(); it != fElements.end(); ++it) {
    if (it->Key == sKey) {
      fElements.erase(it);
      return;
    }
  }
}

TPdfObject *TPdfDictionary::Resolve(TPdfObject *p) const {
  if (p && p->ObjectType() == TPdfObjectType::otVirtualObject)
    return fMgr ? fMgr->GetObject(p->ObjectNumber()) : nullptr;
  return p;
}

TPdfObject *TPdfDictionary::ValueByName(const std::string &sKey) const {
  // The first element with the key wins, internal ones included.
  for (const auto &e : fElements)
    if (e.Key == sKey) return Resolve(e.Value.get());
  return nullptr;
}

TPdfNumber *TPdfDictionary::PdfNumberByName(const std::string &sKey) const {
  return dynamic_cast<TPdfNumber *>(ValueByName(sKey));
}

TPdfText *TPdfDictionary::PdfTextByName(const std::string &sKey) const {
  // TPdfName and TPdfRawText derive from TPdfText, so they match here too.
  return dynamic_cast<TPdfText *>(ValueByName(sKey));
}

TPdfName *TPdfDictionary::PdfNameByName(const std::string &sKey) const {
  return dynamic_cast<TPdfName *>(ValueByName(sKey));
}

TPdfDictionary *TPdfDictionary::PdfDictionaryByName(const std::string &sKey) const {
  return dynamic_cast<TPdfDictionary *>(ValueByName(sKey));
}

TPdfArray *TPdfDictionary::PdfArrayByName(const std::string &sKey) const {
  return dynamic_cast<TPdfArray *>(ValueByName(sKey));
}

std::string TPdfDictionary::PdfTextStringValueByName(const std::string &sKey) const {
  // Only TPdfTextString values count: a plain TPdfTextUTF8 under the key gives an empty string.
  if (auto *p = dynamic_cast<TPdfTextString *>(ValueByName(sKey))) return p->GetValue();
  return {};
}

std::string TPdfDictionary::TypeOf() const {
  // A "Type" element that is not a name also gives an empty string.
  if (auto *p = PdfNameByName("Type")) return p->Value;
  return {};
}

}  // namespace vqx
