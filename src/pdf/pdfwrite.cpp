/*
 * Pairs an output file with a buffered formatter and converts between day-count date values and
 * PDF date strings. TPdfFileStream appends to a platform file, plain or atomic, and counts the
 * bytes it accepted. TPdfWrite formats integers, reals, colours, escaped strings, names, hex and
 * binary into a fixed buffer and passes it to its destination when the buffer fills or Flush runs.
 * iFlushed_ starts at the destination's position and grows by every byte passed on, so the
 * destination must be flushed before it is read back. Dates decode into calendar parts through the
 * platform calendar and are checked field by field when parsed.
 */
#include "pdf/pdfwrite.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "pdf/pdftexts.h"
#include "platform/calendar.h"
#include "platform/env.h"

namespace vqx {

// Only the first "%s" is replaced; a pattern without one comes back unchanged, e.g. kAddXObjectDup
// with "Im1" gives "AddXObject: dup name Im1".
std::string PdfFormat(const char *sPattern, const std::string &sArg) {
  std::string s = sPattern;
  size_t p = s.find("%s");
  if (p != std::string::npos) s.replace(p, 2, sArg);
  return s;
}

// ---------------------------------------------------------------------------------------------
// File stream

TPdfFileStream::TPdfFileStream(const std::string &sPath, bool bAtomic) : sPath_(sPath) {
  int iErrno = 0;
  const auto files = platform::Files();
  // Either way the file gets mode 0644; a null result throws with the errno the platform reported
  // and the path.
  file_ = bAtomic ? files->NewAtomicFile(sPath, 0644, iErrno) : files->NewFile(sPath, 0644, iErrno);
  if (!file_) throw std::system_error(iErrno, std::generic_category(), sPath);
}

TPdfFileStream::~TPdfFileStream() = default;

void TPdfFileStream::Write(const char *pData, size_t iLen) {
  // After Close the file handle is gone, so a later write throws EBADF.
  if (!file_) throw std::system_error(EBADF, std::generic_category(), sPath_);
  if (const int rc = file_->Append(pData, iLen)) throw std::system_error(rc, std::generic_category(), sPath_);
  iPosition_ += static_cast<int64_t>(iLen);
}

std::string TPdfFileStream::ReadAll() {
  std::string s;
  if (!file_) throw std::system_error(EBADF, std::generic_category(), sPath_);
  if (const int rc = file_->ReadBack(s)) throw std::system_error(rc, std::generic_category(), sPath_);
  return s;
}

// The handle is moved out before Commit, so a failed commit still leaves the stream closed and a
// second Close returns at once.
void TPdfFileStream::Close() {
  if (!file_) return;
  const auto file = std::move(file_);
  if (const int rc = file->Commit()) throw std::system_error(rc, std::generic_category(), sPath_);
}

// ---------------------------------------------------------------------------------------------
// Writer

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// "00".."99" for the two-digit integer appends.
struct tTwoDigits {
  // Two characters per value: value i sits at 2*i and 2*i+1.
  char a[200];
  constexpr tTwoDigits() : a() {
    for (int i = 0; i < 100; ++i) {
      a[2 * i] = static_cast<char>('0' + i / 10);
      a[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr tTwoDigits kTwoDigits;

// The default colours of the system colour indexes (red in the low byte).
constexpr int32_t kSystemColors[] = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0};

// Formats a real with a fixed count of decimals into p; returns the length.
size_t FixedReal(char *p, size_t iCap, double dValue, int iDecimals) {
  // If the digits do not fit, "0" is written instead of failing.
  auto r = std::to_chars(p, p + iCap, dValue, std::chars_format::fixed, iDecimals);
  if (r.ec != std::errc()) {
    p[0] = '0';
    return 1;
  }
  return static_cast<size_t>(r.ptr - p);
}

// Two decimals with the trailing-zero rule of the short reals.
size_t ShortReal(char *p, size_t iCap, double dValue) {
  size_t n = FixedReal(p, iCap, dValue, 2);
  // Drops trailing zeros of the two decimals: "1.50" becomes "1.5", "2.00" becomes "2", "0.25"
  // stays.
  if (n >= 3 && p[n - 3] == '.') {
    if (p[n - 1] == '0') {
      if (p[n - 2] == '0')
        n -= 3;
      else
        n -= 1;
    }
  }
  return n;
}

}  // namespace

// Starting at the destination's position makes the offsets the writer counts absolute within the
// destination.
TPdfWrite::TPdfWrite(TPdfDocument *pDocument, TPdfOutStream *pDestination)
    : pDocument_(pDocument),
      pDestination_(pDestination),
      iFlushed_(pDestination->Position()),
      pCur_(aBuf_),
      pEnd_(aBuf_ + kBufSize) {}

void TPdfWrite::Flush() {
  size_t n = static_cast<size_t>(pCur_ - aBuf_);
  pCur_ = aBuf_;
  if (n) {
    pDestination_->Write(aBuf_, n);
    iFlushed_ += static_cast<int64_t>(n);
  }
}

TPdfWrite &TPdfWrite::Save() {
  Flush();
  return *this;
}

std::string TPdfWrite::ToText() {
  Flush();
  return pDestination_->ReadAll();
}

TPdfWrite &TPdfWrite::AddChar(char c) {
  Put(c);
  return *this;
}

TPdfWrite &TPdfWrite::AddString(std::string_view s) { return AddBuffer(s.data(), s.size()); }

TPdfWrite &TPdfWrite::AddBuffer(const void *pData, size_t iLen) {
  if (iLen == 0) return *this;
  // Data that does not fit is written straight through after the buffer is flushed, which keeps
  // the byte order.
  if (iLen <= static_cast<size_t>(pEnd_ - pCur_)) {
    std::memcpy(pCur_, pData, iLen);
    pCur_ += iLen;
  } else {
    Flush();
    pDestination_->Write(static_cast<const char *>(pData), iLen);
    iFlushed_ += static_cast<int64_t>(iLen);
  }
  return *this;
}

TPdfWrite &TPdfWrite::AddInteger(int32_t iValue) {
  // 16 is more than the 11 characters the longest int32 with its sign needs.
  Room(16);
  // Values 0 to 99 skip to_chars, e.g. 42 copies '4' and '2' from kTwoDigits.a[84] and a[85].
  if (iValue >= 0 && iValue < 10) {
    *pCur_++ = static_cast<char>('0' + iValue);
  } else if (iValue >= 10 && iValue < 100) {
    *pCur_++ = kTwoDigits.a[2 * iValue];
    *pCur_++ = kTwoDigits.a[2 * iValue + 1];
  } else {
    pCur_ = std::to_chars(pCur_, pEnd_, iValue).ptr;
  }
  return *this;
}

TPdfWrite &TPdfWrite::AddWithSpace(int32_t iValue) {
  AddInteger(iValue);
  Put(' ');
  return *this;
}

TPdfWrite &TPdfWrite::AddZeroPadded(int64_t iValue, int iDigits) {
  // Widths are clamped to 1..19, e.g. 1234 with 10 digits gives "0000001234 ", the cross-reference
  // entry's offset field.
  if (iDigits < 1) iDigits = 1;
  if (iDigits > 19) iDigits = 19;
  Room(static_cast<size_t>(iDigits) + 1);
  // Negative values are written as zeros; a value longer than iDigits loses its high digits.
  uint64_t v = iValue < 0 ? 0 : static_cast<uint64_t>(iValue);
  for (int i = iDigits - 1; i >= 0; --i) {
    pCur_[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  pCur_ += iDigits;
  *pCur_++ = ' ';
  return *this;
}

TPdfWrite &TPdfWrite::AddReal(double dValue) {
  if (!std::isfinite(dValue)) throw EPdfInvalidValue(pdftext::kNotFinite);
  Room(32);
  // 350 bytes hold any finite double with two decimals, whose integer part has at most 309 digits.
  char tmp[350];
  size_t n = ShortReal(tmp, sizeof tmp, dValue);
  return AddBuffer(tmp, n);
}

TPdfWrite &TPdfWrite::AddWithSpaceReal(double dValue) {
  // Magnitudes below 0.01 are written as "0 " without formatting.
  if (std::fabs(dValue) < 0.01) return AddString("0 ");
  AddReal(dValue);
  Put(' ');
  return *this;
}

TPdfWrite &TPdfWrite::AddWithSpaceRealDecimals(int iDecimals, double dValue) {
  if (!std::isfinite(dValue)) throw EPdfInvalidValue(pdftext::kNotFinite);
  char tmp[400];
  // Decimals are clamped to 0..20, and one byte of the buffer is kept back for the space.
  if (iDecimals < 0) iDecimals = 0;
  if (iDecimals > 20) iDecimals = 20;
  size_t n = FixedReal(tmp, sizeof tmp - 1, dValue, iDecimals);
  tmp[n++] = ' ';
  return AddBuffer(tmp, n);
}

TPdfWrite &TPdfWrite::AddColor(int32_t iColor) {
  // A negative value selects a system colour by its low byte; an index past the table gives black.
  if (iColor < 0) {
    unsigned idx = static_cast<unsigned>(iColor) & 0xFF;
    iColor = idx < std::size(kSystemColors) ? kSystemColors[idx] : 0;
  }
  // Red from the low byte, then green and blue, each scaled to 0..1: 0x0000FF gives "1 0 0 ".
  AddWithSpaceReal((iColor & 0xFF) / 255.0);
  AddWithSpaceReal(((iColor >> 8) & 0xFF) / 255.0);
  AddWithSpaceReal(((iColor >> 16) & 0xFF) / 255.0);
  return *this;
}

TPdfWrite &TPdfWrite::AddEscapeText(std::string_view s) { return AddEscapeBuffer(s.data(), s.size()); }

TPdfWrite &TPdfWrite::AddEscapeBuffer(const void *pData, size_t iLen) {
  const unsigned char *p = static_cast<const unsigned char *>(pData);
  for (size_t i = 0; i < iLen; ++i) {
    unsigned char c = p[i];
    switch (c) {
      // NUL goes out as an octal escape, the control characters as letter escapes, and parentheses
      // and backslash are backslashed so the literal string stays balanced.
      case 0: AddString("\\000"); break;
      case 8: Put('\\'), Put('b'); break;
      case 9: Put('\\'), Put('t'); break;
      case 10: Put('\\'), Put('n'); break;
      case 12: Put('\\'), Put('f'); break;
      case 13: Put('\\'), Put('r'); break;
      case '(':
      case ')':
      case '\\': Put('\\'), Put(static_cast<char>(c)); break;
      default: Put(static_cast<char>(c));
    }
  }
  return *this;
}

TPdfWrite &TPdfWrite::AddEscapeName(std::string_view s) {
  for (unsigned char c : s) {
    // The name ends at a NUL; bytes outside 33..126 and the delimiters become #hh, e.g. a space
    // becomes "#20".
    if (c == 0) break;
    bool bEscape = c < 33 || c > 126;
    switch (c) {
      case '#': case '%': case '(': case ')': case '/': case '<': case '>':
      case '[': case ']': case '{': case '}': bEscape = true; break;
      default: break;
    }
    if (bEscape) {
      Put('#');
      Put(kHexDigits[c >> 4]);
      Put(kHexDigits[c & 15]);
    } else {
      Put(static_cast<char>(c));
    }
  }
  return *this;
}

TPdfWrite &TPdfWrite::AddEscapeWinAnsi(std::string_view s, TPdfUsedChars *pUsed) {
  for (unsigned char c : s) {
    if (c == 0) break;
    if (c == 160) c = 32;  // a no-break space goes out as a space, with the space's width
    // The byte is recorded after the no-break space substitution, so the used set sees the space.
    if (pUsed) pUsed->AddUsedWinAnsiChar(c);
    if (c == '(' || c == ')' || c == '\\') Put('\\');
    Put(static_cast<char>(c));
  }
  return *this;
}

TPdfWrite &TPdfWrite::AddHex(std::string_view s) {
  for (unsigned char c : s) {
    Put(kHexDigits[c >> 4]);
    Put(kHexDigits[c & 15]);
  }
  return *this;
}

// Four uppercase hex digits, e.g. 0x3A gives "003A".
TPdfWrite &TPdfWrite::AddHex4(uint16_t iValue) {
  Room(4);
  *pCur_++ = kHexDigits[(iValue >> 12) & 15];
  *pCur_++ = kHexDigits[(iValue >> 8) & 15];
  *pCur_++ = kHexDigits[(iValue >> 4) & 15];
  *pCur_++ = kHexDigits[iValue & 15];
  return *this;
}

TPdfWrite &TPdfWrite::AddRGB(const uint8_t *pPixels, int iStride, size_t iCount) {
  // A stride of 3 means packed pixels, copied at once; otherwise three bytes per pixel are copied
  // in chunks that fit the buffer's free space.
  if (iStride == 3) return AddBuffer(pPixels, iCount * 3);
  while (iCount) {
    Room(3);
    size_t n = std::min(iCount, static_cast<size_t>(pEnd_ - pCur_) / 3);
    for (size_t i = 0; i < n; ++i) {
      pCur_[0] = static_cast<char>(pPixels[0]);
      pCur_[1] = static_cast<char>(pPixels[1]);
      pCur_[2] = static_cast<char>(pPixels[2]);
      pCur_ += 3;
      pPixels += iStride;
    }
    iCount -= n;
  }
  return *this;
}

TPdfWrite &TPdfWrite::AddIntegerBin(int64_t iValue, int iBytes) {
  Room(4);
  // The low iBytes bytes are written big-endian; the space asked for covers up to four.
  for (int i = iBytes - 1; i >= 0; --i) *pCur_++ = static_cast<char>((iValue >> (8 * i)) & 0xFF);
  return *this;
}

TPdfWrite &TPdfWrite::AddIso8601(TDateTime dt) {
  tPdfDateParts d = PdfDecodeDateTime(dt);
  char tmp[40];
  // Local fields with no time-zone suffix.
  int n = std::snprintf(tmp, sizeof tmp, "%04d-%02d-%02dT%02d:%02d:%02d", d.Year, d.Month, d.Day,
                        d.Hour, d.Min, d.Sec);
  return AddBuffer(tmp, static_cast<size_t>(n));
}

// ---------------------------------------------------------------------------------------------
// Dates

tPdfDateParts PdfDecodeDateTime(TDateTime dt) {
  tPdfDateParts r{};
  // Non-finite values and those beyond ±3e6 days are treated as 0.
  if (!std::isfinite(dt) || std::fabs(dt) > 3e6) dt = 0;
  // The day is the whole days up to dt (also before 1899-12-30), as the calendar counts them.
  double dDays = std::floor(dt);
  // Rounding can reach a whole day: dt = 1.9999999999 gives iMs 86400000, which carries to the
  // next day at 00:00:00.
  int64_t iMs = std::llround((dt - dDays) * 86400000.0);
  int64_t iDays = static_cast<int64_t>(dDays);
  if (iMs >= 86400000) iMs -= 86400000, ++iDays;
  platform::CivilFromDays(iDays, r.Year, r.Month, r.Day);
  int64_t iSecs = iMs / 1000;
  r.Hour = static_cast<int>(iSecs / 3600);
  r.Min = static_cast<int>(iSecs / 60 % 60);
  r.Sec = static_cast<int>(iSecs % 60);
  return r;
}

std::string DateTimeToPdfDate(TDateTime dt) {
  tPdfDateParts d = PdfDecodeDateTime(dt);
  char tmp[40];
  // The year is taken modulo 10000 to keep four digits.
  std::snprintf(tmp, sizeof tmp, "D:%04d%02d%02d%02d%02d%02d", d.Year % 10000, d.Month, d.Day,
                d.Hour, d.Min, d.Sec);
  return tmp;
}

TDateTime PdfDateToDateTime(const std::string &s) {
  // Accepts exactly "D:YYYYMMDDHHmmSS", 16 characters, with no time zone.
  if (s.size() != 16 || s.compare(0, 2, "D:") != 0) throw EPdfConvertError(pdftext::kDateEncode);
  auto num = [&](size_t iPos, size_t iLen) {
    int v = 0;
    for (size_t i = iPos; i < iPos + iLen; ++i) {
      if (s[i] < '0' || s[i] > '9') throw EPdfConvertError(pdftext::kDateEncode);
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  int y = num(2, 4), m = num(6, 2), d = num(8, 2), h = num(10, 2), n = num(12, 2), sec = num(14, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // February gets its 29th day only in a leap year; a year of 0 is rejected.
  if (h >= 24 || n >= 60 || sec >= 60 || y < 1 || m < 1 || m > 12 || d < 1 ||
      d > kDays[m - 1] + (m == 2 && platform::IsLeapYear(y)))
    throw EPdfConvertError(pdftext::kDateEncode);
  // The inverse of the decode: whole days plus the time as a fraction of 86400 seconds.
  return static_cast<double>(platform::DaysFromCivil(y, m, d)) +
         (h * 3600 + n * 60 + sec) / 86400.0;
}

}  // namespace vqx
