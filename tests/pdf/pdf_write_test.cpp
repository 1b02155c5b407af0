// The writer's primitives and the value objects, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "common/compat.h"
#include "pdf/pdfobjects.h"
#include "pdf/pdfstream.h"
#include "pdf/pdftexts.h"
#include "pdftestutil.h"

using namespace vqx;

using pdftest::Inline;
using pdftest::Written;

namespace {

// One row of the reals table: the input and the exact text each real writer must give for it; the
// spaced form always ends with one space.
struct tRealCase {
  double Value;
  const char *Short;      // AddReal
  const char *WithSpace;  // AddWithSpaceReal
};

// AddReal keeps at most two decimals and drops trailing zeros. So 0.004 rounds to 0, 99.999 rounds
// up to "100", and 1234567.891 becomes "1234567.89". -0.004 and -0.0 keep their sign in the short
// form but not in the spaced one. 1e9 is written in full with no exponent. 0.1f, a float widened
// to double, still prints as "0.1".
TEST(PdfWrite, RealsTable) {
  const tRealCase cases[] = {
      {1.5, "1.5", "1.5 "},       {595, "595", "595 "},         {0.25, "0.25", "0.25 "},
      {0.004, "0", "0 "},         {-0.004, "-0", "0 "},         {0.1f, "0.1", "0.1 "},
      {744, "744", "744 "},       {12.25, "12.25", "12.25 "},   {-12.5, "-12.5", "-12.5 "},
      {0.5, "0.5", "0.5 "},       {-0.0, "-0", "0 "},           {1234567.891, "1234567.89", "1234567.89 "},
      {0.01, "0.01", "0.01 "},    {99.999, "100", "100 "},      {1e9, "1000000000", "1000000000 "},
  };
  // Each value goes through a fresh writer from Written, so output from one row cannot leak into
  // the next. The streamed value labels any failure.
  for (const auto &c : cases) {
    EXPECT_EQ(Written([&](TPdfWrite &w) { w.AddReal(c.Value); }), c.Short) << c.Value;
    EXPECT_EQ(Written([&](TPdfWrite &w) { w.AddWithSpaceReal(c.Value); }), c.WithSpace) << c.Value;
  }
}

// NaN and both infinities must raise EPdfInvalidValue carrying pdftext::kNotFinite from all three
// real writers. The text written before the call must come out unchanged, so the writer has to
// reject the value before putting out any part of it.
TEST(PdfWrite, RealsThatAreNoNumberRaiseAndWriteNothing) {
  const std::function<void(TPdfWrite &, double)> adds[] = {
      [](TPdfWrite &w, double d) { w.AddReal(d); },
      [](TPdfWrite &w, double d) { w.AddWithSpaceReal(d); },
      [](TPdfWrite &w, double d) { w.AddWithSpaceRealDecimals(3, d); },
  };
  // The outer loop takes each non-finite value and the inner loop each writer form. SCOPED_TRACE
  // names the pair in any failure.
  for (const double d : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    for (size_t i = 0; i < std::size(adds); ++i) {
      SCOPED_TRACE(std::to_string(d) + " form " + std::to_string(i));
      std::string sMessage;
      const std::string s = Written([&](TPdfWrite &w) {
        // This prefix shows that output written before the failing call is kept, and that the
        // writer can still be flushed afterwards.
        w.AddString("a ");
        try {
          adds[i](w, d);
        } catch (const EPdfInvalidValue &e) {
          sMessage = e.what();
        }
      });
      // If nothing is thrown, sMessage stays empty and this check fails.
      EXPECT_EQ(sMessage, pdftext::kNotFinite);
      EXPECT_EQ(s, "a ");
    }
  }
}

// AddInteger and AddChar return the writer, so calls chain. The last value is the smallest 32-bit
// int, written as -2147483647 - 1 so the expression stays an int.
TEST(PdfWrite, IntegersAndPadding) {
  EXPECT_EQ(Written([](TPdfWrite &w) { w.AddInteger(0).AddChar(' ').AddInteger(7).AddChar(' ')
                                           .AddInteger(42).AddChar(' ').AddInteger(100).AddChar(' ')
                                           .AddInteger(-5).AddChar(' ').AddInteger(-2147483647 - 1); }),
            "0 7 42 100 -5 -2147483648");
  EXPECT_EQ(Written([](TPdfWrite &w) { w.AddWithSpace(12).AddWithSpace(-3); }), "12 -3 ");
  // AddZeroPadded cases: 65535 exactly fills a width of 5, -1 comes out as ten zeros, and 123456
  // in 3 places keeps only the low digits "456". Every form ends with a space.
  EXPECT_EQ(Written([](TPdfWrite &w) { w.AddZeroPadded(65535, 5); }), "65535 ");
  EXPECT_EQ(Written([](TPdfWrite &w) { w.AddZeroPadded(-1, 10); }), "0000000000 ");
  EXPECT_EQ(Written([](TPdfWrite &w) { w.AddZeroPadded(9, 10); }), "0000000009 ");
  EXPECT_EQ(Written([](TPdfWrite &w) { w.AddZeroPadded(123456, 3); }), "456 ");
  // Unlike AddReal, the decimals form writes exactly the given count of decimals and keeps
  // trailing zeros: 50 with 6 gives "50.000000", and 0.1 with 2 gives "0.10".
  EXPECT_EQ(Written([](TPdfWrite &w) { w.AddWithSpaceRealDecimals(6, 50); }), "50.000000 ");
  EXPECT_EQ(Written([](TPdfWrite &w) { w.AddWithSpaceRealDecimals(2, 0.1); }), "0.10 ");
}

TEST(PdfWrite, HexBinaryColourAndDates) {
  // AddHex writes two uppercase hex digits per byte, high nibble first.
  EXPECT_EQ(Written([](TPdfWrite &w) { w.AddHex(std::string("\x00\x7F\xAB\xFF", 4)); }), "007FABFF");
  // AddHex4 always writes four digits, so 0x41 becomes "0041".
  EXPECT_EQ(Written([](TPdfWrite &w) { w.AddHex4(0xFEFF).AddHex4(0x41); }), "FEFF0041");
  // AddIntegerBin writes the value big-endian in the given byte count. 0x0102 fills 2 bytes, -1 in
  // one byte gives 0xFF, and 5 in three bytes gives 00 00 05.
  EXPECT_EQ(Written([](TPdfWrite &w) { w.AddIntegerBin(0x0102, 2).AddIntegerBin(-1, 1).AddIntegerBin(5, 3); }),
            std::string("\x01\x02\xFF\x00\x00\x05", 6));
  // AddColor takes red from the low byte, so 0x0000FF gives "1 0 0". 0x8000 puts 128 in green, and
  // 128/255 at two decimals prints as 0.5.
  EXPECT_EQ(Written([](TPdfWrite &w) { w.AddColor(0); }), "0 0 0 ");
  EXPECT_EQ(Written([](TPdfWrite &w) { w.AddColor(0x8000); }), "0 0.5 0 ");
  EXPECT_EQ(Written([](TPdfWrite &w) { w.AddColor(0x0000FF); }), "1 0 0 ");
  // A system colour: window background (index 5) is white in the default scheme.
  EXPECT_EQ(Written([](TPdfWrite &w) { w.AddColor(static_cast<int32_t>(0x80000005)); }), "1 1 1 ");
  // px holds two pixels, each three colour bytes followed by a padding byte of 99. With a step of
  // 4, AddRGB writes three bytes per pixel and skips the padding. With a step of 3, the second
  // pixel starts at the 99, which then appears in the output.
  const uint8_t px[] = {1, 2, 3, 99, 4, 5, 6, 99};
  EXPECT_EQ(Written([&](TPdfWrite &w) { w.AddRGB(px, 4, 2); }), std::string("\x01\x02\x03\x04\x05\x06"));
  EXPECT_EQ(Written([&](TPdfWrite &w) { w.AddRGB(px, 3, 2); }), std::string("\x01\x02\x03\x63\x04\x05"));
  // Every field is zero-padded to two digits, and no time zone is written.
  EXPECT_EQ(Written([](TPdfWrite &w) { w.AddIso8601(EncodeDateTime(2024, 3, 7, 9, 5, 1)); }),
            "2024-03-07T09:05:01");
}

// Parentheses and backslash get a backslash. NUL becomes the octal \000, and backspace, tab,
// newline, form feed and carriage return get letter escapes. Other control bytes, DEL and high
// bytes pass through untouched.
TEST(PdfWrite, EscapedTextTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"a(b)\\c", "a\\(b\\)\\\\c"},
      {"x\ry", "x\\ry"},
      {std::string("\0\b\t\n\f\r", 6), "\\000\\b\\t\\n\\f\\r"},
      {"\x01\x0B\x7F\xE9", "\x01\x0B\x7F\xE9"},
  };
  for (const auto &[in, out] : cases)
    EXPECT_EQ(Written([&](TPdfWrite &w) { w.AddEscapeText(in); }), out);
}

// Bytes 33 to 126 are written as they are, except '#' and the delimiters, which become '#' plus
// two uppercase hex digits like every byte outside that range. A NUL byte ends the name, so
// "ab\0cd" gives only "ab".
TEST(PdfWrite, EscapedNamesEscapeEveryByteOutside33To126) {
  const std::pair<std::string, std::string> cases[] = {
      {"Arial,Bold", "Arial,Bold"},
      {"Courier New", "Courier#20New"},
      {"A#B", "A#23B"},
      {"a/b(c)<d>[e]{f}%", "a#2Fb#28c#29#3Cd#3E#5Be#5D#7Bf#7D#25"},
      {"\x01\x7F\xE9~!", "#01#7F#E9~!"},
      {std::string("ab\0cd", 5), "ab"},
  };
  for (const auto &[in, out] : cases)
    EXPECT_EQ(Written([&](TPdfWrite &w) { w.AddEscapeName(in); }), out) << in;
}

// The stream already holds 6 bytes, so Position starts at 6 and must count buffered and flushed
// bytes alike. 6 + 300 + 1000 = 1306. Then 700 one-digit integers add 700, and 600 hex bytes add
// 1200.
TEST(PdfWrite, LargeWritesBypassTheBufferAndPositionStaysExact) {
  TPdfMemoryStream m;
  m.Data = "prefix";
  TPdfWrite w(nullptr, &m);
  EXPECT_EQ(w.Position(), 6);
  w.AddString(std::string(300, 'a'));
  w.AddString(std::string(1000, 'b'));  // does not fit: flush, then straight through
  EXPECT_EQ(w.Position(), 1306);
  for (int i = 0; i < 700; ++i) w.AddInteger(i % 10);
  w.AddHex(std::string(600, '\x5A'));
  EXPECT_EQ(w.Position(), 1306 + 700 + 1200);
  // ToText returns the whole stream, prefix included. The 300 'a's therefore follow the prefix,
  // the 'b's start at 306 and the digits start at 1306.
  std::string all = w.ToText();
  EXPECT_EQ(all.size(), 1306u + 700 + 1200);
  EXPECT_EQ(all.substr(0, 7), "prefixa");
  EXPECT_EQ(all.substr(306, 1000), std::string(1000, 'b'));
  EXPECT_EQ(all.substr(1306, 3), "012");
}

// Inline gives the form each object takes inside another: text in parentheses with escapes, names
// with a leading slash, and raw text unchanged.
TEST(PdfObjects, WrittenForms) {
  TPdfNull n;
  TPdfNumber i(-42);
  TPdfReal r(12.5);
  TPdfText t("a(b)\\c");
  TPdfRawText raw("[1 2 ]");
  TPdfName name("Arial,Bold");
  EXPECT_EQ(Inline(n), "null");
  EXPECT_EQ(Inline(i), "-42");
  EXPECT_EQ(Inline(r), "12.5");
  EXPECT_EQ(Inline(t), "(a\\(b\\)\\\\c)");
  EXPECT_EQ(Inline(raw), "[1 2 ]");
  EXPECT_EQ(Inline(name), "/Arial,Bold");
  // All-ASCII input stays an escaped literal. Anything else becomes a hex string of UTF-16BE units
  // after the FEFF mark.
  TPdfTextUTF8 ascii("Plain (x)");
  TPdfTextUTF8 wide("Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC");  // Grüß €
  EXPECT_EQ(Inline(ascii), "(Plain \\(x\\))");
  EXPECT_EQ(Inline(wide), "<FEFF0047007200FC00DF002020AC>");
  // Text strings take code page 1252 or UTF-8 and give either back in 1252.
  TPdfTextString s1252("Caf\xE9");
  TPdfTextString sUtf8("Caf\xC3\xA9");
  // Both spellings must write identical bytes, and GetValue returns the single-byte form.
  EXPECT_EQ(Inline(s1252), Inline(sUtf8));
  EXPECT_EQ(Inline(s1252), "<FEFF00430061006600E9>");
  EXPECT_EQ(s1252.GetValue(), "Caf\xE9");
}

// No space goes before the first item or before a self-delimited item (name, literal text, nested
// array). Numbers and raw text after another item get one space, so "<00>" after "[1.5 2]" still
// gets one.
TEST(PdfObjects, ArraysSpaceOnlyBeforeItemsThatAreNotSelfDelimited) {
  auto box = TPdfArray::CreateIntegers(nullptr, {0, 0, 595, 842});
  EXPECT_EQ(Inline(*box), "[0 0 595 842]");
  auto procs = TPdfArray::CreateNames(nullptr, {"PDF", "Text", "ImageC"});
  EXPECT_EQ(Inline(*procs), "[/PDF/Text/ImageC]");
  // 16-bit values keep their whole range: none turns negative.
  auto words = TPdfArray::CreateWords(nullptr, {0, 278, 32767, 32768, 65535});
  EXPECT_EQ(Inline(*words), "[0 278 32767 32768 65535]");
  TPdfArray mixed;
  mixed.AddItem(new TPdfName("Indexed"));
  mixed.AddItem(new TPdfNumber(255));
  mixed.AddItem(new TPdfText("x"));
  mixed.AddItem(TPdfArray::CreateReals(nullptr, {1.5, 2}).release());
  mixed.AddItem(new TPdfRawText("<00>"));
  EXPECT_EQ(Inline(mixed), "[/Indexed 255(x)[1.5 2] <00>]");
}

// A direct object added twice returns index 0 both times and is kept once. An indirect object
// registered in the xref becomes a new "1 0 R" entry on every add, so the count is 3. GetItem
// resolves a reference through the array's xref, so noMgr, which has none, gets nullptr.
TEST(PdfObjects, SameDirectObjectOnceIndirectObjectAsNewReferenceEachTime) {
  TPdfXref xref;
  TPdfArray a(&xref);
  auto *direct = new TPdfNumber(1);
  EXPECT_EQ(a.AddItem(direct), 0);
  EXPECT_EQ(a.AddItem(direct), 0);
  auto *indirect = new TPdfDictionary(&xref);
  xref.AddObject(indirect);
  EXPECT_EQ(a.AddItem(indirect), 1);
  EXPECT_EQ(a.AddItem(indirect), 2);
  EXPECT_EQ(a.GetItemCount(), 3);
  EXPECT_EQ(a.GetItem(2), indirect);  // resolved through the table
  EXPECT_EQ(Inline(a), "[1 1 0 R 1 0 R]");
  TPdfArray noMgr;
  noMgr.AddItem(indirect);
  EXPECT_EQ(noMgr.GetItem(0), nullptr);
}

// The five lambdas try another key, another dictionary, an array (raw or as a unique_ptr) and the
// xref, and each must throw.
TEST(PdfObjects, ADirectObjectBelongsToOneContainerOnly) {
  // Given a second home, a direct object is refused and stays whole where it was: nothing is
  // freed twice (the sanitizer build checks that).
  TPdfXref xref;
  TPdfDictionary d(&xref), other(&xref);
  TPdfArray a(&xref);
  auto *v = new TPdfNumber(5);
  d.AddItem("A", v);
  const std::function<void()> secondHomes[] = {
      [&] { d.AddItem("B", v); },
      [&] { other.AddItem("A", v); },
      [&] { a.AddItem(v); },
      [&] { a.AddItem(std::unique_ptr<TPdfObject>(v)); },
      [&] { xref.AddObject(v); },
  };
  for (size_t i = 0; i < std::size(secondHomes); ++i) {
    SCOPED_TRACE(i);
    EXPECT_ANY_THROW(secondHomes[i]());
  }
  // Re-adding v under its existing key is accepted and written once.
  d.AddItem("A", v);  // again under its own key: kept once
  EXPECT_EQ(Inline(d), "<</A 5>>");
  EXPECT_EQ(Inline(other), "<<>>");
  EXPECT_EQ(Inline(a), "[]");
  // Indirect objects go anywhere as references, owned by the table alone.
  auto *ind = new TPdfDictionary(&xref);
  xref.AddObject(ind);
  const TPdfRef ref = TPdfRef::To(*ind);
  a.AddItem(ref);
  a.AddItem(ind);
  other.AddItem("R", ref);
  d.AddItem("R", ind);
  EXPECT_EQ(Inline(a), "[1 0 R 1 0 R]");
  EXPECT_EQ(Inline(other), "<</R 1 0 R>>");
  EXPECT_EQ(Inline(d), "<</A 5/R 1 0 R>>");
  EXPECT_EQ(a.GetItem(0), ind);
  EXPECT_EQ(other.ValueByName("R"), ind);
  // A unique_ptr to a fresh direct object is taken as an ordinary item.
  a.AddItem(std::make_unique<TPdfReal>(0.5));
  EXPECT_EQ(Inline(a), "[1 0 R 1 0 R 0.5]");
}

// Setting "Title" again drops the old entry and appends the new one. The true argument on "Hidden"
// keeps the entry out of the written form while lookups still find it.
TEST(PdfObjects, DictionaryKeepsInsertionOrderAndMovesAReplacedKeyToTheEnd) {
  TPdfXref xref;
  TPdfDictionary d(&xref);
  d.AddItemName("Type", "Font");
  d.AddItemNumber("Size", 3);
  EXPECT_EQ(Inline(d), "<</Type/Font/Size 3>>");
  d.AddItemText("Title", "A");
  d.AddItemNumber("Count", 2);
  d.AddItemText("Title", "B");
  EXPECT_EQ(Inline(d), "<</Type/Font/Size 3/Count 2/Title(B)>>");
  d.AddItem("Hidden", new TPdfNumber(9), true);
  EXPECT_EQ(Inline(d), "<</Type/Font/Size 3/Count 2/Title(B)>>");
  EXPECT_EQ(d.PdfNumberByName("Hidden")->Value, 9);
  d.RemoveItem("Size");
  EXPECT_EQ(Inline(d), "<</Type/Font/Count 2/Title(B)>>");
  // TypeOf returns the /Type value without its slash.
  EXPECT_EQ(d.TypeOf(), "Font");
  EXPECT_EQ(d.ValueByName("type"), nullptr);  // keys compare exactly
  auto *target = new TPdfDictionary(&xref);
  xref.AddObject(target);
  d.AddItem("Parent", target);
  EXPECT_EQ(d.PdfDictionaryByName("Parent"), target);
  EXPECT_EQ(Inline(d), "<</Type/Font/Count 2/Title(B)/Parent 1 0 R>>");
  // The same instance given again under its key stays valid.
  TPdfNumber *n = d.PdfNumberByName("Count");
  d.AddItem("Count", n);
  EXPECT_EQ(Inline(d), "<</Type/Font/Title(B)/Parent 1 0 R/Count 2>>");
  try {
    d.AddItem("X", nullptr);
    FAIL();
  } catch (const EPdfInvalidValue &e) {
    EXPECT_STREQ(e.what(), pdftext::kDictionaryElement);
  }
  // The value is read back in code page 1252, and a missing key gives an empty string.
  d.AddItemTextString("Author", "J\xC3\xBCrgen");
  EXPECT_EQ(d.PdfTextStringValueByName("Author"), "J\xFCrgen");
  EXPECT_EQ(d.PdfTextStringValueByName("Nothing"), "");
}

// An indirect dictionary cannot write its body until the xref numbers it, hence the first throw.
// After AddObject it is object 1, generation 0. Adding it again, or adding nullptr, throws, and
// GetObject gives nullptr for numbers not in use.
TEST(PdfObjects, IndirectObjectsAndReferences) {
  TPdfXref xref;
  auto *d = new TPdfDictionary(&xref);
  EXPECT_THROW(Written([&](TPdfWrite &w) { d->WriteValueTo(w); }), EPdfInvalidOperation);
  xref.AddObject(d);
  d->AddItemName("Type", "Page");
  EXPECT_EQ(d->ObjectNumber(), 1);
  EXPECT_EQ(Inline(*d), "1 0 R");
  EXPECT_EQ(Written([&](TPdfWrite &w) { d->WriteValueTo(w); }), "1 0 obj\n<</Type/Page>>\nendobj\n");
  try {
    xref.AddObject(d);
    FAIL();
  } catch (const EPdfInvalidOperation &e) {
    EXPECT_STREQ(e.what(), pdftext::kAddObject);
  }
  EXPECT_THROW(xref.AddObject(nullptr), EPdfInvalidOperation);
  EXPECT_EQ(xref.GetObject(1), d);
  EXPECT_EQ(xref.GetObject(2), nullptr);
}

TEST(PdfDates, TextFormAndReadingBack) {
  TDateTime dt = EncodeDateTime(2024, 2, 29, 23, 59, 58);
  EXPECT_EQ(DateTimeToPdfDate(dt), "D:20240229235958");
  // 2024-02-29 is a leap day and round-trips within 1e-8 of a day.
  EXPECT_NEAR(PdfDateToDateTime("D:20240229235958"), dt, 1e-8);
  // Before the day count's start too, the writer's day and time are the calendar's.
  const TDateTime before = EncodeDateTime(1899, 12, 15, 15, 8, 49);
  EXPECT_EQ(DateTimeToPdfDate(before), "D:18991215150849");
  EXPECT_NEAR(PdfDateToDateTime("D:18991215150849"), before, 1e-8);
  // The rejected inputs cover 13 digits, hour 24, minute 60, second 60, 29 February 2023, a
  // non-digit and a wrong prefix.
  for (const char *bad : {"D:2024022923595", "D:20240229245958", "D:20240229236058", "D:20240229235960",
                          "D:20230229235958", "D:2024022923595x", "X:20240229235958"})
    EXPECT_THROW(PdfDateToDateTime(bad), EPdfConvertError) << bad;
}

// Input already in 1252 is kept, and UTF-8 is converted. Each character with no 1252 code becomes
// one '?', as the three-byte sequence shows. WinAnsiToUtf8 reverses the mapping, including bytes
// 0x80 to 0x9F.
TEST(PdfText, Utf8BecomesWinAnsiWithQuestionMarks) {
  EXPECT_EQ(ToWinAnsi("plain"), "plain");
  EXPECT_EQ(ToWinAnsi("Caf\xE9"), "Caf\xE9");                       // already 1252
  EXPECT_EQ(ToWinAnsi("Caf\xC3\xA9 \xE2\x82\xAC"), "Caf\xE9 \x80");  // UTF-8
  EXPECT_EQ(ToWinAnsi("\xE4\xB8\xAD x"), "? x");                     // not in 1252
  EXPECT_EQ(WinAnsiToUtf8("\x80\x9F"), "\xE2\x82\xAC\xC5\xB8");
}

}  // namespace
