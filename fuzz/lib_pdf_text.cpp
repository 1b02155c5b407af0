// The PDF writer's texts and dates on input from outside: a literal text, a name and a shown
// text must read back as what was given, a UTF-8 or code-page text must come out well-formed,
// and the date reader must take exactly the dates the writer writes.
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "lib_machine.h"
#include "pdf/pdfobjects.h"
#include "pdf/pdfwrite.h"

using namespace vqx;

namespace {

template <class tFn>
std::string Written(tFn Fn) {
  TPdfMemoryStream out;
  TPdfWrite w(nullptr, &out);
  Fn(w);
  return w.ToText();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads an escaped literal text back; false when it holds an unescaped delimiter or line end.
bool Unescape(const std::string &s, std::string &sOut) {
  sOut.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '(' || c == ')' || c == '\r' || c == '\n') return false;
    if (c != '\\') {
      sOut += c;
      continue;
    }
    if (++i == s.size()) return false;
    switch (s[i]) {
      case 'b': sOut += '\b'; break;
      case 't': sOut += '\t'; break;
      case 'n': sOut += '\n'; break;
      case 'f': sOut += '\f'; break;
      case 'r': sOut += '\r'; break;
      case '(': case ')': case '\\': sOut += s[i]; break;
      default: {
        int v = 0, k = 0;
        for (; k < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k, ++i) v = v * 8 + (s[i] - '0');
        if (k == 0) return false;
        --i;
        sOut += static_cast<char>(v);
      }
    }
  }
  return true;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool WellFormedUtf8(const std::string &s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    char32_t u, min;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xC2 && c <= 0xDF) n = 2, u = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) n = 3, u = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, u = c & 0x07, min = 0x10000;
    else return false;
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      u = (u << 6) | (cc & 0x3F);
    }
    if (u < min || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

class tUsed : public TPdfUsedChars {
public:
  void AddUsedWinAnsiChar(uint8_t c) override { Seen += static_cast<char>(c); }
  std::string Seen;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t iSize) {
  const std::string s(reinterpret_cast<const char *>(pData), iSize);
  const std::string sToZero = s.substr(0, s.find('\0'));

  // A literal text: every byte comes back.
  std::string sBack;
  VQX_FUZZ_EXPECT(Unescape(Written([&](TPdfWrite &w) { w.AddEscapeText(s); }), sBack) && sBack == s);
  TPdfText text(s);
  const std::string sText = Written([&](TPdfWrite &w) { text.InternalWriteTo(w); });
  VQX_FUZZ_EXPECT(sText.size() >= 2 && sText.front() == '(' && sText.back() == ')');

  // A name: only regular characters and #XX, up to the first zero byte.
  const std::string sName = Written([&](TPdfWrite &w) { w.AddEscapeName(s); });
  sBack.clear();
  for (size_t i = 0; i < sName.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(sName[i]);
    VQX_FUZZ_EXPECT(c >= 33 && c <= 126 && !std::strchr("%()/<>[]{}", c));
    if (c == '#') {
      VQX_FUZZ_EXPECT(i + 2 < sName.size());
      const int hi = HexValue(sName[i + 1]), lo = HexValue(sName[i + 2]);
      VQX_FUZZ_EXPECT(hi >= 0 && lo >= 0);
      sBack += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      sBack += static_cast<char>(c);
    }
  }
  VQX_FUZZ_EXPECT(sBack == sToZero);

  // A shown text: each code reported once per use, the no-break space as a space.
  tUsed used;
  const std::string sShown = Written([&](TPdfWrite &w) { w.AddEscapeWinAnsi(s, &used); });
  std::string sExpect = sToZero;
  for (char &c : sExpect)
    if (static_cast<unsigned char>(c) == 160) c = ' ';
  VQX_FUZZ_EXPECT(used.Seen == sExpect);
  VQX_FUZZ_EXPECT(Unescape(sShown, sBack) || sExpect.find_first_of("\r\n") != std::string::npos);

  // UTF-8 and code page 1252.
  const std::string sUtf8 = WinAnsiToUtf8(s);
  VQX_FUZZ_EXPECT(WellFormedUtf8(sUtf8));
  VQX_FUZZ_EXPECT(ToWinAnsi(s) == s || IsUtf8Text(s));
  if (IsUtf8Text(s)) VQX_FUZZ_EXPECT(WellFormedUtf8(s));
  TPdfTextString ts(s);
  VQX_FUZZ_EXPECT(WellFormedUtf8(ts.Value));
  const std::u16string u16 = Utf8ToUtf16(s);
  for (size_t i = 0; i < u16.size(); ++i) {
    const char16_t u = u16[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      VQX_FUZZ_EXPECT(i + 1 < u16.size() && u16[i + 1] >= 0xDC00 && u16[i + 1] <= 0xDFFF);
      ++i;
    } else {
      VQX_FUZZ_EXPECT(u < 0xDC00 || u > 0xDFFF);
    }
  }
  const std::string sUtfObject = Written([&](TPdfWrite &w) { ts.InternalWriteTo(w); });
  if (sUtfObject.starts_with("<")) {
    VQX_FUZZ_EXPECT(sUtfObject.starts_with("<FEFF") && sUtfObject.back() == '>');
    VQX_FUZZ_EXPECT((sUtfObject.size() - 6) % 4 == 0);
    for (size_t i = 5; i + 1 < sUtfObject.size(); ++i) VQX_FUZZ_EXPECT(HexValue(sUtfObject[i]) >= 0);
  } else {
    VQX_FUZZ_EXPECT(Unescape(sUtfObject.substr(1, sUtfObject.size() - 2), sBack) && sBack == ts.Value);
  }

  // The date reader takes exactly what the writer writes.
  TDateTime dt = 0;
  bool bRead = true;
  try {
    dt = PdfDateToDateTime(s);
  } catch (const EPdfConvertError &) {
    bRead = false;
  }
  if (bRead) VQX_FUZZ_EXPECT(DateTimeToPdfDate(dt) == s);

  // And the writer writes a date the reader takes, for any day of the calendar.
  if (iSize >= sizeof(double)) {
    double d;
    std::memcpy(&d, pData, sizeof d);
    const std::string sDate = DateTimeToPdfDate(d);
    // 0001-01-01 to 9999-12-31 in days since 1899-12-30 (the last half millisecond rounds into
    // the year 10000, which neither form can hold).
    if (std::isfinite(d) && d >= -693593.0 && d < 2958466.0 - 0.5 / 86400000.0) {
      const std::string sIso = Written([&](TPdfWrite &w) { w.AddIso8601(d); });
      VQX_FUZZ_EXPECT(sIso.size() == 19 && sIso[10] == 'T');
      TDateTime back = 0;
      try {
        back = PdfDateToDateTime(sDate);
      } catch (const EPdfConvertError &) {
        VQX_FUZZ_EXPECT(!"the writer's own date does not read back");
      }
      VQX_FUZZ_EXPECT(DateTimeToPdfDate(back) == sDate);
    }
  }
  return 0;
}
