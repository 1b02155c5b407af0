// Image XObjects from bitmaps and JPEG pictures, the XObject registry, and the JPEG service.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <regex>

#include "fakefonts.h"
#include "pdf/pdfimage.h"
#include "pdf/pdftexts.h"
#include "pdftestutil.h"
#include "platform/jpeg.h"
#include "support.h"

using namespace vqx;

namespace {

// w times h pixels of one colour, three bytes each, in red, green, blue order.
platform::tPixels Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  platform::tPixels p;
  p.Width = w;
  p.Height = h;
  for (int i = 0; i < w * h; ++i) p.Data.insert(p.Data.end(), {r, g, b});
  return p;
}

// A pattern that compresses badly, so the pixels show in the file.
platform::tPixels Pattern(int w, int h) {
  platform::tPixels p;
  p.Width = w;
  p.Height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.Data.insert(p.Data.end(), {static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5),
                                   static_cast<uint8_t>((x ^ y) * 3)});
  return p;
}

// A CMYK JPEG stored inverted, as picture editors write it (with the Adobe marker).
std::string InvertedCmykJpeg(int w, int h, uint8_t c, uint8_t m, uint8_t y, uint8_t k) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  // libjpeg allocates the output buffer itself; it is copied into a string and released with free
  // below.
  unsigned char *buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buf, &size);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_CMYK);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row;
  // Each channel is stored as 255 minus the value asked for, so c = 10 is written as 245.
  for (int x = 0; x < w; ++x)
    row.insert(row.end(), {static_cast<uint8_t>(255 - c), static_cast<uint8_t>(255 - m),
                           static_cast<uint8_t>(255 - y), static_cast<uint8_t>(255 - k)});
  // The same row is written for every scanline, so the picture is one solid colour.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string s(reinterpret_cast<char *>(buf), size);
  free(buf);
  return s;
}

// A stream object written once: its dictionary and its data.
struct tWrittenStream {
  // The stream dictionary as written before the data, and the stream bytes themselves.
  std::string Dictionary, Data;
};
// Splits one written stream object at the first "\nstream\n": what precedes it is the dictionary,
// and the data runs from the 8 bytes after it up to the last 9 bytes of the output.
tWrittenStream WriteStream(TPdfStream &s) {
  std::string all = pdftest::Written([&](TPdfWrite &w) { s.InternalWriteTo(w); });
  size_t b = all.find("\nstream\n");
  return {all.substr(0, b), all.substr(b + 8, all.size() - b - 8 - 9)};
}

// The colour of the rendered page at (x, y) in points from the top left, at 72 dpi.
std::array<int, 3> PixelAt(const std::string &sPdf, int x, int y) {
  const std::string root = sPdf + "-px";
  auto r = pdftest::Run({"pdftoppm", "-r", "72", "-x", std::to_string(x), "-y", std::to_string(y), "-W", "1",
                         "-H", "1", "-singlefile", sPdf, root});
  EXPECT_EQ(r.ExitCode, 0) << r.Output;
  std::string ppm = testsupport::ReadFile(root + ".ppm");
  // A missing or truncated output file gives -1 in every channel, which fails any colour check.
  if (ppm.size() < 3) return {-1, -1, -1};
  // The pixel is the last three bytes of the 1x1 image file, after the header.
  const unsigned char *p = reinterpret_cast<const unsigned char *>(ppm.data() + ppm.size() - 3);
  return {p[0], p[1], p[2]};
}

class PdfImageTest : public ::testing::Test {
protected:
  // Each test starts with a document on the office fake fonts and one page already added.
  PdfImageTest() : doc_(pdftest::OfficeFonts()) { doc_.AddPage(); }
  TPdfDocument doc_;
};

// TJPEGImage goes through the decoded path, so the stream holds Flate-compressed pixels rather
// than the JPEG data.
TEST_F(PdfImageTest, JpegThroughTheBitmapPath) {
  const platform::tPixels px = Pattern(164, 164);
  TJPEGImage jpeg;
  jpeg.LoadFromString(platform::EncodeJpeg(px, 90));
  EXPECT_EQ(jpeg.Width(), 164);
  auto *img = new TPdfImage(&doc_, jpeg, true);
  EXPECT_EQ(img->PixelWidth(), 164);
  EXPECT_EQ(img->PixelHeight(), 164);
  // The first registered XObject gets index 0; lookup by name is case-sensitive, so "qrfile" finds
  // nothing.
  EXPECT_EQ(doc_.AddXObject("QRFile", img), 0);
  EXPECT_EQ(doc_.GetXObject("QRFile"), img);
  EXPECT_EQ(doc_.GetXObject("qrfile"), nullptr);
  const tWrittenStream written = WriteStream(*img);
  const std::string &data = written.Data;
  const std::string raw = pdftest::Inflate(data);
  // 164 x 164 pixels at 3 bytes each is 80688 bytes.
  EXPECT_EQ(raw.size(), 164u * 164 * 3);
  // The decoded pixels, red-green-blue, rows from the top.
  EXPECT_EQ(raw, [&] {
    auto d = platform::DecodeJpeg(platform::EncodeJpeg(px, 90));
    return std::string(d.Data.begin(), d.Data.end());
  }());
  // /Name/QRFile appears because the image was registered under that name; unregistered images
  // below have no /Name.
  EXPECT_EQ(written.Dictionary, "<</Length " + std::to_string(data.size()) +
                                  "/Type/XObject/Subtype/Image/ColorSpace/DeviceRGB/Width 164/Height 164"
                                  "/BitsPerComponent 8/Name/QRFile/Filter/FlateDecode>>");
}

// A decoded picture's stream holds the pixels the picture draws onto a bitmap, whatever the
// colours of its data.
TEST_F(PdfImageTest, DecodedJpegStreamHoldsWhatThePictureDraws) {
  platform::tPixels gray = Pattern(30, 12);
  // Reusing the colour pattern as gray: its first 30 x 12 = 360 bytes become the gray values.
  gray.Components = 1;
  gray.Data.resize(30 * 12);
  const struct {
    const char *Name;
    std::string Jpeg;
  } cases[] = {{"colour", platform::EncodeJpeg(Pattern(37, 21), 90)},
               {"gray", platform::EncodeJpeg(gray, 90)},
               {"inverted CMYK", InvertedCmykJpeg(20, 10, 10, 200, 30, 40)}};
  for (const auto &c : cases) {
    TJPEGImage pic;
    pic.LoadFromString(c.Jpeg);
    // The reference is what the picture draws onto a 24-bit bitmap, so the stream must hold
    // exactly those bytes.
    TBitmap drawn(pic.Width(), pic.Height(), TPixelFormat::pf24bit);
    pic.DrawTo(drawn);
    TPdfImage img(&doc_, pic, true);
    const tWrittenStream written = WriteStream(img);
    EXPECT_EQ(pdftest::Inflate(written.Data), std::string(drawn.Pixels.begin(), drawn.Pixels.end()))
        << c.Name;
    EXPECT_EQ(written.Dictionary, "<</Length " + std::to_string(written.Data.size()) +
                                      "/Type/XObject/Subtype/Image/ColorSpace/DeviceRGB/Width " +
                                      std::to_string(pic.Width()) + "/Height " +
                                      std::to_string(pic.Height()) +
                                      "/BitsPerComponent 8/Filter/FlateDecode>>")
        << c.Name;
  }
}

// Solid red must stay red whether the picture is decoded, passed through, passed as CMYK, or taken
// from a 32-bit bitmap; a mid-gray box checks gray.
TEST_F(PdfImageTest, PureRedComesOutRedOnEveryPath) {
  TJPEGImage decoded;
  decoded.LoadFromString(platform::EncodeJpeg(Solid(40, 40, 255, 0, 0)));
  // TJpegImage is the pass-through path: its JPEG data goes into the file as it is.
  TJpegImage passed;
  passed.LoadFromString(platform::EncodeJpeg(Solid(40, 40, 255, 0, 0)));
  platform::tPixels gray;
  gray.Width = gray.Height = 40;
  gray.Components = 1;
  gray.Data.assign(1600, 128);
  TJpegImage passedGray;
  passedGray.LoadFromString(platform::EncodeJpeg(gray));
  TJpegImage passedCmyk;
  passedCmyk.LoadFromString(InvertedCmykJpeg(40, 40, 0, 255, 255, 0));
  EXPECT_EQ(passedCmyk.Components(), 4);
  TBitmap bitmap(4, 4, TPixelFormat::pf32bit);
  // Only byte 0 of each four-byte pixel is set, and the check below expects that bitmap to show
  // red.
  for (size_t i = 0; i < bitmap.Pixels.size(); i += 4) bitmap.Pixels[i] = 255;

  doc_.AddXObject("Decoded", new TPdfImage(&doc_, decoded, true));
  doc_.AddXObject("Passed", new TPdfImage(&doc_, passed, true));
  doc_.AddXObject("Gray", new TPdfImage(&doc_, passedGray, true));
  doc_.AddXObject("Cmyk", new TPdfImage(&doc_, passedCmyk, true));
  doc_.AddXObject("Bitmap", new TPdfImage(&doc_, bitmap, true));
  TPdfCanvas *c = doc_.Canvas();
  c->DrawXObject(100, 600, 100, 100, "Decoded");
  c->DrawXObject(300, 600, 100, 100, "Passed");
  c->DrawXObject(100, 400, 100, 100, "Gray");
  c->DrawXObject(300, 400, 100, 100, "Cmyk");
  c->DrawXObject(100, 200, 100, 100, "Bitmap");
  const std::string path = pdftest::SaveToTestFile(doc_, "red.pdf");
  auto isRed = [](std::array<int, 3> p) { return p[0] > 220 && p[1] < 40 && p[2] < 40; };
  // Each box is 100 points square from its corner, so its centre is 50 points in: (100, 600) is
  // checked at (150, 650).
  EXPECT_TRUE(isRed(PixelAt(path, 150, 842 - 650)));
  EXPECT_TRUE(isRed(PixelAt(path, 350, 842 - 650)));
  EXPECT_TRUE(isRed(PixelAt(path, 350, 842 - 450)));
  EXPECT_TRUE(isRed(PixelAt(path, 150, 842 - 250)));
  auto g = PixelAt(path, 150, 842 - 450);
  EXPECT_NEAR(g[0], 128, 3);
  // A gray pixel has equal channels near 128, so color conversion added no tint.
  EXPECT_EQ(g[0], g[1]);
  auto list = pdftest::Run({"pdfimages", "-list", path}).Output;
  // Decoded pictures and bitmaps are listed as "image", pass-through ones as "jpeg", and the CMYK
  // one keeps 4 components.
  EXPECT_TRUE(std::regex_search(list, std::regex(" 40 +40 +rgb +3 +8 +image ")));
  EXPECT_TRUE(std::regex_search(list, std::regex(" 40 +40 +rgb +3 +8 +jpeg ")));
  EXPECT_TRUE(std::regex_search(list, std::regex(" 40 +40 +gray +1 +8 +jpeg ")));
  EXPECT_TRUE(std::regex_search(list, std::regex(" 40 +40 +cmyk +4 +8 +jpeg ")));
  EXPECT_TRUE(std::regex_search(list, std::regex(" 4 +4 +rgb +3 +8 +image ")));
}

// With the default quality the pass-through stream is the original JPEG bytes; a lower document
// quality makes a new image re-encode its picture.
TEST_F(PdfImageTest, PassThroughKeepsTheDataOrReencodesAtTheDocumentQuality) {
  const std::string jpeg = platform::EncodeJpeg(Pattern(32, 16), 95);
  TJpegImage pic;
  pic.LoadFromString(jpeg);
  TPdfImage same(&doc_, pic, true);
  const tWrittenStream written = WriteStream(same);
  EXPECT_EQ(written.Data, jpeg);
  EXPECT_EQ(written.Dictionary, "<</Length " + std::to_string(jpeg.size()) +
                                  "/Type/XObject/Subtype/Image/ColorSpace/DeviceRGB/Width 32/Height 16"
                                  "/BitsPerComponent 8/Filter/DCTDecode>>");
  doc_.JPEGCompressionQuality = 20;
  TPdfImage smaller(&doc_, pic, true);
  const std::string data = WriteStream(smaller).Data;
  // Quality 20 against the original 95 must give a smaller stream that still reads as a
  // 32-pixel-wide JPEG.
  EXPECT_LT(data.size(), jpeg.size());
  EXPECT_EQ(platform::ReadJpegInfo(data).Width, 32);
}

TEST_F(PdfImageTest, PaletteBitmapsAndColourKeyMask) {
  // A 1-bit bitmap is written one palette index per byte, with an Indexed colour space.
  TBitmap mono(10, 2, TPixelFormat::pf1bit);
  mono.Palette = {0x000000, 0xFFFFFF};
  // 0xA0 is binary 10100000, bits read from the high end, so pixels 0 and 2 are set.
  mono.ScanLine(0)[0] = 0xA0;  // pixels 0 and 2 of the first row set
  TPdfImage img(&doc_, mono, true);
  std::string palette = "<000000 FFFFFF ";
  for (int i = 2; i < 256; ++i) palette += "000000 ";
  palette += ">";
  // "<", 256 entries of seven characters ("000000 ") and ">" make 1 + 1792 + 1 = 1794 characters.
  ASSERT_EQ(palette.size(), 1794u);
  const tWrittenStream written = WriteStream(img);
  EXPECT_EQ(written.Dictionary, "<</Length 20/Type/XObject/Subtype/Image/ColorSpace[/Indexed/DeviceRGB 255 " +
                                 palette + "]/Width 10/Height 2/BitsPerComponent 8>>");
  // 10 x 2 pixels give 20 index bytes: 1, 0, 1 from the set bits, then zeros.
  EXPECT_EQ(written.Data, std::string("\x01\x00\x01", 3) + std::string(17, '\0'));

  TBitmap nibbles(3, 1, TPixelFormat::pf4bit);
  nibbles.Palette.assign(16, 0x0000FF);
  nibbles.ScanLine(0)[0] = 0x5F;
  nibbles.ScanLine(0)[1] = 0x30;
  TPdfImage img4(&doc_, nibbles, true);
  // Each byte holds two pixels, high nibble first: 0x5F gives 5 and 15, 0x30 gives 3, and the
  // fourth nibble lies past the 3-pixel width.
  EXPECT_EQ(WriteStream(img4).Data, "\x05\x0F\x03");

  // An 8-bit bitmap given a 16-entry palette is refused when the image is built.
  TBitmap short8(2, 2, TPixelFormat::pf8bit);
  short8.Palette.assign(16, 0);
  try {
    TPdfImage bad(&doc_, short8, true);
    FAIL();
  } catch (const EPdfInvalidValue &e) {
    EXPECT_STREQ(e.what(), pdftext::kImage);
  }

  // A fixed transparent colour becomes a colour-key /Mask of one min-max pair per channel.
  TBitmap keyed(2, 1, TPixelFormat::pf24bit);
  keyed.TransparentMode = TTransparentMode::tmFixed;
  keyed.TransparentColor = 0x0000FF;
  TPdfImage masked(&doc_, keyed, true);
  // TransparentColor 0x0000FF gives red 255 to 255 and green and blue 0 to 0, so the low byte is
  // read as red; 2 pixels x 3 bytes give Length 6.
  EXPECT_EQ(WriteStream(masked).Dictionary, "<</Length 6/Type/XObject/Subtype/Image/ColorSpace/DeviceRGB"
                                "/Mask[255 255 0 0 0 0]/Width 2/Height 1/BitsPerComponent 8>>");

  doc_.AddXObject("Mono", new TPdfImage(&doc_, mono, true));
  doc_.AddXObject("Keyed", new TPdfImage(&doc_, keyed, true));
  doc_.Canvas()->DrawXObject(10, 10, 100, 20, "Mono");
  doc_.Canvas()->DrawXObject(10, 100, 100, 20, "Keyed");
  const std::string path = pdftest::SaveToTestFile(doc_, "palette.pdf");
  EXPECT_TRUE(std::regex_search(pdftest::Run({"pdfimages", "-list", path}).Output,
                                std::regex(" 10 +2 +index +1 +8 +image ")));
}

// Registration refuses duplicate names, objects that are not images, and null objects; drawing
// needs both the name and the page's XObject resources.
TEST_F(PdfImageTest, RegistryErrors) {
  TBitmap pic(1, 1, TPixelFormat::pf24bit);
  doc_.AddXObject("QRFile", new TPdfImage(&doc_, pic, true));
  auto expectMessage = [](auto fn, const std::string &sMessage) {
    try {
      fn();
      ADD_FAILURE() << sMessage;
    } catch (const std::exception &e) {
      EXPECT_EQ(e.what(), sMessage);
    }
  };
  // Held by unique_ptr because the registry refuses them and so never takes them.
  auto dup = std::make_unique<TPdfImage>(&doc_, pic, true);
  expectMessage([&] { doc_.AddXObject("QRFile", dup.get()); }, "AddXObject: dup name QRFile");
  auto plain = std::make_unique<TPdfXObject>(&doc_, true);
  expectMessage([&] { doc_.AddXObject("Plain", plain.get()); }, "AddXObject: invalid TPdfImage Plain");
  expectMessage([&] { doc_.AddXObject("Null", nullptr); }, "AddXObject: invalid TPdfImage Null");
  // AddXObject on an image made with false fails with the "AddObject" message.
  auto *registered = new TPdfImage(&doc_, pic, false);  // the table owns it
  expectMessage([&] { doc_.AddXObject("Twice", registered); }, "AddObject");
  expectMessage([&] { doc_.RegisterXObject(nullptr, "X"); }, pdftext::kRegisterNoObject);
  expectMessage([&] { doc_.RegisterXObject(plain.get(), "X"); }, pdftext::kRegisterNoXObject);
  // The second registered name gets index 1 after QRFile; registering the same object under
  // another name returns -1.
  EXPECT_EQ(doc_.RegisterXObject(registered, "Second"), 1);
  EXPECT_EQ(doc_.RegisterXObject(registered, "Other"), -1);
  EXPECT_EQ(doc_.GetXObject("Second"), registered);
  auto *third = new TPdfImage(&doc_, pic, false);
  expectMessage([&] { doc_.RegisterXObject(third, "Second"); }, "RegisterXObject: dup name Second");
  TPdfCanvas *c = doc_.Canvas();
  expectMessage([&] { c->DrawXObject(1, 1, 1, 1, "Nope"); }, "DrawXObject: unknown Nope");
  const std::string before = c->Contents()->Content();
  c->DrawXObject(510, 10, 60, 25, "QRFile");
  // Drawing saves the graphics state, scales the unit image to 60 x 25 at (510, 10) with a cm
  // matrix, paints it by name and restores the state.
  EXPECT_EQ(c->Contents()->Content().substr(before.size()),
            "q\n60.000000 0.000000 0.000000 25.000000 510.000000 10.000000 cm\n/QRFile Do\nQ\n");
  // With the page's XObject resources removed, drawing fails even though the name is still
  // registered in the document.
  c->GetPage()->PdfDictionaryByName("Resources")->RemoveItem("XObject");
  expectMessage([&] { c->DrawXObject(1, 1, 1, 1, "QRFile"); }, pdftext::kDrawNoXObject);
}

// Decoding problems surface as EJpegError, either at loading or when a decoded-path image is
// built, and leave the document savable.
TEST_F(PdfImageTest, BadJpegDataRaisesThePictureError) {
  const std::string good = platform::EncodeJpeg(Pattern(64, 64), 90);
  TJPEGImage pic;
  // Data that is not a JPEG fails at load.
  EXPECT_THROW(pic.LoadFromString("not a picture at all"), platform::EJpegError);
  // The first 20 bytes stop before the header is complete, so this fails at load as well.
  EXPECT_THROW(pic.LoadFromString(good.substr(0, 20)), platform::EJpegError);
  // Truncated after the header: loads, fails when decoded for the image.
  pic.LoadFromString(good.substr(0, good.size() / 2));
  EXPECT_THROW(TPdfImage(&doc_, pic, true), platform::EJpegError);
  // Corrupt scan data.
  std::string corrupt = good;
  // Overwrites 64 bytes in the middle of the scan data with 0xFF.
  for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 64; ++i) corrupt[i] = '\xFF';
  TJPEGImage bad;
  bad.LoadFromString(corrupt);
  EXPECT_THROW(TPdfImage(&doc_, bad, true), platform::EJpegError);
  // A header claiming 60000 x 60000 pixels.
  std::string huge = good;
  size_t sof = huge.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // In the frame header, bytes 5 and 6 after the marker hold the height and bytes 7 and 8 the
  // width, two bytes each, most significant first.
  huge[sof + 5] = '\xEA', huge[sof + 6] = '\x60', huge[sof + 7] = '\xEA', huge[sof + 8] = '\x60';
  EXPECT_THROW(pic.LoadFromString(huge), platform::EJpegError);
  TJpegImage passed;
  // The pass-through class refuses the oversized header at load too.
  EXPECT_THROW(passed.LoadFromString(huge), platform::EJpegError);
  // A missing file gives false rather than an exception.
  EXPECT_FALSE(pic.LoadFromFile(testsupport::ProgramFolder() + "missing.jpg"));
  // A pass-through picture goes into the file as it is, so it is checked whole when loaded and
  // keeps its previous picture when the new one is bad.
  TJpegImage whole;
  whole.LoadFromString(good);
  EXPECT_THROW(whole.LoadFromString(good.substr(0, good.size() / 2)), platform::EJpegError);
  EXPECT_THROW(whole.LoadFromString(corrupt), platform::EJpegError);
  // Both failed loads left the earlier good picture in place, byte for byte.
  EXPECT_TRUE(whole.SaveToString() == good);
  // The document is still whole.
  pdftest::SaveToTestFile(doc_, "after-bad.pdf");
}

// Encodes, reads the header, decodes, and checks that gray and CMYK input both decode to
// three-channel pixels.
TEST(PlatformJpeg, RoundTripAndFormats) {
  const platform::tPixels red = Solid(17, 9, 250, 10, 20);
  const std::string jpeg = platform::EncodeJpeg(red, 100);
  platform::tJpegInfo info = platform::ReadJpegInfo(jpeg);
  EXPECT_EQ(info.Width, 17);
  EXPECT_EQ(info.Height, 9);
  EXPECT_EQ(info.Components, 3);
  platform::tPixels back = platform::DecodeJpeg(jpeg);
  ASSERT_EQ(back.Data.size(), 17u * 9 * 3);
  for (size_t i = 0; i < back.Data.size(); i += 3) {
    EXPECT_NEAR(back.Data[i], 250, 4);
    EXPECT_NEAR(back.Data[i + 1], 10, 4);
    EXPECT_NEAR(back.Data[i + 2], 20, 4);
  }
  platform::tPixels gray;
  gray.Width = 3;
  gray.Height = 2;
  gray.Components = 1;
  gray.Data.assign(6, 200);
  platform::tPixels g = platform::DecodeJpeg(platform::EncodeJpeg(gray));
  // Gray input decodes to three components with equal channels.
  EXPECT_EQ(g.Components, 3);
  EXPECT_NEAR(g.Data[0], 200, 2);
  EXPECT_EQ(g.Data[0], g.Data[2]);
  // Stored inverted as cyan 0, magenta 255, yellow 255, black 0, it must decode to red: a high
  // first channel and a low second.
  platform::tPixels cmyk = platform::DecodeJpeg(InvertedCmykJpeg(8, 8, 0, 255, 255, 0));
  EXPECT_GT(cmyk.Data[0], 240);
  EXPECT_LT(cmyk.Data[1], 15);
  // Empty pixels cannot be encoded.
  EXPECT_THROW(platform::EncodeJpeg(platform::tPixels{}), platform::EJpegError);
  // 17 x 9 = 153 pixels is over the cap.
  EXPECT_THROW(platform::DecodeJpeg(jpeg, 100), platform::EJpegError);  // over a 100-pixel cap
}

// DecodeJpegInto appends the decoded pixels after existing content, and on any error the string is
// left as it was before the call.
TEST(PlatformJpeg, DecodeIntoAppendsTheSamePixelsAndKeepsTheBufferOnErrors) {
  const std::string jpeg = platform::EncodeJpeg(Pattern(64, 48), 90);
  const platform::tPixels px = platform::DecodeJpeg(jpeg);
  const std::string pixels(px.Data.begin(), px.Data.end());
  std::string s = "head";
  const platform::tJpegInfo info = platform::DecodeJpegInto(jpeg, s);
  EXPECT_EQ(info.Width, 64);
  EXPECT_EQ(info.Height, 48);
  EXPECT_EQ(info.Components, 3);
  EXPECT_EQ(s, "head" + pixels);
  // Truncated after the header: the pixels' room is made, then the decoder fails.
  EXPECT_THROW(platform::DecodeJpegInto(jpeg.substr(0, jpeg.size() / 2), s), platform::EJpegError);
  // 64 x 48 = 3072 pixels is over the 100-pixel cap.
  EXPECT_THROW(platform::DecodeJpegInto(jpeg, s, 100), platform::EJpegError);
  EXPECT_THROW(platform::DecodeJpegInto("not a picture", s), platform::EJpegError);
  // After three failed calls the string still holds "head" and the pixels from the one successful
  // call.
  EXPECT_EQ(s, "head" + pixels);
}

}  // namespace
